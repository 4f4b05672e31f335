/*
 * Reads whole files into memory and provides byte sinks, one of which replaces a file in a single
 * step. Reading sizes its buffer from fstat for a regular file and collects chunks from a pipe or
 * device. The file sink gathers small writes in a buffer, sends large ones directly to a temporary
 * file beside the target, and renames that file over the target in commit. The order is
 * constructor, writes, commit; a writer destroyed without commit discards its output.
 */
#include "FileIO.h"

#include "Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tamvid {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t(1) << 20;

// Closes the descriptor on every way out of a function, exceptions included. Copying is deleted
// because two owners would close the same number twice.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int m_fd;
};

// Writes every byte the buffers hold, however the system splits the work.
bool writeAllGathered(int fd, iovec *iov, int count)
{
    // The array is used up as it goes: after a partial write, iov and count describe just what is
    // left. On failure errno is kept for the caller's message.
    while (count > 0) {
        ssize_t n = ::writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        skipTransferred(iov, count, std::size_t(n));
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    iovec iov{const_cast<std::uint8_t *>(data), size};
    return writeAllGathered(fd, &iov, 1);
}

} // namespace

// Moves the array past done bytes. With lengths 10 and 20 and done 15, the first entry is dropped
// and the second starts 5 bytes in with 15 left. Empty entries are dropped even when done is 0, so
// the loop in writeAllGathered can end.
void skipTransferred(iovec *&iov, int &count, std::size_t done)
{
    while (count > 0 && done >= iov->iov_len) {
        done -= iov->iov_len;
        ++iov;
        --count;
    }
    if (count > 0 && done > 0) {
        iov->iov_base = static_cast<std::uint8_t *>(iov->iov_base) + done;
        iov->iov_len -= done;
    }
}

FileBytes readWholeFile(const std::string &fileName)
{
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), errno);
    FdCloser closer(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), errno);
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), EISDIR);
    return readAll(fd);
}

// Reads from the descriptor's current position and leaves closing it to the caller. For a regular
// file the size is taken once, so bytes appended during the read are not picked up.
FileBytes readAll(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        raise(errtext::kStreamRead);
    FileBytes result;
    if (S_ISREG(st.st_mode)) {
        auto size = std::size_t(st.st_size);
        if (!result.buffer().allocate(size))
            raise(errtext::kStreamRead);
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::read(fd, result.buffer().data() + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                raiseSystem(errtext::kStreamRead, errno);
            if (n == 0)
                break; // the file shrank while we read it: keep what is there
            done += std::size_t(n);
        }
        // Moves a short read into a buffer of exactly the bytes received, so no unread tail is
        // returned as content.
        if (done < size) {
            LargeBuffer shorter;
            if (!shorter.allocate(done))
                raise(errtext::kStreamRead);
            if (done)
                std::memcpy(shorter.data(), result.buffer().data(), done);
            result.buffer() = std::move(shorter);
        }
        return result;
    }

    // A pipe or device: read until its end.
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            raise(errtext::kStreamRead);
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (!result.buffer().allocate(bytes.size()))
        raise(errtext::kStreamRead);
    if (!bytes.empty())
        std::memcpy(result.buffer().data(), bytes.data(), bytes.size());
    return result;
}

void ByteSink::writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes)
{
    for (std::size_t i = 0; i < count; ++i)
        write(rows[i], rowBytes);
}

void ByteSink::writeU16(std::uint16_t v)
{
    std::uint8_t b[2];
    storeLE16(b, v);
    write(b, 2);
}

void ByteSink::writeU32(std::uint32_t v)
{
    std::uint8_t b[4];
    storeLE32(b, v);
    write(b, 4);
}

void MemorySink::write(const void *data, std::size_t size)
{
    auto p = static_cast<const std::uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// The temporary file goes in the target's own folder because rename cannot cross file systems:
// "pics/a.bmp" gives "pics/.a.bmp.XXXXXX". A name that ends in a slash has no base and is refused.
AtomicFileWriter::AtomicFileWriter(const std::string &fileName) : m_fileName(fileName)
{
    std::string folder;
    std::string base = fileName;
    if (auto slash = fileName.rfind('/'); slash != std::string::npos) {
        folder = fileName.substr(0, slash + 1);
        base = fileName.substr(slash + 1);
    }
    if (base.empty())
        raise(formatError(errtext::kCannotCreateFile, fileName));
    struct stat st;
    if (::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        raiseSystem(formatError(errtext::kCannotCreateFile, fileName), EISDIR);

    m_tempName = folder + "." + base + ".XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy;
    // the final name is read back from it.
    std::vector<char> pattern(m_tempName.begin(), m_tempName.end());
    pattern.push_back('\0');
    m_fd = ::mkstemp(pattern.data());
    if (m_fd < 0) {
        // Saved first, as later calls may change errno.
        const int error = errno;
        m_tempName.clear();
        raiseSystem(formatError(errtext::kCannotCreateFile, fileName), error);
    }
    m_tempName.assign(pattern.data());

    // mkstemp makes the file private; give it the mode a newly created file would get,
    // or the mode of the file it replaces.
    mode_t mode;
    if (::stat(fileName.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
    m_buffer.reserve(kWriteBuffer);
}

// Without a successful commit this removes the temporary file, and bytes still in the buffer are
// dropped. After one, both conditions are false.
AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempName.empty())
        ::unlink(m_tempName.c_str());
}

void AtomicFileWriter::flushBuffer()
{
    if (m_buffer.empty())
        return;
    if (!writeAll(m_fd, m_buffer.data(), m_buffer.size()))
        raiseSystem(errtext::kStreamWrite, errno);
    m_buffer.clear();
}

void AtomicFileWriter::write(const void *data, std::size_t size)
{
    if (m_fd < 0)
        raise(errtext::kStreamWrite);
    auto p = static_cast<const std::uint8_t *>(data);
    // The buffer is flushed before a large block is written directly, which keeps the bytes in
    // call order. With 1,000,000 bytes waiting, another 100,000 would pass 1,048,576, so the old
    // bytes go out and the new ones are buffered.
    if (m_buffer.size() + size > kWriteBuffer) {
        flushBuffer();
        if (size >= kWriteBuffer) {
            if (!writeAll(m_fd, p, size))
                raiseSystem(errtext::kStreamWrite, errno);
            return;
        }
    }
    m_buffer.insert(m_buffer.end(), p, p + size);
}

void AtomicFileWriter::writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes)
{
    if (m_fd < 0)
        raise(errtext::kStreamWrite);
    // Small rows are cheaper through the buffer than as one system call entry each.
    if (rowBytes < 4096) {
        ByteSink::writeRows(rows, count, rowBytes);
        return;
    }
    // Rows bypass the buffer from here on, so bytes written earlier must reach the file first.
    flushBuffer();
    // One writev call accepts at most IOV_MAX entries. With a batch of 1024, 2500 rows go out as
    // 1024, 1024 and 452.
    iovec iov[std::min(IOV_MAX, 1024)];
    const std::size_t batch = sizeof iov / sizeof iov[0];
    for (std::size_t i = 0; i < count; i += batch) {
        const std::size_t n = std::min(batch, count - i);
        for (std::size_t k = 0; k < n; ++k)
            iov[k] = iovec{const_cast<std::uint8_t *>(rows[i + k]), rowBytes};
        if (!writeAllGathered(m_fd, iov, int(n)))
            raiseSystem(errtext::kStreamWrite, errno);
    }
}

void AtomicFileWriter::commit()
{
    if (m_fd < 0)
        raise(errtext::kStreamWrite);
    flushBuffer();
    int fd = m_fd;
    // Cleared before close so that the destructor cannot close the same number again if an error
    // is raised; later writes are refused.
    m_fd = -1;
    // No fsync: the rename makes the replacement whole for every reader, and a sync per
    // save would cost more than writing a large picture. A crash of the machine itself
    // may lose the new file, never the old one half-overwritten.
    if (::close(fd) != 0)
        raiseSystem(errtext::kStreamWrite, errno);
    if (::rename(m_tempName.c_str(), m_fileName.c_str()) != 0)
        raiseSystem(errtext::kStreamWrite, errno);
    // Emptied only after the rename succeeded; until then the destructor still has to delete the
    // temporary file.
    m_tempName.clear();
}

} // namespace tamvid
