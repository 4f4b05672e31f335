// Writes the costly metafiles of the player's benchmark into a folder:
//     tamvid-make-costly-metafiles FOLDER
// then time each one with
//     /usr/bin/time -v tamvid-cli decode --route metafile FOLDER/NAME.emf out.bmp
#include "CostlyMetafiles.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto &file : tamvid::metafile::costly::benchmarkFiles()) {
        const std::string path = std::string(argv[1]) + "/" + file.name;
        std::FILE *f = std::fopen(path.c_str(), "wbx");
        if (!f || std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) != file.bytes.size()
            || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s (it must not exist yet)\n", path.c_str());
            return 1;
        }
        std::printf("%s %zu bytes\n", path.c_str(), file.bytes.size());
    }
    return 0;
}
