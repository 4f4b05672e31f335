// Writes the seeds of the raster fuzz targets into FOLDER/<target>/.
#include "FormatFixtures.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_make_raster_seeds FOLDER\n", stderr);
        return 2;
    }
    tamvid::fixtures::writeSeeds(argv[1]);
    return 0;
}
