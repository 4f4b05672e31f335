// The file writer under faults: a rewrite in place that cannot complete, metadata that a
// replacement must keep, links the kernel would not follow, files and folders the user
// may not write, and a process killed in the middle. Cases that need an ordinary user
// run in a child process, as the user nobody when the tests run as root.
#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "base/InPlaceRoad.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/open/TargetWriter.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tamvid;
using test::folderEntries;

namespace {

constexpr uid_t kNobody = 65534;

std::string errorText(const PictureError &e)
{
    return e.detail().empty() ? std::string(e.what()) : std::string(e.what()) + ": " + e.detail();
}

// Writes the bytes through the writer and commits; "" or the error's text and reason.
std::string commitBytes(const std::string &path, const std::string &bytes)
{
    try {
        AtomicFileWriter writer(path);
        writer.write(bytes.data(), bytes.size());
        writer.commit();
        return "";
    } catch (const PictureError &e) {
        return errorText(e);
    }
}

std::string contentOf(const std::string &path)
{
    const auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void put(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
    test::writeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ::chmod(path.c_str(), mode);
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Runs `body` in a child process and gives back what it returned; as the user nobody
// when `ordinaryUser` and the tests run as root. A child ended by a signal gives
// "signal N".
std::string inChild(bool ordinaryUser, const std::function<std::string()> &body)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        std::string result;
        if (ordinaryUser && runningAsRoot()
            && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            result = "cannot become nobody";
        else
            result = body();
        const ssize_t ignored = ::write(ends[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string result;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, std::size_t(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return result;
}

// A folder the user nobody may enter (TempDir makes its folder private to root).
struct SharedDir {
    test::TempDir dir;
    SharedDir() { ::chmod(dir.path().c_str(), 0755); }
    std::string file(const std::string &name) const { return dir.file(name); }
    std::string path() const { return dir.path(); }
};

void giveToNobody(const std::string &path)
{
    if (runningAsRoot()) {
        EXPECT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
}

} // namespace

// Verify a file with two names is left whole when its rewrite cannot complete: a file
// size limit below the new length (kept in memory, or in a temporary file beyond the
// write buffer), and a file system too full for the new bytes or for their reserved
// space (a small tmpfs in a mount namespace of the child's own). Each fails with the
// system's reason before the first byte changes; both names keep the old bytes and no
// file is left. The same sizes without the fault succeed, so the setups are sound.
TEST(FileWriterFaults, RewriteInPlaceIsWholeOrUnchanged)
{
    struct Case {
        const char *name;
        std::size_t oldSize;
        std::size_t newSize;
        rlim_t fileLimit;      // 0: none
        const char *tmpfsSize; // nullptr: the test's folder
        const char *error;
    };
    const Case cases[] = {
        {"file size limit, new bytes in memory", 1000, 200000, 100000, nullptr, "Stream write error: File too large"},
        {"file size limit, new bytes in a file", 1000, 3000000, 2000000, nullptr, "Stream write error: File too large"},
        {"no room for the new bytes", 600 * 1024, 1400 * 1024, 0, "1800k", "Stream write error: No space left on device"},
        {"no room to reserve", 600 * 1024, 900 * 1024, 0, "800k", "Stream write error: No space left on device"},
        {"room enough", 600 * 1024, 1400 * 1024, 0, "3000k", ""},
        {"limit high enough", 1000, 3000000, 4000000, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string result = inChild(false, [&]() -> std::string {
            if (c.tmpfsSize) {
                // A mount this process alone sees.
                if (!runningAsRoot())
                    return std::string("skip: mounting a small tmpfs needs root");
                if (::unshare(CLONE_NEWNS) != 0
                    || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, (std::string("size=") + c.tmpfsSize).c_str()) != 0)
                    return "skip: no tmpfs of our own (" + std::string(std::strerror(errno)) + ")";
            }
            const std::string oldBytes(c.oldSize, 'o');
            put(dir.file("h.bmp"), oldBytes);
            if (::link(dir.file("h.bmp").c_str(), dir.file("h2.bmp").c_str()) != 0)
                return "no link";
            if (c.fileLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.fileLimit, c.fileLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::string newBytes(c.newSize, 'n');
            newBytes[0] = 'N';
            std::string outcome = commitBytes(dir.file("h2.bmp"), newBytes);
            const std::string expected = outcome.empty() ? newBytes : oldBytes;
            for (const char *name : {"h.bmp", "h2.bmp"}) {
                if (contentOf(dir.file(name)) != expected)
                    outcome += std::string(" | ") + name + " is neither old nor new";
            }
            if (folderEntries(dir.path()) != std::vector<std::string>{"h.bmp", "h2.bmp"})
                outcome += " | a file was left";
            return outcome;
        });
        if (result.rfind("skip:", 0) == 0) {
            std::printf("  %s: %s\n", c.name, result.c_str());
            continue;
        }
        EXPECT_EQ(result, c.error);
    }
}

// Verify a replaced file keeps its POSIX ACL (group::r-- with mask::rw-, whose mode
// shows rw- for the group) and its extended attributes, and that the temporary file
// has no permissions at all while the bytes are written.
TEST(FileWriterFaults, ReplacementKeepsAclAndAttributes)
{
    test::TempDir dir;
    const std::string file = dir.file("acl.bmp");
    put(file, "old bytes", 0640);
    // user::rw-, user:nobody:rw-, group::r--, mask::rw-, other::---
    const unsigned char acl[] = {2, 0, 0, 0,
                                 0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                                 0x02, 0, 6, 0, 0xfe, 0xff, 0, 0,
                                 0x04, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,
                                 0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
    if (::setxattr(file.c_str(), "user.origin", "camera", 6, 0) != 0)
        GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
    struct stat before{};
    ::stat(file.c_str(), &before);
    ASSERT_EQ(before.st_mode & 0777, 0660u); // the group bits show the mask

    {
        AtomicFileWriter writer(file);
        writer.write("new bytes, longer", 17);
        // The unnamed temporary file, as /proc shows it: no permissions yet.
        int temporaries = 0;
        for (auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
            if (ec || target.rfind(dir.path() + "/", 0) != 0 || target.find("(deleted)") == std::string::npos)
                continue;
            struct stat st{};
            ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0u) << target;
            ++temporaries;
        }
        EXPECT_EQ(temporaries, 1);
        writer.commit();
    }
    struct stat after{};
    ::stat(file.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    unsigned char copied[sizeof acl + 8] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "system.posix_acl_access", copied, sizeof copied), ssize_t(sizeof acl));
    EXPECT_EQ(std::memcmp(copied, acl, sizeof acl), 0);
    char origin[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.origin", origin, sizeof origin), 6);
    EXPECT_STREQ(origin, "camera");
    EXPECT_EQ(contentOf(file), "new bytes, longer");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"acl.bmp"});
}

// Verify the rights of an ordinary user are honoured as a shell redirection honours
// them, through the command line's writer and the window's Save Image alike: a file of
// mode 0444 is refused with "Permission denied" (root writes it); a writable file in a
// folder of mode 0555, and a file of another user in a sticky folder, are rewritten in
// place (same inode, new bytes, nothing left); a new file in the 0555 folder is
// refused. A file of root's that nobody may write is rewritten in place too: owner,
// group and mode stay, where a replacement would be nobody's.
TEST(FileWriterFaults, PermissionsOfAnOrdinaryUser)
{
    SharedDir dir;
    ::mkdir(dir.file("open").c_str(), 0777);
    ::chmod(dir.file("open").c_str(), 0777);
    put(dir.file("open/ro.bmp"), "read-only", 0444);
    giveToNobody(dir.file("open/ro.bmp"));
    ::mkdir(dir.file("closed").c_str(), 0755);
    put(dir.file("closed/rw.bmp"), "writable in a closed folder", 0666);
    giveToNobody(dir.file("closed/rw.bmp"));
    giveToNobody(dir.file("closed"));
    ::chmod(dir.file("closed").c_str(), 0555);
    ::mkdir(dir.file("sticky").c_str(), 0777);
    ::chmod(dir.file("sticky").c_str(), 01777);
    put(dir.file("sticky/theirs.bmp"), "another user's file", 0666);
    put(dir.file("open/group.bmp"), "root's group", 0666);

    struct stat closedBefore{};
    ::stat(dir.file("closed/rw.bmp").c_str(), &closedBefore);
    const bool asRoot = runningAsRoot();
    const std::string result = inChild(true, [&] {
        std::string out;
        out += "ro: " + commitBytes(dir.file("open/ro.bmp"), "new") + "\n";
        TPicture picture;
        picture.setGraphic(std::make_unique<TBitmap>(TBitmap::create(PixelFormat::Bit32, 3, 2)));
        for (auto save : {std::function<void()>([&] { picture.saveToFile(dir.file("open/ro.bmp")); }),
                          std::function<void()>([&] { savePictureAsPng(picture, dir.file("open/ro.bmp")); })}) {
            try {
                save();
                out += "save: written\n";
            } catch (const PictureError &e) {
                out += "save: " + errorText(e) + "\n";
            }
        }
        out += "closed: " + commitBytes(dir.file("closed/rw.bmp"), "new") + "\n";
        out += "closed new: " + commitBytes(dir.file("closed/new.bmp"), "new") + "\n";
        if (asRoot) { // the files are root's, the writer nobody
            out += "sticky: " + commitBytes(dir.file("sticky/theirs.bmp"), "new") + "\n";
            out += "group: " + commitBytes(dir.file("open/group.bmp"), "new") + "\n";
        }
        return out;
    });
    const std::string ro = dir.file("open/ro.bmp");
    const std::string refusal = "Cannot create file " + ro + ": Permission denied";
    const std::string closedNew = "Cannot create file " + dir.file("closed/new.bmp") + ": Permission denied";
    std::string expected = "ro: " + refusal + "\nsave: " + refusal + "\nsave: " + refusal + "\nclosed: \nclosed new: "
        + closedNew + "\n";
    if (runningAsRoot())
        expected += "sticky: \ngroup: \n";
    EXPECT_EQ(result, expected);
    EXPECT_EQ(contentOf(ro), "read-only");
    EXPECT_EQ(contentOf(dir.file("closed/rw.bmp")), "new");
    struct stat closedAfter{};
    ::stat(dir.file("closed/rw.bmp").c_str(), &closedAfter);
    EXPECT_EQ(closedAfter.st_ino, closedBefore.st_ino);
    EXPECT_EQ(folderEntries(dir.file("closed")), std::vector<std::string>{"rw.bmp"});
    if (runningAsRoot()) {
        EXPECT_EQ(contentOf(dir.file("sticky/theirs.bmp")), "new");
        EXPECT_EQ(folderEntries(dir.file("sticky")), std::vector<std::string>{"theirs.bmp"});
        struct stat group{};
        ::stat(dir.file("open/group.bmp").c_str(), &group);
        EXPECT_EQ(contentOf(dir.file("open/group.bmp")), "new");
        EXPECT_EQ(group.st_mode & 07777, 0666u);
        EXPECT_EQ(group.st_uid, 0u);
        EXPECT_EQ(group.st_gid, 0u);
        // Root is not refused by mode bits.
        EXPECT_EQ(commitBytes(ro, "root's"), "");
        EXPECT_EQ(contentOf(ro), "root's");
    }
    ::chmod(dir.file("closed").c_str(), 0755);
}

// Verify a link the kernel's protected_symlinks rule forbids (in a sticky
// world-writable folder, owned by neither the writer nor the folder's owner) is refused
// with "Permission denied" whether its file exists or not, and nothing changes; the
// writer's own link in that folder is followed.
TEST(FileWriterFaults, ProtectedSymlinksAreRefused)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "a link owned by another user needs root to make";
    {
        std::FILE *setting = std::fopen("/proc/sys/fs/protected_symlinks", "r");
        const int value = setting ? std::fgetc(setting) : '0';
        if (setting)
            std::fclose(setting);
        if (value != '1')
            GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
    }
    SharedDir dir;
    ::mkdir(dir.file("tmp").c_str(), 0777);
    ::chmod(dir.file("tmp").c_str(), 01777);
    put(dir.file("secret"), "root's only", 0600);
    std::filesystem::create_symlink(dir.file("secret"), dir.file("tmp/out.bmp"));
    giveToNobody(dir.file("tmp/out.bmp"));
    std::filesystem::create_symlink(dir.file("planted"), dir.file("tmp/dangling.bmp"));
    giveToNobody(dir.file("tmp/dangling.bmp"));
    std::filesystem::create_symlink(dir.file("mine"), dir.file("tmp/mine.bmp"));

    EXPECT_EQ(commitBytes(dir.file("tmp/out.bmp"), "x"), "Cannot create file " + dir.file("tmp/out.bmp") + ": Permission denied");
    EXPECT_EQ(contentOf(dir.file("secret")), "root's only");
    EXPECT_EQ(commitBytes(dir.file("tmp/dangling.bmp"), "x"),
              "Cannot create file " + dir.file("tmp/dangling.bmp") + ": Permission denied");
    EXPECT_FALSE(std::filesystem::exists(dir.file("planted")));
    EXPECT_EQ(commitBytes(dir.file("tmp/mine.bmp"), "x"), "");
    EXPECT_EQ(contentOf(dir.file("mine")), "x");
}

// Verify nothing is left behind: a process killed (SIGKILL) in the middle of a large
// write leaves the folder as it was, with the old file or without a new one; and a
// folder reached through a link that is swapped during the write receives the file in
// the folder the write started in, with nothing left in either.
TEST(FileWriterFaults, NothingLeftBehind)
{
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old file" : "a new file");
        test::TempDir dir;
        if (existing)
            put(dir.file("t.bmp"), "old");
        const std::string result = inChild(false, [&]() -> std::string {
            AtomicFileWriter writer(dir.file("t.bmp"));
            const std::string chunk(std::size_t(4) << 20, 'n');
            writer.write(chunk.data(), chunk.size());
            ::kill(::getpid(), SIGKILL);
            return "not killed";
        });
        EXPECT_EQ(result, "signal 9");
        EXPECT_EQ(folderEntries(dir.path()), existing ? std::vector<std::string>{"t.bmp"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(contentOf(dir.file("t.bmp")), "old");
        }
    }

    test::TempDir dir;
    std::filesystem::create_directory(dir.file("first"));
    std::filesystem::create_directory(dir.file("second"));
    std::filesystem::create_directory_symlink("first", dir.file("folder"));
    put(dir.file("first/t.bmp"), "old");
    {
        AtomicFileWriter writer(dir.file("folder/t.bmp"));
        writer.write("new", 3);
        std::filesystem::remove(dir.file("folder"));
        std::filesystem::create_directory_symlink("second", dir.file("folder"));
        writer.commit();
    }
    EXPECT_EQ(contentOf(dir.file("first/t.bmp")), "new");
    EXPECT_EQ(folderEntries(dir.file("first")), std::vector<std::string>{"t.bmp"});
    EXPECT_EQ(folderEntries(dir.file("second")), std::vector<std::string>{});
}

namespace {

int settingOf(const char *name)
{
    std::FILE *file = std::fopen((std::string("/proc/sys/fs/") + name).c_str(), "r");
    const int value = file ? std::fgetc(file) : '0';
    if (file)
        std::fclose(file);
    return value - '0';
}

// The first bytes of a file.
std::string headOf(const std::string &path, std::size_t size)
{
    const std::string bytes = contentOf(path);
    return bytes.substr(0, std::min(size, bytes.size()));
}

} // namespace

// Verify an existing file is opened as a shell redirection opens it, so that the
// kernel's protected_regular and protected_fifos rules refuse what they refuse `cat >`:
// in a sticky world-writable folder, a 0666 file and a FIFO of another user (uid 1000)
// are refused to root and to nobody with "Permission denied", naming the file, and stay
// as they were. (The fault script switches the rules on; elsewhere this skips.)
TEST(FileWriterFaults, ProtectedRegularAndFifosAreHonoured)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "a file of another user needs root to make";
    if (settingOf("protected_regular") < 1 || settingOf("protected_fifos") < 1)
        GTEST_SKIP() << "fs.protected_regular or fs.protected_fifos is off on this machine";
    SharedDir dir;
    ::mkdir(dir.file("pr").c_str(), 01777);
    ::chmod(dir.file("pr").c_str(), 01777);
    put(dir.file("pr/out.bmp"), "theirs", 0666);
    ASSERT_EQ(::chown(dir.file("pr/out.bmp").c_str(), 1000, 1000), 0);
    ASSERT_EQ(::mkfifo(dir.file("pr/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.file("pr/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chown(dir.file("pr/fifo").c_str(), 1000, 1000), 0);
    // A reader, so that a writer the rule failed to stop would not wait for one.
    const int reader = ::open(dir.file("pr/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (bool ordinaryUser : {false, true}) {
        SCOPED_TRACE(ordinaryUser ? "as nobody" : "as root");
        for (const char *name : {"pr/out.bmp", "pr/fifo"}) {
            const std::string path = dir.file(name);
            EXPECT_EQ(inChild(ordinaryUser, [&] { return commitBytes(path, "mine"); }),
                      "Cannot create file " + path + ": Permission denied");
        }
    }
    EXPECT_EQ(contentOf(dir.file("pr/out.bmp")), "theirs");
    char got[8];
    EXPECT_LE(::read(reader, got, sizeof got), 0) << "the FIFO was written";
    ::close(reader);
}

// Verify a file that another user owns keeps its owner, group, mode and ACL when an
// ordinary user who may write it writes it (it is rewritten in place, as `cat >` would
// write it): a 0666 file of uid 1000, nobody's own 0664 file of root's group (a group
// nobody is not in), and a root-owned 0664 file whose ACL lets nobody write, whose mask
// must stay rw-.
TEST(FileWriterFaults, OwnerGroupModeAndAclStay)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "a file of another user needs root to make";
    SharedDir dir;
    put(dir.file("theirs.bmp"), "theirs", 0666);
    ASSERT_EQ(::chown(dir.file("theirs.bmp").c_str(), 1000, 1000), 0);
    put(dir.file("group.bmp"), "nobody's, root's group", 0664);
    ASSERT_EQ(::chown(dir.file("group.bmp").c_str(), kNobody, 0), 0);
    put(dir.file("acl.bmp"), "root's", 0664);
    // user::rw-, user:nobody:rw-, group::rw-, mask::rw-, other::r--
    const unsigned char acl[] = {2, 0, 0, 0,
                                 0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                                 0x02, 0, 6, 0, 0xfe, 0xff, 0, 0,
                                 0x04, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                                 0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                                 0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};
    const bool withAcl = ::setxattr(dir.file("acl.bmp").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    ::chmod(dir.path().c_str(), 0777); // a folder nobody may write: the replacement road is open
    const char *names[] = {"theirs.bmp", "group.bmp", "acl.bmp"};
    struct stat before[3]{};
    for (int i = 0; i < 3; ++i)
        ::stat(dir.file(names[i]).c_str(), &before[i]);
    const std::string result = inChild(true, [&] {
        return commitBytes(dir.file("theirs.bmp"), "nobody's") + "|" + commitBytes(dir.file("group.bmp"), "nobody's")
            + "|" + (withAcl ? commitBytes(dir.file("acl.bmp"), "nobody's") : std::string());
    });
    EXPECT_EQ(result, "||");
    for (int i = 0; i < (withAcl ? 3 : 2); ++i) {
        SCOPED_TRACE(names[i]);
        struct stat after{};
        ::stat(dir.file(names[i]).c_str(), &after);
        EXPECT_EQ(contentOf(dir.file(names[i])), "nobody's");
        EXPECT_EQ(after.st_ino, before[i].st_ino);
        EXPECT_EQ(after.st_uid, before[i].st_uid);
        EXPECT_EQ(after.st_gid, before[i].st_gid);
        EXPECT_EQ(after.st_mode, before[i].st_mode);
    }
    if (withAcl) {
        unsigned char kept[sizeof acl + 8] = {};
        EXPECT_EQ(::getxattr(dir.file("acl.bmp").c_str(), "system.posix_acl_access", kept, sizeof kept), ssize_t(sizeof acl));
        EXPECT_EQ(std::memcmp(kept, acl, sizeof acl), 0);
    }
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"acl.bmp", "group.bmp", "theirs.bmp"}));
}

// Verify a bind-mounted file, which no rename can replace, is rewritten in place: the
// mounted name and the mount's source both hold the new bytes, whichever of the two
// is written (a mount namespace of the child's own).
TEST(FileWriterFaults, BindMountedFileIsRewrittenInPlace)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "a bind mount needs root";
    test::TempDir dir;
    put(dir.file("source.bmp"), "old source");
    put(dir.file("mounted.bmp"), "old name");
    const std::string result = inChild(false, [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(dir.file("source.bmp").c_str(), dir.file("mounted.bmp").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "skip: no bind mount here (" + std::string(std::strerror(errno)) + ")";
        std::string outcome = commitBytes(dir.file("mounted.bmp"), "new bytes");
        outcome += "|" + contentOf(dir.file("mounted.bmp")) + "|" + contentOf(dir.file("source.bmp")) + "|";
        outcome += commitBytes(dir.file("source.bmp"), "newer, through the source");
        return outcome + "|" + contentOf(dir.file("mounted.bmp")) + "|" + std::to_string(folderEntries(dir.path()).size());
    });
    if (result.rfind("skip:", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "|new bytes|new bytes||newer, through the source|2");
}

// Verify a name of an open descriptor of the process is written into that descriptor,
// as "-" is, rather than the file its link leads to being replaced: a file opened for
// appending gets the bytes after its own, under every such name; a descriptor that is
// not open for writing is refused with the system's reason.
TEST(FileWriterFaults, DescriptorNamesWriteIntoTheDescriptor)
{
    test::TempDir dir;
    const std::string file = dir.file("f.txt");
    for (const char *form : {"/proc/self/fd/%d", "/dev/fd/%d", "/proc/thread-self/fd/%d"}) {
        SCOPED_TRACE(form);
        put(file, "kept|");
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat before{};
        ::fstat(fd, &before);
        char name[64];
        std::snprintf(name, sizeof name, form, fd);
        EXPECT_EQ(commitBytes(name, "appended"), "");
        ::close(fd);
        struct stat after{};
        ::stat(file.c_str(), &after);
        EXPECT_EQ(contentOf(file), "kept|appended");
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = "/dev/fd/" + std::to_string(readOnly);
    EXPECT_EQ(commitBytes(name, "x"), "Cannot create file " + name + ": Bad file descriptor");
    ::close(readOnly);
    EXPECT_EQ(contentOf(file), "kept|appended");
}

// Verify one writer at a time rewrites a file in place: eight processes committing
// eight different 8 MB contents into one hard-linked file at the same moment leave one
// of them whole, and each waits while another holds the file's lock.
TEST(FileWriterFaults, ConcurrentRewritesLeaveOneWholeResult)
{
    test::TempDir dir;
    constexpr std::size_t kSize = std::size_t(8) << 20;
    put(dir.file("t.bmp"), std::string(kSize, '.'));
    ASSERT_EQ(::link(dir.file("t.bmp").c_str(), dir.file("t2.bmp").c_str()), 0);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> writers;
    for (char mark = 'a'; mark < 'a' + 8; ++mark) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            try {
                AtomicFileWriter writer(dir.file("t2.bmp"));
                const std::string bytes(kSize, mark);
                writer.write(bytes.data(), bytes.size());
                writer.finish();
                char go;
                const ssize_t ignored = ::read(start[0], &go, 1); // all commit at once
                (void)ignored;
                writer.commit();
            } catch (const PictureError &) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    ::close(start[0]);
    ::usleep(200000); // every writer finished and waiting
    // A rewrite under way elsewhere: its lock keeps every writer waiting.
    const int held = ::open(dir.file("t.bmp").c_str(), O_WRONLY | O_CLOEXEC);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    ::close(start[1]);
    ::usleep(300000);
    EXPECT_EQ(headOf(dir.file("t.bmp"), 4), "....") << "a writer did not wait for the lock";
    ::close(held);
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string result = contentOf(dir.file("t.bmp"));
    ASSERT_EQ(result.size(), kSize);
    EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos) << "bytes of two writers";
    EXPECT_GE(result[0], 'a');
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"t.bmp", "t2.bmp"}));
}

// Verify Ctrl-C ends a rewrite in place that waits for another writer's lock (the wait
// used to go on until the lock was granted): the waiting writer says once which file it
// waits for, ends by the signal as an interrupted command does, and leaves the file as it
// was under both names, with nothing beside it; small new bytes wait in memory, large
// ones in an unnamed scratch file.
TEST(FileWriterFaults, CtrlCEndsTheWaitForAnotherWritersLock)
{
    for (const std::size_t size : {std::size_t(9), std::size_t(4) << 20}) {
        SCOPED_TRACE(size);
        test::TempDir dir;
        put(dir.file("t.bmp"), "old bytes");
        ASSERT_EQ(::link(dir.file("t.bmp").c_str(), dir.file("t2.bmp").c_str()), 0);
        // Another writer's rewrite under way: a lock of the traditional kind, which the
        // open file description lock conflicts with as it does with its own kind.
        const int held = ::open(dir.file("t.bmp").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0);
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(told[0]);
            ::signal(SIGINT, SIG_DFL);
            removeTemporaryFilesOnSignals();
            setLockWaitObserver([&](const std::string &name) {
                const ssize_t ignored = ::write(told[1], name.data(), name.size());
                (void)ignored;
            });
            try {
                AtomicFileWriter writer(dir.file("t2.bmp"));
                const std::string bytes(size, 'n');
                writer.write(bytes.data(), bytes.size());
                writer.commit();
            } catch (const PictureError &) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(told[1]);
        char name[512];
        pollfd notice{told[0], POLLIN, 0};
        const ssize_t n = ::poll(&notice, 1, 60000) == 1 ? ::read(told[0], name, sizeof name) : 0;
        EXPECT_GT(n, 0) << "the writer did not say it waits";
        EXPECT_EQ(std::string(name, std::size_t(std::max<ssize_t>(n, 0))), dir.file("t2.bmp"));
        ::kill(pid, SIGINT); // the writer waits, or is about to
        int status = 0;
        // Should the signal not end the wait, the lock goes after a while, and the
        // writer's rewrite then shows in the file.
        for (int polls = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++polls) {
            if (polls == 2000) {
                lock.l_type = F_UNLCK;
                ::fcntl(held, F_SETLK, &lock);
            }
            ::usleep(10000);
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
        EXPECT_EQ(::read(told[0], name, sizeof name), 0) << "the wait was told more than once";
        ::close(told[0]);
        ::close(held);
        EXPECT_EQ(contentOf(dir.file("t.bmp")), "old bytes");
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"t.bmp", "t2.bmp"}));
    }
}

// Verify a rewrite in place killed part-way (SIGKILL the moment the new bytes reach the
// middle of the file) leaves the file new or marked as interrupted from its first byte,
// under both names, never old bytes after new ones without a mark.
TEST(FileWriterFaults, KilledRewriteInPlaceIsMarked)
{
    test::TempDir dir;
    constexpr std::size_t kSize = std::size_t(16) << 20;
    put(dir.file("t.bmp"), "BM" + std::string(kSize - 2, 'o'));
    ASSERT_EQ(::link(dir.file("t.bmp").c_str(), dir.file("t2.bmp").c_str()), 0);
    const std::string result = inChild(false, [&]() -> std::string {
        AtomicFileWriter writer(dir.file("t2.bmp"));
        const std::string bytes = "BM" + std::string(kSize - 2, 'n');
        writer.write(bytes.data(), bytes.size());
        writer.finish();
        const pid_t writerPid = ::getpid();
        if (::fork() == 0) { // a watcher that kills the writer when the rewrite begins
            const int fd = ::open(dir.file("t.bmp").c_str(), O_RDONLY | O_CLOEXEC);
            char middle = 'o';
            for (long polls = 0; middle == 'o' && polls < 50000000 && ::getppid() == writerPid; ++polls) {
                if (::pread(fd, &middle, 1, off_t(kSize / 2)) != 1)
                    break;
            }
            if (middle != 'o')
                ::kill(writerPid, SIGKILL);
            ::_exit(0);
        }
        writer.commit();
        return "committed before the kill";
    });
    const std::string head = headOf(dir.file("t.bmp"), 64);
    if (result == "signal 9") {
        EXPECT_TRUE(head.rfind(std::string("\0tamvid: the rewrite of this file was interrupted", 49), 0) == 0
                    || head == "BM" + std::string(62, 'n'))
            << head;
    } else {
        EXPECT_EQ(result, "committed before the kill");
        EXPECT_EQ(head, "BM" + std::string(62, 'n'));
    }
    EXPECT_EQ(contentOf(dir.file("t.bmp")), contentOf(dir.file("t2.bmp")));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"t.bmp", "t2.bmp"}));
}
