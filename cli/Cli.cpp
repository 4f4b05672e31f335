#include "Cli.h"

#include <cstdio>

namespace tamvid {

// Placeholder until the commands land.
int runCli(int, char **)
{
    std::fputs("tamvid-cli: not built yet\n", stderr);
    return 2;
}

} // namespace tamvid
