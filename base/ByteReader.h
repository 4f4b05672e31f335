#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamvid {

using ByteView = std::span<const std::uint8_t>;

// A bounded little-endian reader over untrusted bytes. Every read checks that the bytes
// are there first; a short read returns false and leaves the position unchanged, so the
// caller decides which error text it means.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : m_bytes(bytes) {}

    std::size_t position() const { return m_pos; }
    std::size_t size() const { return m_bytes.size(); }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    bool has(std::size_t n) const { return remaining() >= n; }
    ByteView bytes() const { return m_bytes; }

    bool seek(std::size_t pos)
    {
        if (pos > m_bytes.size())
            return false;
        m_pos = pos;
        return true;
    }
    bool skip(std::size_t n)
    {
        if (!has(n))
            return false;
        m_pos += n;
        return true;
    }

    bool u8(std::uint8_t &out)
    {
        if (!has(1))
            return false;
        out = m_bytes[m_pos++];
        return true;
    }
    bool u16(std::uint16_t &out)
    {
        if (!has(2))
            return false;
        out = std::uint16_t(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool i16(std::int16_t &out)
    {
        std::uint16_t v;
        if (!u16(v))
            return false;
        out = std::int16_t(v);
        return true;
    }
    bool u32(std::uint32_t &out)
    {
        if (!has(4))
            return false;
        out = std::uint32_t(m_bytes[m_pos]) | (std::uint32_t(m_bytes[m_pos + 1]) << 8)
            | (std::uint32_t(m_bytes[m_pos + 2]) << 16) | (std::uint32_t(m_bytes[m_pos + 3]) << 24);
        m_pos += 4;
        return true;
    }
    bool i32(std::int32_t &out)
    {
        std::uint32_t v;
        if (!u32(v))
            return false;
        out = std::int32_t(v);
        return true;
    }
    // A view of the next n bytes, consumed.
    bool take(std::size_t n, ByteView &out)
    {
        if (!has(n))
            return false;
        out = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return true;
    }

private:
    ByteView m_bytes;
    std::size_t m_pos = 0;
};

inline std::uint16_t loadLE16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLE32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}
// Big-endian loads, for the formats that store their numbers most significant byte
// first (PNG, JPEG, ISO base media files, TIFF of Motorola order). Like the loads above,
// they read what the caller has already checked to be there.
inline std::uint16_t loadBE16(const std::uint8_t *p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint32_t loadBE32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
inline std::uint64_t loadBE64(const std::uint8_t *p)
{
    return (std::uint64_t(loadBE32(p)) << 32) | loadBE32(p + 4);
}
inline void storeLE16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void storeLE32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

} // namespace tamvid
