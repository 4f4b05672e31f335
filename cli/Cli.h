#pragma once

namespace tamvid {

// Runs tamvid-cli with the process's arguments and returns its exit status:
// 0 success, 1 the work failed, 2 wrong usage.
int runCli(int argc, char **argv);

} // namespace tamvid
