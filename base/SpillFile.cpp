/*
 * Gathers output in a temporary file through positioned writes, then reads it back in order.
 * write() appends at its own position while placeRows() writes at given offsets, and both raise
 * m_size, the length that copyInto() hands on.
 */
#include "base/SpillFile.h"

#include "base/Errors.h"
#include "base/Interrupted.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace tamvid {
namespace {

// The folder of temporary files: $TMPDIR, or /tmp.
std::string temporaryFolder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// Writes size bytes at offset, however the system splits the work.
void writeAllAt(int fd, const std::uint8_t *data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = retryInterrupted([&] { return ::pwrite(fd, data, size, off_t(offset)); });
        // A write of zero bytes sets no errno, so it is reported as a full disk rather than
        // retried forever.
        if (n <= 0)
            raiseStreamWrite(n < 0 ? errno : ENOSPC);
        data += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
}

} // namespace

int openTemporaryFile()
{
    const std::string folder = temporaryFolder();
    // A failure here for whatever reason leads to the named file below, whose errno is the one the
    // caller sees.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = folder + "/tamvid-XXXXXX";
    // mkostemp replaces the X's inside name, so the unlink below removes the file actually made.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

SpillFile::SpillFile() : m_fd(openTemporaryFile())
{
    if (m_fd < 0)
        raiseStreamWrite(errno);
}

SpillFile::~SpillFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SpillFile::write(const void *data, std::size_t size)
{
    writeAllAt(m_fd, static_cast<const std::uint8_t *>(data), size, m_written);
    m_written += size;
    m_size = std::max(m_size, m_written);
}

void SpillFile::placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                          std::size_t rowBytes)
{
    // Rows are packed without gaps: three rows of 10 bytes at offset 100 go to 100, 110 and 120,
    // and the size becomes at least 130. m_written stays put, so a later write() goes on from
    // where the last one ended.
    for (std::size_t i = 0; i < count; ++i)
        writeAllAt(m_fd, rows[i], rowBytes, offset + std::uint64_t(i) * rowBytes);
    m_size = std::max(m_size, offset + std::uint64_t(count) * rowBytes);
}

void SpillFile::copyInto(ByteSink &sink) const
{
    std::vector<std::uint8_t> block(std::size_t(1) << 20);
    for (std::uint64_t at = 0; at < m_size;) {
        // The last block is cut to what remains, so no read asks for bytes past m_size.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(block.size(), m_size - at));
        const ssize_t n = retryInterrupted([&] { return ::pread(m_fd, block.data(), want, off_t(at)); });
        // Reading nothing before m_size means the file is shorter than recorded, hence EIO.
        if (n <= 0)
            raiseStreamWrite(n < 0 ? errno : EIO);
        sink.write(block.data(), std::size_t(n));
        at += std::uint64_t(n);
    }
}

} // namespace tamvid
