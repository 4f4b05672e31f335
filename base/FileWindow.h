#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamvid {

// A file read forward through a buffer with pread, for the walks that count a file's
// picture data by its structure (picturebytes::countJpegScans): unlike a mapping, whose
// pages count in the process's memory once touched (a whole huge page for each on a
// tmpfs that uses them), it holds one buffer whatever the file's size. The descriptor
// stays the caller's.
class FileWindow {
public:
    FileWindow(int fd, std::uint64_t size, std::size_t bufferBytes = std::size_t(256) << 10);

    std::uint64_t size() const { return m_size; }

    // Byte pos, which must be inside the file; false when it cannot be read.
    bool byteAt(std::uint64_t pos, std::uint8_t &value)
    {
        if (!load(pos))
            return false;
        value = m_buffer[std::size_t(pos - m_base)];
        return true;
    }

    // The offset of the first 0xFF at pos or after it; size() when there is none (or the
    // rest cannot be read: failed() then says so).
    std::uint64_t findFF(std::uint64_t pos);

    bool failed() const { return m_failed; }

private:
    bool load(std::uint64_t pos)
    {
        return (pos >= m_base && pos - m_base < m_length) || fill(pos);
    }
    bool fill(std::uint64_t pos);

    int m_fd;
    std::uint64_t m_size;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_base = 0;
    std::size_t m_length = 0;
    bool m_failed = false;
};

} // namespace tamvid
