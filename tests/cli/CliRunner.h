#pragma once

#include "picture/open/OriginalRoutes.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamvid::test {

struct CliResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Where a started tamvid-cli reads and writes, and its limits.
struct CliChild {
    std::string stdinPath = "/dev/null";
    std::string stdoutPath;
    bool appendStdout = false;             // add to the file instead of emptying it first
    std::string stderrPath;
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE of the process
    std::string program;                   // another copy of tamvid-cli; empty for the built one
};

// Starts tamvid-cli with `args` and the signals at their defaults; the caller waits for it.
pid_t startCli(std::vector<std::string> args, const CliChild &child);

struct CliRun {
    explicit CliRun(std::vector<std::string> arguments) : args(std::move(arguments)) {}
    std::vector<std::string> args;
    std::string input;                     // standard input
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE of the process
    std::string program;                   // another copy of tamvid-cli; empty for the built one
};

// Runs the built tamvid-cli (or run.program) as its own process.
CliResult runCli(const CliRun &run);
inline CliResult runCli(std::vector<std::string> args)
{
    return runCli(CliRun{std::move(args)});
}

using Bytes = std::vector<std::uint8_t>;

// A 24-bit bitmap file, rows bottom first, padded to 4 bytes; colour(x, y) = 0x00BBGGRR.
// An icon of one 2 x 2 image of 32 bits per pixel (type 1), or a cursor (type 2).
Bytes tinyIcon(std::uint16_t type);

// The name --route takes for a route.
const char *routeName(OpenRoute route);

// A bitmap file of any header size (12 or 40 and more), depth and compression over the
// given pixel data, with a colour table of the given length.
Bytes bitmapFile(std::uint32_t infoSize, std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                 int colours, const Bytes &pixels);
Bytes bmp24(int width, int height, std::uint32_t (*colour)(int x, int y));
// An 8-bit bitmap file with a colour table of `colours` entries; index(x, y) picks one.
Bytes bmp8(int width, int height, int colours, int (*index)(int x, int y));
// A baseline JPEG file of the given size (libjpeg, quality 90).
Bytes jpeg(int width, int height);

std::string asString(const Bytes &bytes);
Bytes asBytes(const std::string &text);


// A 20 x 10 enhanced metafile (frame in 0.01 mm on a 10-pixels-a-millimetre reference
// device, so logical units are pixels) with a black rectangle over its left half.
Bytes halfBlackEmf();

} // namespace tamvid::test
