#pragma once

// Small helpers that build bitmap files byte by byte for the bitmap reader and writer
// tests, and read fields back out of written files.

#include "picture/bmp/BmpCodec.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tamvid::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void append(Bytes &b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
}

inline std::uint32_t get16(const Bytes &b, std::size_t at)
{
    return std::uint32_t(b.at(at)) | (std::uint32_t(b.at(at + 1)) << 8);
}
inline std::uint32_t get32(const Bytes &b, std::size_t at)
{
    return get16(b, at) | (get16(b, at + 2) << 16);
}

// The fields of a 40-byte info header.
struct Info {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
    std::uint32_t headerSize = 40; // larger sizes pad the header with zeros
};

// File header + info header + `between` (masks, colour table, gap) + pixels. The pixel
// offset is where the pixels start unless given.
inline Bytes makeBmp(const Info &info, const Bytes &between, const Bytes &pixels, long offset = -1)
{
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    const std::size_t headers = 14 + info.headerSize + between.size();
    put32(b, std::uint32_t(headers + pixels.size()));
    put32(b, 0); // reserved
    put32(b, offset >= 0 ? std::uint32_t(offset) : std::uint32_t(headers));
    put32(b, info.headerSize);
    put32(b, std::uint32_t(info.width));
    put32(b, std::uint32_t(info.height));
    put16(b, info.planes);
    put16(b, info.bits);
    put32(b, info.compression);
    put32(b, info.imageSize);
    put32(b, std::uint32_t(info.xPelsPerMeter));
    put32(b, std::uint32_t(info.yPelsPerMeter));
    put32(b, info.colorsUsed);
    put32(b, info.colorsImportant);
    b.resize(14 + info.headerSize, 0);
    append(b, between);
    append(b, pixels);
    return b;
}

// A colour table of 4-byte entries (blue, green, red, 0).
inline Bytes table(std::initializer_list<ColorValue> colors)
{
    Bytes b;
    for (ColorValue c : colors) {
        b.push_back(std::uint8_t(blueOf(c)));
        b.push_back(std::uint8_t(greenOf(c)));
        b.push_back(std::uint8_t(redOf(c)));
        b.push_back(0);
    }
    return b;
}

inline Bytes writeToBytes(const TBitmap &bmp)
{
    MemorySink sink;
    writeBmp(bmp, sink);
    return sink.bytes;
}

inline TBitmap readBytes(const Bytes &bytes)
{
    return readBmp(ByteView(bytes.data(), bytes.size()));
}

// The error text readBmp raises, or "" when it reads the file.
inline std::string readError(const Bytes &bytes)
{
    try {
        readBytes(bytes);
    } catch (const PictureError &e) {
        return e.what();
    }
    return "";
}

// A W x H picture whose every pixel differs from its neighbours in all three channels.
inline ColorValue gradientColor(int x, int y)
{
    return makeColor(x * 5 + y, 255 - y * 7, (x * 3 + y * 11) & 0xFF);
}

} // namespace tamvid::test
