// Each input is opened once: hide opens its original, reveal each of its two inputs and
// info its picture, exactly once, whatever the format, so that a file replaced under its name while the
// program runs is identified and read as one file. Counted from the system calls of a
// run (strace); skipped where strace is not installed or cannot trace.
#include "CliRunner.h"
#include "FormatFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamvid::test {
namespace {

const char *const kStrace = "/usr/bin/strace";

// Runs tamvid-cli under strace with the arguments; the opens of the run, one a line.
// Empty with ok false when strace cannot trace here (no permission to trace).
std::string tracedOpens(const std::vector<std::string> &args, const std::string &log, bool &ok)
{
    std::vector<std::string> all = {kStrace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", log,
                                     TAMVID_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // LeakSanitizer cannot run under a tracer and ends a sanitizer build's run with
        // an abort; the opens are what is counted here, so the leak check is left off.
        const char *asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return text.str();
}

// How many opens name the path (as given on the command line, in quotes).
int opensOf(const std::string &trace, const std::string &path)
{
    int count = 0;
    const std::string quoted = "\"" + path + "\"";
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line.find(quoted) != std::string::npos)
            ++count;
    return count;
}

struct Original {
    const char *name;
    const char *extension;
    Bytes (*make)();
};

const Original kOriginals[] = {
    {"BMP", "bmp", [] { return bmp24(40, 30, [](int x, int y) { return std::uint32_t(x * 5 + y * 700); }); }},
    {"JPEG", "jpg", [] { return jpeg(40, 30); }},
    {"PNG", "png", [] { return fixtures::png(40, 30, 6, 8, true, fixtures::translucent); }},
    {"GIF", "gif",
     [] {
         return fixtures::gif(40, 30, [](int x, int y) { return fixtures::Rgba{std::uint8_t(x * 6), std::uint8_t(y % 2 * 99), 0, 255}; },
                              false);
     }},
    {"WebP", "webp", [] { return fixtures::webpLossless(40, 30, fixtures::colourful); }},
    {"TIFF", "tif", [] { return fixtures::tiff(40, 30, fixtures::TiffLayout{}, fixtures::colourful); }},
};

TEST(CliOpens, HideRevealAndInfoOpenEachInputOnce)
{
    if (::access(kStrace, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string message = dir.file("message.txt");
    writeFile(message, asBytes("opened once"));
    for (const Original &o : kOriginals) {
        SCOPED_TRACE(o.name);
        const std::string original = dir.file(std::string("original.") + o.extension);
        const std::string target = dir.file(std::string(o.name) + "-target.bmp");
        writeFile(original, o.make());
        bool ok = false;
        const std::string hide = tracedOpens({"hide", original, message, target}, dir.file("hide.trace"), ok);
        if (hide.empty())
            GTEST_SKIP() << "strace cannot trace here";
        ASSERT_TRUE(ok) << hide;
        EXPECT_EQ(opensOf(hide, original), 1) << hide;

        const std::string reveal = tracedOpens({"reveal", original, target}, dir.file("reveal.trace"), ok);
        ASSERT_TRUE(ok) << reveal;
        EXPECT_EQ(opensOf(reveal, original), 1) << reveal;
        EXPECT_EQ(opensOf(reveal, target), 1) << reveal;

        // By its content, and by its extension (where the format is still told by the
        // file's first bytes).
        for (const char *route : {"auto", "bitmap"}) {
            const std::string info = tracedOpens({"info", "--route", route, original}, dir.file("info.trace"), ok);
            ASSERT_TRUE(ok) << route << "\n" << info;
            EXPECT_EQ(opensOf(info, original), 1) << route << "\n" << info;
        }
    }
}

} // namespace
} // namespace tamvid::test
