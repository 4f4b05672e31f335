#include "Dib.h"

#include <algorithm>
#include <vector>

namespace tamvid::metafile {

namespace {
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;
constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40;

struct DibInfo {
    std::int64_t width = 0, height = 0;
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t headerSize = 0;
    std::uint32_t colorCount = 0;
    int entrySize = 4;
    std::uint32_t masks[3] = {0, 0, 0};
    bool hasMasks = false;
    std::size_t tableOffset = 0;
};

bool readInfo(ByteView dib, std::uint32_t usage, DibInfo &info)
{
    RecordView v(dib);
    info.headerSize = v.u32(0);
    if (!v.ok())
        return false;
    if (info.headerSize == kCoreHeaderSize) {
        info.width = v.u16(4);
        info.height = v.u16(6);
        info.bitCount = v.u16(10);
        info.entrySize = usage == kDibPalColors ? 2 : 3;
    } else if (info.headerSize >= kInfoHeaderSize && info.headerSize <= 124) {
        info.width = v.i32(4);
        std::int32_t h = v.i32(8);
        info.topDown = h < 0;
        info.height = h < 0 ? -std::int64_t(h) : h;
        info.bitCount = v.u16(14);
        info.compression = v.u32(16);
        info.colorCount = v.u32(32);
        info.entrySize = usage == kDibPalColors ? 2 : 4;
    } else {
        return false;
    }
    if (!v.ok())
        return false;
    switch (info.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    if (info.bitCount <= 8) {
        std::uint32_t full = 1u << info.bitCount;
        if (info.colorCount == 0 || info.colorCount > full)
            info.colorCount = full;
    } else if (info.headerSize == kCoreHeaderSize) {
        info.colorCount = 0;
    } else if (info.colorCount > 256) {
        // A table beside true-colour pixels is only a hint for palette devices.
        return false;
    }
    info.tableOffset = info.headerSize;
    if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
        if (info.bitCount != 16 && info.bitCount != 32)
            return false;
        info.hasMasks = true;
        std::size_t at = info.headerSize;
        if (info.headerSize == kInfoHeaderSize) {
            // Masks follow a 40-byte header; longer headers carry them inside.
            info.tableOffset += info.compression == kBiAlphaBitfields ? 16 : 12;
        } else {
            at = 40;
        }
        for (int i = 0; i < 3; ++i)
            info.masks[i] = v.u32(at + 4 * i);
        if (!v.ok())
            return false;
    } else if (info.compression == kBiRle8 && info.bitCount != 8) {
        return false;
    } else if (info.compression == kBiRle4 && info.bitCount != 4) {
        return false;
    } else if (info.compression != kBiRgb && info.compression != kBiRle8 && info.compression != kBiRle4) {
        return false;
    }
    return true;
}

struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    int decode(std::uint32_t p) const
    {
        if (!bits)
            return 0;
        std::uint32_t v = (p & mask) >> shift;
        if (bits >= 8)
            return int(v >> (bits - 8));
        // Scale up so that the largest value gives 255.
        return int((v * 255u + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
    }
};
} // namespace

std::optional<std::size_t> dibHeaderAndTableSize(ByteView dib, std::uint32_t usage)
{
    DibInfo info;
    if (!readInfo(dib, usage, info))
        return std::nullopt;
    std::size_t size = info.tableOffset + std::size_t(info.colorCount) * info.entrySize;
    if (size > dib.size())
        return std::nullopt;
    return size;
}

QImage decodeDib(ByteView infoBytes, ByteView bits, std::uint32_t usage)
{
    DibInfo info;
    if (!readInfo(infoBytes, usage, info))
        return {};
    if (info.width <= 0 || info.height <= 0 || info.width * info.height > kMaxDibPixels)
        return {};
    // A picture far larger than its bits could describe (even run-length encoded) is
    // refused before any allocation, so a small record cannot ask for a huge image.
    if (std::uint64_t(info.width) * std::uint64_t(info.height) > 256 * std::uint64_t(bits.size()) + 65536)
        return {};
    RecordView v(infoBytes);
    std::vector<QRgb> table(info.colorCount);
    for (std::uint32_t i = 0; i < info.colorCount; ++i) {
        std::size_t at = info.tableOffset + std::size_t(i) * info.entrySize;
        if (usage == kDibPalColors) {
            // Without the logical palette an index can only be shown as a grey ramp.
            int idx = v.u16(at) & 0xFF;
            table[i] = qRgb(idx, idx, idx);
        } else {
            table[i] = qRgb(v.u8(at + 2), v.u8(at + 1), v.u8(at));
        }
    }
    if (!v.ok())
        return {};
    if (info.bitCount == 1 && info.colorCount == 2 && usage == kDibPalColors) {
        table[0] = qRgb(0, 0, 0);
        table[1] = qRgb(255, 255, 255);
    }

    const int w = int(info.width), h = int(info.height);
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return {};
    img.fill(qRgb(0, 0, 0));
    auto rowOf = [&](std::int64_t fileRow) {
        int y = info.topDown ? int(fileRow) : h - 1 - int(fileRow);
        return reinterpret_cast<QRgb *>(img.scanLine(y));
    };
    auto lookup = [&](unsigned idx) { return idx < table.size() ? table[idx] : qRgb(0, 0, 0); };

    if (info.compression == kBiRle8 || info.compression == kBiRle4) {
        if (info.topDown)
            return {};
        const bool four = info.compression == kBiRle4;
        std::size_t p = 0;
        std::int64_t x = 0, row = 0;
        auto put = [&](unsigned idx) {
            if (row < h && x < w)
                rowOf(row)[x] = lookup(idx);
            ++x;
        };
        while (p + 1 < bits.size() && row < h) {
            std::uint8_t count = bits[p], value = bits[p + 1];
            p += 2;
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
                continue;
            }
            if (value == 0) {
                x = 0;
                ++row;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                if (p + 1 >= bits.size())
                    break;
                x += bits[p];
                row += bits[p + 1];
                p += 2;
            } else {
                std::size_t n = value;
                std::size_t bytes = four ? (n + 1) / 2 : n;
                if (bytes > bits.size() - p)
                    break;
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint8_t b = bits[p + (four ? i / 2 : i)];
                    put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
                }
                p += (bytes + 1) & ~std::size_t(1);
            }
        }
        return img;
    }

    const std::size_t stride = ((std::size_t(w) * info.bitCount + 31) / 32) * 4;
    // Rows the bits do not hold stay black rather than refusing the whole picture.
    const std::size_t rows = std::min<std::size_t>(std::size_t(h), bits.size() / stride);
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (info.bitCount == 32)
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (info.hasMasks)
        std::copy(info.masks, info.masks + 3, masks);
    Channel r(masks[0]), g(masks[1]), b(masks[2]);
    for (std::size_t fr = 0; fr < rows; ++fr) {
        const std::uint8_t *src = bits.data() + fr * stride;
        QRgb *dst = rowOf(std::int64_t(fr));
        for (int x = 0; x < w; ++x) {
            switch (info.bitCount) {
            case 1: dst[x] = lookup((src[x >> 3] >> (7 - (x & 7))) & 1); break;
            case 4: dst[x] = lookup((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)); break;
            case 8: dst[x] = lookup(src[x]); break;
            case 16: {
                std::uint32_t px = loadLE16(src + 2 * x);
                dst[x] = qRgb(r.decode(px), g.decode(px), b.decode(px));
                break;
            }
            case 24: dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
            default: {
                std::uint32_t px = loadLE32(src + 4 * std::size_t(x));
                dst[x] = qRgb(r.decode(px), g.decode(px), b.decode(px));
                break;
            }
            }
        }
    }
    return img;
}

} // namespace tamvid::metafile
