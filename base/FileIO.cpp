/*
 * Moves bytes between descriptors, memory and sinks, coping with calls that transfer less than
 * asked. Reading a named file goes through openForReading and then readAll, which reads a regular
 * file in one sized block and hands a pipe or device to readRest, whose block grows as bytes
 * arrive. The gathered writes share skipTransferred to resume after a partial write. ByteSink
 * supplies row and integer output on top of write(), and MemorySink keeps a position for write()
 * apart from the length that placed rows may have given its bytes.
 */
#include "base/FileIO.h"

#include "base/Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <climits>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tamvid {

namespace {

// Closes the descriptor when the scope ends, also when a raise leaves it; release() hands the
// descriptor on to the caller instead.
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

    int fd() const { return m_fd; }
    void release() { m_fd = -1; }

private:
    int m_fd;
};

} // namespace

// The caller's iovec entries are used up on the way: a partly written one has its base and length
// changed, so the array cannot be used again for the same data.
bool writeAllGathered(int fd, iovec *iov, int count)
{
    while (count > 0) {
        const ssize_t n = retryInterrupted([&] { return ::writev(fd, iov, count); });
        if (n < 0)
            return false;
        skipTransferred(iov, count, std::size_t(n));
    }
    return true;
}

bool writeAllGatheredAt(int fd, iovec *iov, int count, std::uint64_t offset)
{
    while (count > 0) {
        const ssize_t n = retryInterrupted([&] { return ::pwritev(fd, iov, count, off_t(offset)); });
        if (n < 0)
            return false;
        // No progress without an error would repeat the same call forever, and errno holds no
        // reason for it, so one is set here.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        offset += std::uint64_t(n);
        skipTransferred(iov, count, std::size_t(n));
    }
    return true;
}

void skipTransferred(iovec *&iov, int &count, std::size_t done)
{
    // With buffers of 10 and 20 bytes and 15 done, the first is dropped and the second starts 5
    // bytes in with 15 left. Because of >=, empty buffers at the front go too, even when done is
    // 0.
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

int openForReading(const std::string &fileName, struct stat &status)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseCannotOpenFile(fileName, errno);
    FdCloser closer(fd);
    if (::fstat(fd, &status) != 0)
        raiseCannotOpenFile(fileName, errno);
    // Opening a folder read-only succeeds and only a later read would fail, so it is refused here
    // with the reason spelled out.
    if (S_ISDIR(status.st_mode))
        raiseCannotOpenFile(fileName, EISDIR);
    closer.release();
    return fd;
}

FileBytes readWholeFile(const std::string &fileName)
{
    struct stat st;
    FdCloser closer(openForReading(fileName, st));
    return readAll(closer.fd());
}

FileBytes readAll(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        raise(errtext::kStreamRead);
    FileBytes result;
    if (S_ISREG(st.st_mode)) {
        // The size is fixed at this moment: bytes appended to the file later are not read.
        auto size = std::size_t(st.st_size);
        if (!result.buffer().allocate(size))
            raise(errtext::kStreamRead);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = retryInterrupted([&] { return ::read(fd, result.buffer().data() + done, size - done); });
            if (n < 0)
                raiseSystem(errtext::kStreamRead, errno);
            if (n == 0)
                break; // the file shrank while we read it: keep what is there
            done += std::size_t(n);
        }
        // The buffer's size is what callers see as the file's length, so a short read needs a
        // block of exactly the bytes read. This also happens when the descriptor is not at the
        // start: at position 40 of a 100-byte file, 60 bytes remain.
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
    return readRest(fd, ByteView());
}

FileBytes readRest(int fd, ByteView start, const StreamBound &bound)
{
    // The bytes are read where they stay: a block reserving address space (1 GiB, no
    // memory until written) grows in place a MiB at a time, on huge pages; only a stream
    // beyond its reservation moves, once per doubling. Growing a vector instead cost a
    // page fault per 4 KiB and a copy per doubling: five times the time for 72 MB.
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    FileBytes result;
    LargeBuffer &block = result.buffer();
    std::size_t used = 0;
    std::size_t reserve = std::size_t(1) << 30;
    // Leaves at least kChunk bytes free after the used ones. The block may move, so a pointer into
    // it does not outlive this call.
    auto makeRoom = [&] {
        if (used > SIZE_MAX - kChunk)
            throw std::bad_alloc();
        const std::size_t wanted = used + kChunk;
        if (block.size() >= wanted || block.grow(wanted))
            return;
        LargeBuffer larger;
        // The first call wants 1 MiB and reserves 1 GiB. A stream that has filled that wants 1 GiB
        // + 1 MiB and reserves twice as much, 2 GiB + 2 MiB; the comparison with SIZE_MAX / 2
        // keeps the doubling from wrapping.
        std::size_t r = std::max(reserve, wanted > SIZE_MAX / 2 ? wanted : 2 * wanted);
        while (!larger.allocate(wanted, r)) {
            // The halving stops at the size needed now; when even that is refused, there is
            // nothing smaller to try.
            if (r == wanted)
                throw std::bad_alloc();
            r = std::max(wanted, r / 2); // the system refuses the reservation: a smaller one
        }
        if (used)
            std::memcpy(larger.data(), block.data(), used);
        block = std::move(larger);
        reserve = r > SIZE_MAX / 2 ? r : 2 * r;
    };
    while (used < start.size()) {
        makeRoom();
        const std::size_t n = std::min(start.size() - used, block.size() - used);
        std::memcpy(block.data() + used, start.data() + used, n);
        used += n;
    }
    for (;;) {
        std::size_t wanted = SIZE_MAX;
        if (bound) {
            // Asked before each read, since the bytes that have just arrived may change the
            // answer, for instance once a header is complete.
            const std::uint64_t limit = bound(ByteView(block.data(), used));
            if (used >= limit)
                break;
            // With 100 bytes used and a limit of 130, the read asks for at most 30, so the bytes
            // after them stay in the pipe.
            wanted = std::size_t(std::min<std::uint64_t>(limit - used, SIZE_MAX));
        }
        if (block.size() == used)
            makeRoom();
        const ssize_t n =
            retryInterrupted([&] { return ::read(fd, block.data() + used, std::min(block.size() - used, wanted)); });
        if (n < 0)
            raiseSystem(errtext::kStreamRead, errno);
        if (n == 0)
            break;
        used += std::size_t(n);
    }
    block.shrink(used); // the bytes after them were never written
    return result;
}

void ByteSink::writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes)
{
    for (std::size_t i = 0; i < count; ++i)
        write(rows[i], rowBytes);
}

void ByteSink::placeRows(std::uint64_t, const std::uint8_t *const *, std::size_t, std::size_t)
{
    raiseStreamWrite();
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
    // At the end of the bytes, insert appends without zeroing the space first. Otherwise placed
    // rows reach beyond the writing position: with 50 bytes there and 10 written, writing 4
    // replaces bytes 10 to 13 and keeps the rest.
    if (m_written == bytes.size()) {
        bytes.insert(bytes.end(), p, p + size);
    } else {
        if (bytes.size() < m_written + size)
            bytes.resize(m_written + size);
        std::copy(p, p + size, bytes.begin() + std::ptrdiff_t(m_written));
    }
    m_written += size;
}

void MemorySink::placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                           std::size_t rowBytes)
{
    const std::uint64_t end = offset + std::uint64_t(count) * rowBytes;
    // Checked while still 64 bits wide, before the end is narrowed to size_t for the resize.
    if (end > bytes.max_size())
        raiseStreamWrite();
    // A gap before the offset is filled with zeros until something is written there. Two rows of
    // 10 bytes at offset 100 make the output 120 long, while m_written stays where it was.
    if (bytes.size() < end)
        bytes.resize(std::size_t(end));
    for (std::size_t i = 0; i < count; ++i)
        std::copy(rows[i], rows[i] + rowBytes, bytes.begin() + std::ptrdiff_t(offset + i * rowBytes));
}

} // namespace tamvid
