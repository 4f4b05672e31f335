/*
 * Gathers written bytes in a buffer and passes them to a road, chosen once from what the name
 * holds, which streams them out, replaces a file or rewrites it in place. write() and writeRows()
 * append at a running position, while placeRows() puts rows at offsets of their own. finish()
 * hands the road the complete new bytes and bars further writing; commit() runs finish() first and
 * then the road's last step.
 */
#include "base/AtomicFileWriter.h"

#include "base/Errors.h"
#include "base/InPlaceRoad.h"
#include "base/ReplaceRoad.h"
#include "base/WriteRoad.h"
#include "base/WriteTarget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <sys/uio.h>
#include <unistd.h>

namespace tamvid {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t(1) << 20;

// A FIFO, a device, or a descriptor of the process: written into as the bytes come.
class StreamRoad : public WriteRoad {
public:
    StreamRoad(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~StreamRoad() override
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    int bytesFd() override { return m_fd; }
    bool streams() const override { return true; }
    void finish(const NewBytes &) override
    {
        if (!m_owned || m_fd < 0)
            return;
        const int fd = m_fd;
        // Cleared before the close, so that the destructor does not close the same number again
        // when writeFailed raises.
        m_fd = -1;
        if (::close(fd) != 0)
            writeFailed(errno);
    }
    void commit(const NewBytes &) override {}

private:
    int m_fd;
    bool m_owned;
};

// The road for what the name holds.
std::unique_ptr<WriteRoad> roadFor(const std::string &fileName)
{
    if (fileName.empty())
        cannotCreate(fileName, ENOENT);
    if (const std::optional<int> fd = descriptorNamed(fileName)) {
        // A descriptor open only for reading is refused here, before any byte is accepted.
        const int flags = ::fcntl(*fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            cannotCreate(fileName, EBADF);
        return std::make_unique<StreamRoad>(*fd, false);
    }
    WriteTarget target = openWriteTarget(fileName);
    if (target.road == WriteRoadKind::Stream)
        return std::make_unique<StreamRoad>(target.file.release(), true);
    if (target.road != WriteRoadKind::InPlace) {
        // When make gives no road, control falls through to the rewrite in place.
        if (std::unique_ptr<ReplaceRoad> road = ReplaceRoad::make(target, fileName))
            return road;
    }
    return std::make_unique<InPlaceRoad>(std::move(target.file), std::move(target.folder), fileName);
}

// Hands the rows to `send` as groups of buffers, as many as one vectored call takes:
// send(iov, index of the group's first row, rows in the group).
template <typename Send>
void inRowGroups(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes, Send send)
{
    iovec iov[std::min(IOV_MAX, 1024)];
    const std::size_t batch = sizeof iov / sizeof iov[0];
    for (std::size_t i = 0; i < count; i += batch) {
        // With a batch of 1024, 2500 rows go out as groups of 1024, 1024 and 452.
        const std::size_t n = std::min(batch, count - i);
        for (std::size_t k = 0; k < n; ++k)
            iov[k] = iovec{const_cast<std::uint8_t *>(rows[i + k]), rowBytes};
        send(iov, i, n);
    }
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const std::string &fileName) : m_fileName(fileName), m_road(roadFor(fileName))
{
    // A road that keeps small files in memory is not asked for a descriptor yet; m_fd stays -1
    // until bytesFd() is first needed.
    if (!m_road->keepsSmallFilesInMemory())
        m_fd = m_road->bytesFd();
    m_buffer.reserve(kWriteBuffer);
}

AtomicFileWriter::AtomicFileWriter(std::unique_ptr<WriteRoad> road) : m_road(std::move(road))
{
    m_fd = m_road->bytesFd();
    m_buffer.reserve(kWriteBuffer);
}

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::intoDescriptor(int fd)
{
    return std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter(std::make_unique<StreamRoad>(fd, false)));
}

// Defined here, where WriteRoad is a complete type. Nothing is flushed: bytes still in the buffer
// are dropped.
AtomicFileWriter::~AtomicFileWriter() = default;

bool AtomicFileWriter::streams() const
{
    return m_road->streams();
}

// A rewrite in place keeps the new bytes in memory while they fit the buffer, and in an
// unnamed file from the moment they do not.
int AtomicFileWriter::bytesFd()
{
    if (m_fd < 0)
        m_fd = m_road->bytesFd();
    return m_fd;
}

NewBytes AtomicFileWriter::newBytes() const
{
    // Without a descriptor the buffer is the whole file, so the result points into m_buffer and
    // holds only while that is unchanged.
    if (m_fd >= 0 && !m_road->streams())
        return NewBytes{m_fd, nullptr, m_written};
    return NewBytes{-1, m_buffer.data(), m_buffer.size()};
}

void AtomicFileWriter::sendToFile(iovec *iov, int count)
{
    const int fd = bytesFd();
    std::size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += iov[i].iov_len;
    if (!writeAllGathered(fd, iov, count))
        writeFailed(errno);
    m_sequential += size;
    // Rows placed earlier may reach farther than the sequential position, so the length never
    // shrinks to it.
    m_written = std::max(m_written, m_sequential);
}

void AtomicFileWriter::placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                                 std::size_t rowBytes)
{
    if (m_finished || streams())
        raiseStreamWrite();
    // Earlier bytes must leave the buffer first: once a descriptor is in use, newBytes() describes
    // the file alone.
    flushBuffer();
    const int fd = bytesFd();
    inRowGroups(rows, count, rowBytes, [&](iovec *iov, std::size_t first, std::size_t n) {
        const std::uint64_t at = offset + std::uint64_t(first) * rowBytes;
        // Compared by subtraction because at plus the group's size could overflow. With offset 100
        // and rows of 5000 bytes, the group starting at row 1024 lands at 5120100.
        if (at > std::uint64_t(std::numeric_limits<off_t>::max()) - std::uint64_t(n) * rowBytes)
            writeFailed(EFBIG);
        if (!writeAllGatheredAt(fd, iov, int(n), at))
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
    if (m_finished)
        raiseStreamWrite();
    auto p = static_cast<const std::uint8_t *>(data);
    // A buffer filled exactly to 1048576 bytes is kept. With 1000000 bytes held and 100000
    // arriving, the held ones are flushed and the new ones buffered; a piece of the full buffer
    // size or more then skips the buffer.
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
    if (m_finished)
        raiseStreamWrite();
    // Small rows are cheaper through the buffer than as one system call entry each.
    if (rowBytes < 4096) {
        ByteSink::writeRows(rows, count, rowBytes);
        return;
    }
    // Keeps the order: bytes buffered by earlier calls belong before these rows.
    flushBuffer();
    inRowGroups(rows, count, rowBytes, [&](iovec *iov, std::size_t, std::size_t n) { sendToFile(iov, int(n)); });
}

void AtomicFileWriter::finish()
{
    if (m_finished)
        return;
    // Skipped only while the whole file still fits in memory; the road then gets the bytes from
    // the buffer.
    if (m_fd >= 0 || !m_road->keepsSmallFilesInMemory())
        flushBuffer();
    m_road->finish(newBytes());
    // Set only after the road succeeds, so a finish() that raised is tried again by the next call.
    m_finished = true;
}

void AtomicFileWriter::commit()
{
    finish();
    m_road->commit(newBytes());
    // The buffer may be what newBytes() points at, so it is released only after the road has
    // committed.
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}

} // namespace tamvid
