/*
 * Keeps one stretch of the file in memory: load answers from it and calls fill only for a position
 * outside it.
 */
#include "base/FileWindow.h"

#include "base/Interrupted.h"

#include <algorithm>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace tamvid {

// At least one byte, since a zero-length pread returns 0, which fill takes for a failure.
FileWindow::FileWindow(int fd, std::uint64_t size, std::size_t bufferBytes)
    : m_fd(fd), m_size(size), m_buffer(std::max<std::size_t>(bufferBytes, 1))
{
}

std::uint64_t FileWindow::findFF(std::uint64_t pos)
{
    while (pos < m_size && load(pos)) {
        const std::uint8_t *from = m_buffer.data() + (pos - m_base);
        const std::size_t left = std::size_t(m_base + m_length - pos);
        if (const void *ff = std::memchr(from, 0xFF, left))
            return pos + std::uint64_t(static_cast<const std::uint8_t *>(ff) - from);
        pos += left;
    }
    return m_size;
}

bool FileWindow::fill(std::uint64_t pos)
{
    if (m_failed || pos >= m_size)
        return false;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(m_buffer.size(), m_size - pos));
    const ssize_t n = retryInterrupted([&] { return ::pread(m_fd, m_buffer.data(), want, off_t(pos)); });
    // Zero means the file ends before m_size. The failure lasts: later fills return at once.
    if (n <= 0) {
        m_failed = true;
        return false;
    }
    m_base = pos;
    // A short read only makes the window shorter; the next load past it reads on.
    m_length = std::size_t(n);
    return true;
}

} // namespace tamvid
