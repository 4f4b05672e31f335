#pragma once

// The PNG file read forward for its image data: the file through a buffer of positioned
// reads (Input), and the IDAT chunks' zlib stream inflated (ImageStream). Used by the
// row reader (PngRows.cpp) only.

#include "picture/model/RowSource.h"

#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamvid::png {

constexpr std::uint32_t pngChunkType(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
           | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

constexpr std::uint32_t kIHDR = pngChunkType("IHDR");
constexpr std::uint32_t kPLTE = pngChunkType("PLTE");
constexpr std::uint32_t kIDAT = pngChunkType("IDAT");
constexpr std::uint32_t kIEND = pngChunkType("IEND");
constexpr std::uint32_t kTRNS = pngChunkType("tRNS");

// The CRC-32 of a chunk's bytes, continued from crc.
std::uint32_t crcOf(std::uint32_t crc, const std::uint8_t *p, std::size_t n);

// A chunk type libpng accepts: four ASCII letters.
bool lettersOnly(const std::uint8_t *p);

// The file read forward through a buffer, by positioned reads of the reader's own
// descriptor, so that whoever else holds the file's descriptor keeps its offset.
class Input {
public:
    // Reads from `offset` on; closes the descriptor at the end when it `owns` it.
    Input(int fd, std::size_t capacity, std::uint64_t offset = 0, bool owns = true)
        : m_fd(fd), m_owns(owns), m_offset(offset), m_buffer(capacity)
    {
    }
    ~Input()
    {
        if (m_owns)
            ::close(m_fd);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    int descriptor() const { return m_fd; }
    const std::uint8_t *data() const { return m_buffer.data() + m_begin; }
    std::size_t available() const { return m_end - m_begin; }
    void consume(std::size_t n) { m_begin += n; }
    // The file offset of data().
    std::uint64_t position() const { return m_offset - available(); }

    // At least n (at most the capacity) bytes available; false where the file ends first.
    bool want(std::size_t n)
    {
        if (available() >= n)
            return true;
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, available());
            m_end -= m_begin;
            m_begin = 0;
        }
        while (m_end < n) {
            if (!fill())
                return false;
        }
        return true;
    }

    // More bytes after those available (the buffer refilled when it is empty); false at
    // the end of the file.
    bool more()
    {
        if (available() > 0)
            return true;
        m_begin = m_end = 0;
        return fill();
    }

private:
    bool fill()
    {
        if (m_end == m_buffer.size())
            return false;
        for (;;) {
            const ssize_t got = ::pread(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, off_t(m_offset));
            if (got > 0) {
                m_end += std::size_t(got);
                m_offset += std::uint64_t(got);
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    int m_fd;
    bool m_owns;
    std::uint64_t m_offset; // of the next byte read into the buffer
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// The image data read forward: its IDAT chunks in turn, the zlib stream they carry
// inflated by zlib. An interlaced file's passes are read by several at once, each a
// copy of the one that read the file up to the pass (copyHere).
struct ImageStream {
    ImageStream(int fd, std::size_t capacity, std::uint64_t offset, bool ownsFd) : in(fd, capacity, offset, ownsFd) {}
    ~ImageStream()
    {
        if (zlibReady)
            inflateEnd(&z);
    }
    ImageStream(const ImageStream &) = delete;
    ImageStream &operator=(const ImageStream &) = delete;

    bool readChunkHeader(std::uint32_t &length, std::uint32_t &type);
    bool checkCrc(std::uint32_t crc);
    void nextIdat();
    void inflateRows(std::uint8_t *to, std::size_t bytes);
    void readStreamBytes(std::uint8_t *to, std::size_t n);
    // A second reader of the same descriptor that goes on from here as this one would:
    // its own input buffer of `capacity` bytes from this one's position, its own copy of
    // the inflater's state. It leaves the chunks' checks to this one, which reads the
    // same bytes.
    std::unique_ptr<ImageStream> copyHere(std::size_t capacity);

    Input in;
    z_stream z{};
    bool zlibReady = false;
    bool streamEnded = false;
    bool checksChunks = true;
    std::uint64_t idatLimit = 0;
    std::uint32_t idatLeft = 0; // data bytes of the current IDAT not yet consumed
    std::uint32_t crc = 0;      // the current IDAT's check so far
};

} // namespace tamvid::png
