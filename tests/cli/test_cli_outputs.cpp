// Where tamvid-cli's outputs go: never over one of its inputs or over each other, through
// links, into FIFOs, devices and files with several names, both or neither, and nothing
// left behind by a signal or a file size limit.

#include "CliRunner.h"
#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tamvid::test {
namespace {

std::uint32_t gradient(int x, int y)
{
    return std::uint32_t((x * 37 + y * 11) & 0xFF) | (std::uint32_t((x * 5 + y * 71) & 0xFF) << 8)
        | (std::uint32_t((x * 13) & 0xFF) << 16);
}

// Every name in the folder (links not followed) with the bytes of the regular files.
std::map<std::string, Bytes> snapshot(const std::string &dir)
{
    std::map<std::string, Bytes> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_regular_file() && !entry.is_symlink() ? readFile(entry.path().string()) : Bytes{};
    }
    return files;
}

bool isLink(const std::string &path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// tamvid-cli started and not yet waited for, with standard output appended to
// `stdoutPath` when one is given.
class Started {
public:
    explicit Started(std::vector<std::string> args, rlim_t fileSizeLimit = RLIM_INFINITY,
                     const std::string &stdoutPath = {})
    {
        CliChild child;
        child.stdoutPath = stdoutPath.empty() ? m_io.file("stdout") : stdoutPath;
        child.appendStdout = true;
        child.stderrPath = m_io.file("stderr");
        child.fileSizeLimit = fileSizeLimit;
        m_pid = startCli(std::move(args), child);
    }
    ~Started()
    {
        if (!m_waited && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    pid_t pid() const { return m_pid; }
    // The raw wait status.
    int wait()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_waited = true;
        return status;
    }
    std::string err() const { return asString(readFile(m_io.file("stderr"))); }

private:
    TempDir m_io;
    pid_t m_pid = -1;
    bool m_waited = false;
};

// Waits (at most a minute, a guard against a hang) until the condition holds.
bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 12000; ++i) {
        if (condition())
            return true;
        ::usleep(5000);
    }
    return false;
}

bool hasTemporaryFile(const std::string &dir)
{
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string()[0] == '.')
            return true;
    return false;
}

// Whether the process holds a temporary file in the folder: an unnamed one (which /proc
// shows as the folder's "#inode (deleted)") or a named hidden one.
bool holdsTemporaryFile(pid_t pid, const std::string &dir)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind(dir + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
            return true;
    }
    return hasTemporaryFile(dir);
}

const std::string kUsage = " (tamvid-cli --help shows the usage)\n";
const std::string kOriginal = " is the original; the message could never be read back\n";
const std::string kPicture = " is the picture decode reads; name another output file\n";
const std::string kRevealOriginal = " is the original; writing the message over it would lose the only key to the message\n";

// Verify an output that is the command's own input, by any name (a link, a second hard
// link, "./"), or another of its outputs, is refused before anything is written: over
// the original (or the picture decode reads) exit 1, any other alias exit 2 naming both;
// every file stays byte for byte as it was.
TEST(CliOutputs, OutputOverAnInputIsRefused)
{
    TempDir dir;
    const std::string a = dir.file("a.bmp"), m = dir.file("m.txt"), t = dir.file("t.bmp");
    const std::string linkToA = dir.file("link.bmp"), secondNameOfA = dir.file("second.bmp");
    const std::string dotT = dir.path() + "/./t.bmp", fresh = dir.file("new.bmp"), dotFresh = dir.path() + "/./new.bmp";
    writeFile(a, bmp24(40, 30, gradient));
    writeFile(m, asBytes("hello"));
    ASSERT_EQ(runCli({"hide", a, m, t}).status, 0);
    std::filesystem::create_symlink("a.bmp", linkToA);
    std::filesystem::create_hard_link(a, secondNameOfA);
    const auto before = snapshot(dir.path());

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"hide X msg X", {"hide", a, m, a}, 1, a + kOriginal},
        {"hide into a link to the original", {"hide", a, m, linkToA}, 1, linkToA + kOriginal},
        {"hide into another name of the original", {"hide", a, m, secondNameOfA}, 1, secondNameOfA + kOriginal},
        {"the delta over the original", {"hide", "--delta", a, a, m, fresh}, 1, a + kOriginal},
        {"decode X X", {"decode", a, a}, 1, a + kPicture},
        {"decode into a link to the picture", {"decode", a, linkToA}, 1, linkToA + kPicture},
        {"the delta is the target", {"hide", "--delta", dotT, a, m, t}, 2,
         "the target " + t + " and the delta " + dotT + " are the same file" + kUsage},
        {"the delta is the target, neither there yet", {"hide", "--delta", dotFresh, a, m, fresh}, 2,
         "the target " + fresh + " and the delta " + dotFresh + " are the same file" + kUsage},
        {"the target is the message", {"hide", a, m, m}, 2,
         "the target " + m + " and the message " + m + " are the same file" + kUsage},
        {"reveal into its target", {"reveal", a, t, t}, 2,
         "the output " + t + " and the target " + t + " are the same file" + kUsage},
        {"reveal into its original", {"reveal", a, t, a}, 1, a + kRevealOriginal},
        {"reveal into its original through a link", {"reveal", a, t, linkToA}, 1, linkToA + kRevealOriginal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = runCli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "tamvid-cli: " + c.err);
        EXPECT_EQ(snapshot(dir.path()), before);
    }

    // Standard output appended to the original.
    Started reveal({"reveal", a, t}, RLIM_INFINITY, a);
    const int status = reveal.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(reveal.err(), "tamvid-cli: standard output" + kRevealOriginal);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Verify every command that writes puts the same bytes through every kind of output
// name: a link (which stays a link), the second name of a file with two (both names see
// the bytes, cut to their length), a file of mode 0604 (kept), a FIFO (written into,
// stays a FIFO) and "-" (standard output); and leaves no temporary file.
TEST(CliOutputs, EveryKindOfOutputName)
{
    TempDir dir;
    const std::string a = dir.file("a.bmp"), m = dir.file("m.txt"), t = dir.file("t.bmp");
    writeFile(a, bmp24(40, 30, gradient));
    writeFile(m, asBytes("hello"));
    ASSERT_EQ(runCli({"hide", a, m, t}).status, 0);

    struct Command {
        const char *name;
        std::function<std::vector<std::string>(const std::string &out)> args;
    };
    const Command commands[] = {
        {"hide", [&](const std::string &out) { return std::vector<std::string>{"hide", a, m, out}; }},
        {"hide --delta",
         [&](const std::string &out) {
             return std::vector<std::string>{"hide", "--delta", out, a, m, dir.file("other-target.bmp")};
         }},
        {"decode", [&](const std::string &out) { return std::vector<std::string>{"decode", a, out}; }},
        {"reveal", [&](const std::string &out) { return std::vector<std::string>{"reveal", a, t, out}; }},
    };
    const Bytes old(10000, 'o'); // longer than any output: a rewrite not cut to length shows
    for (const Command &command : commands) {
        SCOPED_TRACE(command.name);
        ASSERT_EQ(runCli(command.args(dir.file("plain.out"))).status, 0);
        const Bytes expected = readFile(dir.file("plain.out"));

        writeFile(dir.file("real.out"), old);
        std::filesystem::create_symlink("real.out", dir.file("link.out"));
        ASSERT_EQ(runCli(command.args(dir.file("link.out"))).status, 0);
        EXPECT_TRUE(isLink(dir.file("link.out")));
        EXPECT_EQ(readFile(dir.file("real.out")), expected);

        writeFile(dir.file("first.out"), old);
        std::filesystem::create_hard_link(dir.file("first.out"), dir.file("second.out"));
        ASSERT_EQ(runCli(command.args(dir.file("second.out"))).status, 0);
        EXPECT_EQ(readFile(dir.file("first.out")), expected);
        EXPECT_EQ(std::filesystem::hard_link_count(dir.file("second.out")), 2u);

        writeFile(dir.file("mode.out"), old);
        ::chmod(dir.file("mode.out").c_str(), 0604);
        ASSERT_EQ(runCli(command.args(dir.file("mode.out"))).status, 0);
        EXPECT_EQ(readFile(dir.file("mode.out")), expected);
        EXPECT_EQ(std::filesystem::status(dir.file("mode.out")).permissions(), std::filesystem::perms(0604));

        const std::string fifo = dir.file("fifo.out");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Bytes received;
        std::thread reader([&] {
            std::ifstream in(fifo, std::ios::binary);
            received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        });
        const int status = runCli(command.args(fifo)).status;
        reader.join();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(received, expected);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));

        CliResult toStdout = runCli(command.args("-"));
        EXPECT_EQ(toStdout.status, 0);
        EXPECT_EQ(asBytes(toStdout.out), expected);

        EXPECT_FALSE(hasTemporaryFile(dir.path()));
        for (const char *name : {"plain.out", "real.out", "link.out", "first.out", "second.out", "mode.out", "fifo.out"})
            std::filesystem::remove(dir.file(name));
    }

    // A folder is refused by name; a name of 255 bytes is written.
    std::filesystem::create_directory(dir.file("folder"));
    CliResult intoFolder = runCli({"decode", a, dir.file("folder")});
    EXPECT_EQ(intoFolder.status, 1);
    EXPECT_EQ(intoFolder.err, "tamvid-cli: Cannot create file " + dir.file("folder") + ": Is a directory\n");
    const std::string longName = dir.file(std::string(251, 'n') + ".bmp");
    ASSERT_EQ(runCli({"hide", a, m, longName}).status, 0);
    EXPECT_EQ(readFile(longName), readFile(t));
}

// Verify hide --delta replaces both files or neither: whichever of the two cannot be
// written (a missing folder, a device that refuses the bytes), an existing target or
// delta keeps its old bytes under every name (the target has a second one, so it is
// rewritten in place) and no temporary file is left.
TEST(CliOutputs, DeltaAndTargetBothOrNeither)
{
    TempDir dir;
    const std::string a = dir.file("a.bmp"), m = dir.file("m.txt");
    const std::string t = dir.file("t.bmp"), d = dir.file("d.bmp");
    writeFile(a, bmp24(40, 30, gradient));
    writeFile(m, asBytes("hello"));
    writeFile(t, asBytes("old target"));
    writeFile(d, asBytes("old delta"));
    ASSERT_EQ(::link(t.c_str(), dir.file("t2.bmp").c_str()), 0);
    const auto before = snapshot(dir.path());
    const std::string missing = dir.file("no-such-folder/x.bmp");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {"the delta's folder is missing", {"hide", "--delta", missing, a, m, t}, "Cannot create file " + missing + ": No such file or directory"},
        {"the target's folder is missing", {"hide", "--delta", d, a, m, missing},
         "Cannot create file " + missing + ": No such file or directory"},
    };
    if (std::filesystem::exists("/dev/full")) {
        cases.push_back({"the delta cannot be written", {"hide", "--delta", "/dev/full", a, m, t},
                         "Cannot write file /dev/full: No space left on device"});
        cases.push_back({"the target cannot be written", {"hide", "--delta", d, a, m, "/dev/full"},
                         "Cannot write file /dev/full: No space left on device"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = runCli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tamvid-cli: " + c.err + "\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Verify a file size limit fails the write with the ordinary error (exit 1) although
// the process was started with SIGXFSZ at its default, which would end it, and leaves
// no temporary file: for a new target, and for a target with a second name, which keeps
// its old bytes under both.
TEST(CliOutputs, FileSizeLimitIsAWriteError)
{
    TempDir dir;
    writeFile(dir.file("a.bmp"), bmp24(128, 128, gradient)); // a 32-bit copy is 65590 bytes
    writeFile(dir.file("m.txt"), asBytes("hello"));
    writeFile(dir.file("h.bmp"), asBytes("old target"));
    ASSERT_EQ(::link(dir.file("h.bmp").c_str(), dir.file("h2.bmp").c_str()), 0);
    const auto before = snapshot(dir.path());
    for (const char *target : {"t.bmp", "h.bmp"}) {
        SCOPED_TRACE(target);
        Started hide({"hide", dir.file("a.bmp"), dir.file("m.txt"), dir.file(target)}, 4096);
        const int status = hide.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(hide.err(), "tamvid-cli: Cannot write file " + dir.file(target) + ": File too large\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Verify SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGKILL leave no temporary file and end
// the process by that signal. Deterministic: the delta is a FIFO, so hide holds the
// target's temporary file while it waits for a reader; the test then sends the signal,
// or (SIGPIPE) opens the FIFO and closes it again before the delta, larger than a pipe
// holds, is read.
TEST(CliOutputs, SignalsLeaveNoTemporaryFile)
{
    TempDir dir;
    const std::string a = dir.file("a.bmp"), m = dir.file("m.txt"), t = dir.file("t.bmp");
    const std::string fifo = dir.file("delta.fifo");
    writeFile(a, bmp24(200, 200, gradient)); // a delta of 160054 bytes
    writeFile(m, asBytes("hello"));
    writeFile(t, asBytes("old target"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto before = snapshot(dir.path());

    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        Started hide({"hide", "--delta", fifo, a, m, t});
        ASSERT_TRUE(eventually([&] { return holdsTemporaryFile(hide.pid(), dir.path()); }));
        if (signal == SIGPIPE) {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ::close(fd);
        } else {
            ::kill(hide.pid(), signal);
        }
        const int status = hide.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

} // namespace
} // namespace tamvid::test
