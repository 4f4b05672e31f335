#include "base/AtomicFileWriter.h"

#include "base/Errors.h"
#include "base/Interrupted.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamvid {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t(1) << 20;
// As many links as the system itself follows in one name before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
// A named temporary file's name keeps this much of the target's name
// (".photo.bmp.a1B2c3"), so that a name of any valid length still leaves room for it.
constexpr std::size_t kTempNameStem = 32;
constexpr const char *kAccessAcl = "system.posix_acl_access";
// The tags of an ACL entry for the owning group and for the mask (<linux/posix_acl.h>).
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclMask = 0x10;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The named temporary files open at this moment, for the signal handler: fixed storage,
// as a handler may neither allocate nor lock. A slot is taken in turn, so that one freed
// while a handler reads it is not written again at once. Unnamed temporary files need
// none: the system removes them with the process.
constexpr int kSlots = 16;
struct TemporarySlot {
    std::atomic<bool> used{false};
    int folder = -1;
    char name[NAME_MAX + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the slots");
TemporarySlot g_temporaries[kSlots];
std::atomic<unsigned> g_nextSlot{0};

extern "C" void removeTemporariesAndEnd(int signal)
{
    for (TemporarySlot &slot : g_temporaries) {
        if (slot.used.load(std::memory_order_acquire))
            ::unlinkat(slot.folder, slot.name, 0);
    }
    // End by the signal itself, as the process would have without the handler: a shell
    // then stops a script on Ctrl-C and reports 128+n. The signal is blocked while the
    // handler runs and arrives again when it returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

int recordTemporary(int folder, const std::string &name)
{
    if (name.size() > NAME_MAX)
        return -1;
    for (int tries = 0; tries < kSlots; ++tries) {
        const int index = int(g_nextSlot.fetch_add(1) % kSlots);
        TemporarySlot &slot = g_temporaries[index];
        if (slot.used.load(std::memory_order_acquire))
            continue;
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return index;
    }
    return -1; // more writers open than slots: this file is only removed by its writer
}

void forgetTemporary(int index)
{
    if (index >= 0)
        g_temporaries[index].used.store(false, std::memory_order_release);
}

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The first bytes of a name, not cut inside a UTF-8 sequence.
std::string stemOf(const std::string &base)
{
    if (base.size() <= kTempNameStem)
        return base;
    std::size_t end = kTempNameStem;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80)
        --end;
    return base.substr(0, end);
}

// ".stem.XXXXXX" with six random letters or digits.
std::string temporaryName(const std::string &base)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        static std::atomic<unsigned> counter{0};
        const unsigned value = unsigned(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u;
        for (int i = 0; i < 6; ++i)
            random[i] = static_cast<unsigned char>(value >> (i * 5));
    }
    std::string name = "." + stemOf(base) + ".";
    for (unsigned char r : random)
        name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

// The text names the file; the system's reason (an errno value, 0 for none) goes with it
// as the error's detail, which the command line prints and the window does not.
[[noreturn]] void cannotCreate(const std::string &fileName, int error = 0)
{
    raiseSystem(ErrorCode::CannotCreateFile, formatError(errtext::kCannotCreateFile, fileName), error);
}

[[noreturn]] void writeFailed(int error)
{
    raiseStreamWrite(error);
}

// Splits a name into its folder ("." when it has none) and its last part.
void splitName(const std::string &name, std::string &folder, std::string &base)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = name;
    } else {
        folder = slash == 0 ? "/" : name.substr(0, slash);
        base = name.substr(slash + 1);
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's protected_symlinks rule, for the one link the writer follows itself (a
// dangling link, whose file the kernel cannot open without creating it): in a sticky
// world-writable folder a link is followed only by its owner or when the folder's owner
// owns it. The setting is read each time; where it cannot be read, the rule holds, as
// it does by default.
bool mayFollowLink(const struct stat &folder, const struct stat &link)
{
    if (int fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char value = '1';
        const ssize_t n = retryInterrupted([&] { return ::read(fd, &value, 1); });
        ::close(fd);
        if (n == 1 && value == '0')
            return true;
    }
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Whether unnamed temporary files can be named through /proc/self/fd (linkat with
// AT_SYMLINK_FOLLOW, the way open(2) documents it).
bool canNameUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// An unnamed file for the new bytes of a rewrite in place: in the target's folder when
// the user may write there (the same file system), else in the folder for temporary
// files. Mode 0: nobody opens it by name, and the descriptor reads and writes it.
int openScratch(int folderFd)
{
    if (folderFd >= 0) {
        const int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0)
            return fd;
    }
    const char *tmp = std::getenv("TMPDIR");
    for (const char *folder : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
        int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0)
            return fd;
        std::string pattern = std::string(folder) + "/.tamvid.XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(pattern.c_str()); // signals are held: the name lives for this call only
            return fd;
        }
    }
    return -1;
}

// The permission of the ACL entry with this tag (system.posix_acl_access: a 4-byte
// version, then entries of a 2-byte tag, a 2-byte permission and a 4-byte id, all
// little-endian); -1 where the value holds no such entry or is not an ACL.
int aclPermission(const std::vector<char> &acl, std::uint16_t tag)
{
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0)
        return -1;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto *entry = reinterpret_cast<const unsigned char *>(acl.data() + at);
        if (std::uint16_t(entry[0] | entry[1] << 8) == tag)
            return (entry[2] | entry[3] << 8) & 7;
    }
    return -1;
}

// Every extended attribute's name, or none when they cannot be listed.
std::vector<std::string> attributeNames(int fd)
{
    std::vector<char> list;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        list.resize(std::size_t(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE)
            return {};
        list.clear();
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t length = strnlen(list.data() + at, list.size() - at);
        if (length)
            names.emplace_back(list.data() + at, length);
        at += length + 1;
    }
    return names;
}

bool attributeValue(int fd, const std::string &name, std::vector<char> &value)
{
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(std::size_t(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// Gives the new file `to` the metadata of the old file `from`: the owner and group where
// the process may set them, every extended attribute it may copy (the POSIX ACL among
// them) and the mode. Never wider than the old file: the set-user-ID and set-group-ID
// bits go when the owner or group cannot be kept, the group's rights when the group
// cannot, and an ACL that cannot be copied leaves the group only the rights both its
// entry and its mask give.
void copyMetadata(int from, const struct stat &old, int to)
{
    mode_t mode = old.st_mode & 07777;
    // The owner first: changing it clears the set-ID bits and file capabilities.
    if (::fchown(to, old.st_uid, old.st_gid) != 0) {
        ::fchown(to, uid_t(-1), old.st_gid); // a group the process belongs to
        mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    struct stat now{};
    if (::fstat(to, &now) != 0 || now.st_gid != old.st_gid)
        mode &= ~mode_t(S_IRWXG);

    bool hadAcl = false;
    std::vector<char> value;
    for (const std::string &name : attributeNames(from)) {
        if (!attributeValue(from, name, value))
            continue;
        const bool ok = ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
        if (name == kAccessAcl) {
            hadAcl = true;
            if (!ok) {
                const int group = aclPermission(value, kAclGroupObj);
                const int mask = aclPermission(value, kAclMask);
                const mode_t groupBits = group < 0 ? 0 : mode_t(mask < 0 ? group : group & mask) << 3;
                mode = (mode & ~mode_t(S_IRWXG)) | (mode & groupBits);
            }
        }
    }
    // An ACL the folder's default gave the new file goes: the old file had none.
    if (!hadAcl)
        ::fremovexattr(to, kAccessAcl);
    // Last: with an ACL in place the group bits are its mask, which the copied ACL
    // already holds; the set-ID bits come back after the change of owner cleared them.
    ::fchmod(to, mode);
}

bool writeAllAt(int fd, const std::uint8_t *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = retryInterrupted([&] { return ::pwrite(fd, data, size, offset); });
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

// Hands the rows to `send` as groups of buffers, as many as one vectored call takes:
// send(iov, index of the group's first row, rows in the group).
template <typename Send>
void inRowGroups(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes, Send send)
{
    iovec iov[std::min(IOV_MAX, 1024)];
    const std::size_t batch = sizeof iov / sizeof iov[0];
    for (std::size_t i = 0; i < count; i += batch) {
        const std::size_t n = std::min(batch, count - i);
        for (std::size_t k = 0; k < n; ++k)
            iov[k] = iovec{const_cast<std::uint8_t *>(rows[i + k]), rowBytes};
        send(iov, i, n);
    }
}

} // namespace

EndingSignalsHeld::EndingSignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kFatalSignals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

std::string followLinks(const std::string &fileName)
{
    std::string path = fileName;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || std::size_t(n) >= sizeof target)
            return path; // let opening the name report it
        const std::string to(target, std::size_t(n));
        const std::size_t slash = path.rfind('/');
        if (to[0] == '/' || slash == std::string::npos)
            path = to;
        else
            path = path.substr(0, slash + 1) + to;
    }
    cannotCreate(fileName, ELOOP);
}

std::optional<FileIdentity> fileIdentity(const std::string &fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), S_ISREG(st.st_mode)};
}

std::optional<FileIdentity> descriptorIdentity(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), S_ISREG(st.st_mode)};
}

void removeTemporaryFilesOnSignals()
{
    ::signal(SIGXFSZ, SIG_IGN);
    for (int s : kFatalSignals) {
        struct sigaction old{};
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue; // started under nohup or with a closed pipe ignored: keep it so
        struct sigaction action{};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (int other : kFatalSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(s, &action, nullptr);
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string &fileName) : m_fileName(fileName)
{
    if (fileName.empty())
        cannotCreate(fileName, ENOENT);
    try {
        openTarget();
        if (m_mode == Mode::Replace)
            makeTemporary();
    } catch (...) {
        closeIfOpen(m_targetFd);
        closeIfOpen(m_folderFd);
        throw;
    }
    m_buffer.reserve(kWriteBuffer);
}

// Opens what the name holds as the system opens it for writing, links followed by the
// kernel, and finds the folder a new file or a replacement is made in.
void AtomicFileWriter::openTarget()
{
    std::string name = m_fileName;
    for (int links = 0; links <= kMaxLinks; ++links) {
        // Not emptied, not created: an existing file is only opened, which checks the
        // user's right to write it and every link on the way. O_NONBLOCK: a FIFO without
        // a reader answers at once.
        int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO) {
            struct stat st;
            if (::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); // waits for a reader
            else
                errno = ENXIO;
        }
        if (fd >= 0) {
            m_targetFd = fd;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (::fstat(fd, &m_old) != 0)
                cannotCreate(m_fileName, errno);
            if (!S_ISREG(m_old.st_mode)) {
                m_mode = Mode::Stream;
                m_fd = fd;
                m_targetFd = -1;
                return;
            }
            m_exists = true;
            break;
        }
        if (errno != ENOENT)
            cannotCreate(m_fileName, errno);

        // Nothing to open: no file, a missing folder, or a dangling link.
        std::string folder;
        splitName(name, folder, m_base);
        if (m_base.empty() || m_base == "." || m_base == "..")
            cannotCreate(m_fileName, EISDIR);
        m_folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0)
            cannotCreate(m_fileName, errno);
        struct stat link;
        if (::fstatat(m_folderFd, m_base.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return; // a new file
            cannotCreate(m_fileName, errno);
        }
        if (S_ISLNK(link.st_mode)) {
            struct stat folderStatus;
            if (::fstat(m_folderFd, &folderStatus) != 0)
                cannotCreate(m_fileName, errno);
            if (!mayFollowLink(folderStatus, link))
                cannotCreate(m_fileName, EACCES);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(m_folderFd, m_base.c_str(), target, sizeof target);
            if (n <= 0 || std::size_t(n) >= sizeof target)
                cannotCreate(m_fileName, n < 0 ? errno : ENAMETOOLONG);
            const std::string to(target, std::size_t(n));
            name = to[0] == '/' ? to : folder + "/" + to;
        }
        // Otherwise the name was made meanwhile: opened again.
        closeIfOpen(m_folderFd);
    }
    if (!m_exists)
        cannotCreate(m_fileName, ELOOP);

    // A regular file. Its folder, as the kernel found it: the path /proc gives for the
    // descriptor, or failing that the links followed by hand; either only when the
    // folder holds this very file under that name.
    std::string path;
    char buffer[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(m_targetFd);
    if (const ssize_t n = ::readlink(self.c_str(), buffer, sizeof buffer); n > 0 && std::size_t(n) < sizeof buffer)
        path.assign(buffer, std::size_t(n));
    for (const std::string &candidate : {path, followLinks(m_fileName)}) {
        if (candidate.empty())
            continue;
        std::string folder;
        splitName(candidate, folder, m_base);
        m_folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat named;
        if (m_folderFd >= 0 && ::fstatat(m_folderFd, m_base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(named, m_old))
            break;
        closeIfOpen(m_folderFd);
    }

    // A file with several names is rewritten in place, as a replacement would split it
    // off from its other names; so is a file whose folder cannot be found, and one in a
    // sticky folder that only its owner (or the folder's) may replace.
    if (m_old.st_nlink > 1 || m_folderFd < 0) {
        m_mode = Mode::InPlace;
        return;
    }
    struct stat folderStatus;
    if (::fstat(m_folderFd, &folderStatus) == 0 && (folderStatus.st_mode & S_ISVTX) && ::geteuid() != 0
        && m_old.st_uid != ::geteuid() && folderStatus.st_uid != ::geteuid())
        m_mode = Mode::InPlace;
}

// The temporary file of a replacement: unnamed where the file system makes such files,
// named otherwise. A replacement starts with no permissions at all and gets the old
// file's at finish(); a new file gets the mode (or the folder's default ACL) a new file
// gets. A folder the user cannot write turns a replacement into a rewrite in place.
void AtomicFileWriter::makeTemporary()
{
    auto refused = [](int error) { return error == EACCES || error == EPERM || error == EROFS; };
    if (canNameUnnamedFiles()) {
        m_fd = ::openat(m_folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, m_exists ? 0 : 0666);
        if (m_fd >= 0)
            return;
        if (refused(errno) && m_exists) {
            m_mode = Mode::InPlace;
            return;
        }
        if (refused(errno))
            cannotCreate(m_fileName, errno);
        // Otherwise the file system makes no unnamed files: a named one stands in.
    }
    EndingSignalsHeld held;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = temporaryName(m_base);
        m_fd = ::openat(m_folderFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, m_exists ? 0 : 0600);
        if (m_fd >= 0) {
            m_tempName = name;
            m_slot = recordTemporary(m_folderFd, name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    if (refused(errno) && m_exists) {
        m_mode = Mode::InPlace;
        return;
    }
    cannotCreate(m_fileName, errno);
}

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::intoDescriptor(int fd)
{
    std::unique_ptr<AtomicFileWriter> writer(new AtomicFileWriter());
    writer->m_fd = fd;
    writer->m_ownsFd = false;
    writer->m_mode = Mode::Stream;
    writer->m_buffer.reserve(kWriteBuffer);
    return writer;
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_ownsFd)
        closeIfOpen(m_fd);
    closeIfOpen(m_targetFd);
    if (!m_tempName.empty()) {
        ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
        forgetTemporary(m_slot);
    }
    closeIfOpen(m_folderFd);
}

// A rewrite in place keeps the new bytes in memory while they fit the buffer, and in an
// unnamed file from the moment they do not.
void AtomicFileWriter::makeScratch()
{
    EndingSignalsHeld held;
    m_fd = openScratch(m_folderFd);
    if (m_fd < 0)
        writeFailed(errno);
}

void AtomicFileWriter::sendToFile(iovec *iov, int count)
{
    if (m_fd < 0)
        makeScratch();
    std::size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += iov[i].iov_len;
    if (!writeAllGathered(m_fd, iov, count))
        writeFailed(errno);
    m_sequential += size;
    m_written = std::max(m_written, m_sequential);
}

void AtomicFileWriter::placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                                 std::size_t rowBytes)
{
    if ((m_fd < 0 && m_mode != Mode::InPlace) || m_finished || m_mode == Mode::Stream)
        raiseStreamWrite();
    flushBuffer();
    if (m_fd < 0)
        makeScratch();
    inRowGroups(rows, count, rowBytes, [&](iovec *iov, std::size_t first, std::size_t n) {
        const std::uint64_t at = offset + std::uint64_t(first) * rowBytes;
        if (at > std::uint64_t(std::numeric_limits<off_t>::max()) - std::uint64_t(n) * rowBytes)
            writeFailed(EFBIG);
        if (!writeAllGatheredAt(m_fd, iov, int(n), at))
            writeFailed(errno);
        m_written = std::max(m_written, at + std::uint64_t(n) * rowBytes);
    });
}

void AtomicFileWriter::flushBuffer()
{
    if (m_buffer.empty())
        return;
    iovec iov{m_buffer.data(), m_buffer.size()};
    sendToFile(&iov, 1);
    m_buffer.clear();
}

void AtomicFileWriter::write(const void *data, std::size_t size)
{
    if ((m_fd < 0 && m_mode != Mode::InPlace) || m_finished)
        raiseStreamWrite();
    auto p = static_cast<const std::uint8_t *>(data);
    if (m_buffer.size() + size > kWriteBuffer) {
        flushBuffer();
        if (size >= kWriteBuffer) {
            iovec iov{const_cast<std::uint8_t *>(p), size};
            sendToFile(&iov, 1);
            return;
        }
    }
    m_buffer.insert(m_buffer.end(), p, p + size);
}

void AtomicFileWriter::writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes)
{
    if ((m_fd < 0 && m_mode != Mode::InPlace) || m_finished)
        raiseStreamWrite();
    // Small rows are cheaper through the buffer than as one system call entry each.
    if (rowBytes < 4096) {
        ByteSink::writeRows(rows, count, rowBytes);
        return;
    }
    flushBuffer();
    inRowGroups(rows, count, rowBytes, [&](iovec *iov, std::size_t, std::size_t n) { sendToFile(iov, int(n)); });
}

void AtomicFileWriter::finish()
{
    if (m_finished)
        return;
    if (m_mode == Mode::InPlace) {
        // Everything that can fail before the first byte of the file changes fails here:
        // the new bytes are complete, the file size limit allows them, and the file
        // system has reserved their space (FALLOC_FL_KEEP_SIZE: the file's length and
        // bytes stay as they are). A file system that cannot reserve space says so
        // (EOPNOTSUPP) and is written without.
        if (m_fd >= 0)
            flushBuffer();
        const std::uint64_t length = m_fd >= 0 ? m_written : m_buffer.size();
        struct rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
            writeFailed(EFBIG);
        if (length > std::uint64_t(std::numeric_limits<off_t>::max()))
            writeFailed(EFBIG);
        if (length > 0 && ::fallocate(m_targetFd, FALLOC_FL_KEEP_SIZE, 0, off_t(length)) != 0
            && errno != EOPNOTSUPP && errno != ENOSYS)
            writeFailed(errno);
        m_written = length;
        m_finished = true;
        return;
    }
    if (m_fd < 0)
        raiseStreamWrite();
    flushBuffer();
    if (m_mode == Mode::Stream) {
        if (m_ownsFd) {
            const int fd = m_fd;
            m_fd = -1;
            if (::close(fd) != 0)
                writeFailed(errno);
        }
        m_finished = true;
        return;
    }
    if (m_exists)
        copyMetadata(m_targetFd, m_old, m_fd);
    else if (!m_tempName.empty()) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd, 0666 & ~mask);
    }
    // The bytes reach the disk before the name does: after a crash of the machine the
    // name holds the old file or the new one, never an empty one.
    if (::fsync(m_fd) != 0)
        writeFailed(errno);
    m_finished = true;
}

void AtomicFileWriter::commit()
{
    finish();
    if (m_mode == Mode::InPlace)
        commitInPlace();
    else if (m_mode == Mode::Replace)
        commitReplacement();
}

// The new bytes, complete and with their space reserved, are copied over the old ones
// and the file is cut to their length, with the signals that end the process held back.
// From the first byte written here until the end, what still can fail is what no check
// can foresee: an I/O error of the device, a file system that could not reserve the
// space (one without fallocate, one whose blocks are copied on write, a quota changed
// meanwhile), SIGKILL or a power cut. Any of them leaves the file partly new under every
// name. The copy runs from memory or the page cache, so the window is as short as the
// bytes take to be copied.
void AtomicFileWriter::commitInPlace()
{
    if (m_targetFd < 0)
        return;
    EndingSignalsHeld held;
    const std::uint64_t length = m_written;
    if (m_fd < 0) {
        if (!writeAllAt(m_targetFd, m_buffer.data(), m_buffer.size(), 0))
            writeFailed(errno);
    } else {
        m_buffer.resize(kWriteBuffer);
        for (std::uint64_t done = 0; done < length;) {
            const ssize_t n = retryInterrupted([&] {
                return ::pread(m_fd, m_buffer.data(), std::size_t(std::min<std::uint64_t>(kWriteBuffer, length - done)),
                               off_t(done));
            });
            if (n <= 0)
                writeFailed(n < 0 ? errno : EIO);
            if (!writeAllAt(m_targetFd, m_buffer.data(), std::size_t(n), off_t(done)))
                writeFailed(errno);
            done += std::uint64_t(n);
        }
    }
    m_buffer.clear();
    if (::ftruncate(m_targetFd, off_t(length)) != 0 || ::fsync(m_targetFd) != 0)
        writeFailed(errno);
    const int fd = m_targetFd;
    m_targetFd = -1;
    if (::close(fd) != 0)
        writeFailed(errno);
}

// The new file takes the target's name in the folder: an unnamed one is given a name
// (straight the target's when there is none yet), then renamed over the target.
void AtomicFileWriter::commitReplacement()
{
    if (m_fd < 0)
        return;
    EndingSignalsHeld held;
    if (m_tempName.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        if (!m_exists) {
            if (::linkat(AT_FDCWD, self.c_str(), m_folderFd, m_base.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                closeIfOpen(m_fd);
                return;
            }
            if (errno != EEXIST)
                writeFailed(errno);
        }
        for (int tries = 0; tries < 100 && m_tempName.empty(); ++tries) {
            const std::string name = temporaryName(m_base);
            if (::linkat(AT_FDCWD, self.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                m_tempName = name;
            else if (errno != EEXIST)
                writeFailed(errno);
        }
        if (m_tempName.empty())
            writeFailed(EEXIST);
    }
    if (::renameat(m_folderFd, m_tempName.c_str(), m_folderFd, m_base.c_str()) != 0)
        writeFailed(errno); // the destructor removes the named file
    // Forgotten only now: a signal before the rename removes the file, one after it
    // finds the name gone.
    forgetTemporary(m_slot);
    m_slot = -1;
    m_tempName.clear();
    closeIfOpen(m_fd);
}

} // namespace tamvid
