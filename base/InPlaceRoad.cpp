#include "base/InPlaceRoad.h"

#include "base/EndingSignals.h"
#include "base/Interrupted.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace tamvid {

namespace {

// The bytes written last: one disk sector, which the disk writes whole or not at all.
constexpr std::size_t kHead = 512;
// What the head holds while the rest is rewritten. The zero byte first: no picture
// format starts with it, so every reader refuses the file.
constexpr char kMark[] = "\0tamvid: the rewrite of this file was interrupted; its bytes are partly old and "
                         "partly new. Write it again.\n";
static_assert(sizeof kMark <= kHead, "the mark fits the head");
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;

// An unnamed file for the new bytes: in the target's folder when the user may write
// there (the same file system), else in the folder for temporary files. Mode 0: nobody
// opens it by name, and the descriptor reads and writes it.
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

std::function<void(const std::string &)> g_lockWaitObserver;

// One writer at a time: an open file description lock, or flock where the system has
// none; taken again through the same descriptor, the lock is had at once. Where another
// writer holds it, the observer hears of the wait first. A file system that keeps no
// locks at all (an NFS mount with nolock) is rewritten without one.
void lockWholeFile(int fd, const std::string &fileName)
{
    auto tellWait = [&] {
        if (g_lockWaitObserver && !fileName.empty())
            g_lockWaitObserver(fileName);
    };
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return;
    if (errno == EAGAIN || errno == EACCES) {
        tellWait();
        if (retryInterrupted([&] { return ::fcntl(fd, F_OFD_SETLKW, &lock); }) == 0)
            return;
    } else if (errno == EINVAL) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EWOULDBLOCK) {
            tellWait();
            if (retryInterrupted([&] { return ::flock(fd, LOCK_EX); }) == 0)
                return;
        }
    }
    if (errno != ENOLCK)
        writeFailed(errno);
}

void readAt(const NewBytes &bytes, std::uint8_t *into, std::size_t size, std::uint64_t at)
{
    if (bytes.fd < 0) {
        std::memcpy(into, bytes.memory + at, size);
        return;
    }
    while (size > 0) {
        const ssize_t n = retryInterrupted([&] { return ::pread(bytes.fd, into, size, off_t(at)); });
        if (n <= 0)
            writeFailed(n < 0 ? errno : EIO);
        into += n;
        size -= std::size_t(n);
        at += std::uint64_t(n);
    }
}

// Lets the target share the scratch file's blocks from `from` (a block boundary) to the
// end: on a file system that shares blocks (Btrfs, XFS) the copy is a change of the
// file's block map, whatever its size. False, with nothing changed, where it cannot.
bool shareBlocks(int target, int source, std::uint64_t from)
{
    file_clone_range range{};
    range.src_fd = source;
    range.src_offset = from;
    range.src_length = 0; // to the end of the source
    range.dest_offset = from;
    return ::ioctl(target, FICLONERANGE, &range) == 0;
}

// Copies [from, to) of the new bytes into the target: in the kernel (copy_file_range)
// where it can, else through a buffer.
void copyRange(int target, const NewBytes &bytes, std::uint64_t from, std::uint64_t to)
{
    if (bytes.fd < 0) {
        if (!writeAllAt(target, bytes.memory + from, std::size_t(to - from), off_t(from)))
            writeFailed(errno);
        return;
    }
    bool inKernel = true;
    std::vector<std::uint8_t> buffer;
    while (from < to) {
        const std::size_t chunk = std::size_t(std::min<std::uint64_t>(kCopyChunk, to - from));
        if (inKernel) {
            off_t in = off_t(from);
            off_t out = off_t(from);
            const ssize_t n = retryInterrupted([&] { return ::copy_file_range(bytes.fd, &in, target, &out, chunk, 0); });
            if (n > 0) {
                from += std::uint64_t(n);
                continue;
            }
            if (n == 0)
                writeFailed(EIO); // the scratch file ends early
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS && errno != EBADF)
                writeFailed(errno);
            inKernel = false;
            buffer.resize(kCopyChunk);
        }
        readAt(bytes, buffer.data(), chunk, from);
        if (!writeAllAt(target, buffer.data(), chunk, off_t(from)))
            writeFailed(errno);
        from += chunk;
    }
}

// Everything after the head, shared where the file system allows it from the first
// block boundary on, copied otherwise.
void copyBody(int target, const NewBytes &bytes, std::uint64_t head)
{
    if (head >= bytes.length)
        return;
    struct stat status{};
    const std::uint64_t block = ::fstat(target, &status) == 0 && status.st_blksize > 0 ? std::uint64_t(status.st_blksize) : 4096;
    const std::uint64_t aligned = (head + block - 1) / block * block;
    if (bytes.fd >= 0 && aligned < bytes.length && shareBlocks(target, bytes.fd, aligned)) {
        copyRange(target, bytes, head, aligned);
        return;
    }
    copyRange(target, bytes, head, bytes.length);
}

// Whether the target can share the scratch file's blocks: both on one file system of a
// kind that shares blocks (Btrfs, XFS). Elsewhere the bytes are copied.
bool mayShareBlocks(int target, int scratch)
{
    constexpr long kBtrfsMagic = 0x9123683E;
    constexpr long kXfsMagic = 0x58465342;
    struct stat a{};
    struct stat b{};
    struct statfs system{};
    if (::fstat(target, &a) != 0 || ::fstat(scratch, &b) != 0 || a.st_dev != b.st_dev || ::fstatfs(target, &system) != 0)
        return false;
    return long(system.f_type) == kBtrfsMagic || long(system.f_type) == kXfsMagic;
}

} // namespace

InPlaceRoad::InPlaceRoad(OwnedFd target, OwnedFd folder, std::string fileName)
    : m_target(std::move(target)), m_folder(std::move(folder)), m_fileName(std::move(fileName))
{
}

int InPlaceRoad::bytesFd()
{
    if (!m_scratch.valid()) {
        EndingSignalsHeld held;
        m_scratch.reset(openScratch(m_folder.get()));
        if (!m_scratch.valid())
            writeFailed(errno);
    }
    return m_scratch.get();
}

void InPlaceRoad::finish(const NewBytes &bytes)
{
    reserveInPlace(m_target.get(), bytes.length);
    // Blocks to be shared go to the disk now, while the target is still whole: the
    // sharing then only changes the target's block map.
    if (m_scratch.valid() && mayShareBlocks(m_target.get(), m_scratch.get()) && ::fdatasync(m_scratch.get()) != 0)
        writeFailed(errno);
}

void InPlaceRoad::commit(const NewBytes &bytes)
{
    if (!m_target.valid())
        return;
    // The wait for another writer comes before the ending signals are held, so that
    // Ctrl-C ends it; rewriteInPlace then has the lock at once.
    lockWholeFile(m_target.get(), m_fileName);
    EndingSignalsHeld held;
    rewriteInPlace(m_target.get(), bytes);
    if (!m_target.close())
        writeFailed(errno);
    m_scratch.reset();
}

void reserveInPlace(int target, std::uint64_t length)
{
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
        writeFailed(EFBIG);
    if (length > std::uint64_t(std::numeric_limits<off_t>::max()))
        writeFailed(EFBIG);
    if (length > 0 && ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, off_t(length)) != 0 && errno != EOPNOTSUPP
        && errno != ENOSYS)
        writeFailed(errno);
}

void setLockWaitObserver(std::function<void(const std::string &fileName)> observer)
{
    g_lockWaitObserver = std::move(observer);
}

void rewriteInPlace(int target, const NewBytes &bytes)
{
    lockWholeFile(target, std::string());
    const std::size_t head = std::size_t(std::min<std::uint64_t>(kHead, bytes.length));
    std::uint8_t buffer[kHead] = {};
    std::memcpy(buffer, kMark, std::min(head, sizeof kMark - 1));
    if (head > 0 && (!writeAllAt(target, buffer, head, 0) || ::fdatasync(target) != 0))
        writeFailed(errno);
    copyBody(target, bytes, head);
    if (::ftruncate(target, off_t(bytes.length)) != 0 || ::fdatasync(target) != 0)
        writeFailed(errno);
    readAt(bytes, buffer, head, 0);
    if (head > 0 && !writeAllAt(target, buffer, head, 0))
        writeFailed(errno);
    if (::fsync(target) != 0)
        writeFailed(errno);
}

} // namespace tamvid
