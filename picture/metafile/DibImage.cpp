/*
 * Turns a DIB, given as separate header bytes and pixel bytes, into a QImage. Both entry points go
 * through decode, which takes the layout from readDibInfo, builds the colour table, and then
 * either follows run-length codes or walks rows of fixed length. Pixels the data leaves out and
 * indices beyond a table come out black, while an unusable header, an excessive size or a colour
 * table that runs out of bytes gives a null image.
 */
#include "picture/metafile/Dib.h"

#include "picture/metafile/DibInfo.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace tamvid::metafile {

namespace {
// Extracts one colour channel by its mask and scales it to 0..255. Mask 0x03E0 gives shift 5 and 5
// bits, so a stored 16 becomes (16 * 255 + 15) / 31 = 132.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t m) : mask(m)
    {
        // A zero mask has no set bit for the next loop to stop at; bits stays 0 and decode then
        // answers 0.
        if (!m)
            return;
        while (!((m >> shift) & 1))
            ++shift;
        // The bound is tested first because shifting a 32-bit value by 32 is undefined, and a mask
        // that reaches the top bit would get there.
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
            ++bits;
    }
    int decode(std::uint32_t p) const
    {
        if (!bits)
            return 0;
        std::uint32_t v = (p & mask) >> shift;
        // Wide channels keep their top 8 bits: a 10-bit 1023 gives 1023 >> 2 = 255.
        if (bits >= 8)
            return int(v >> (bits - 8));
        // Scale up so that the largest value gives 255.
        return int((v * 255u + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
    }
};
} // namespace

const PaletteColors &defaultPalette()
{
    static const PaletteColors colours = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),   qRgb(0, 0, 128),
        qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192), qRgb(192, 220, 192), qRgb(166, 202, 240),
        qRgb(255, 251, 240), qRgb(160, 160, 164), qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),
        qRgb(255, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255),
    };
    return colours;
}

namespace {
QImage decode(ByteView infoBytes, ByteView bits, std::uint32_t usage, bool bitValues, const DibDecodeOptions &options)
{
    DibInfo info;
    if (!readDibInfo(infoBytes, usage, info))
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
            const PaletteColors &palette = options.palette ? *options.palette : defaultPalette();
            // With palette colours each entry is a 16-bit index, not a colour; one beyond the
            // palette becomes black.
            const std::size_t idx = v.u16(at);
            table[i] = idx < palette.size() ? palette[idx] : qRgb(0, 0, 0);
        } else {
            table[i] = qRgb(v.u8(at + 2), v.u8(at + 1), v.u8(at));
        }
    }
    // One check covers every read of the loop: a table reaching past the info bytes refuses the
    // picture.
    if (!v.ok())
        return {};
    // Here the bits themselves are wanted, 0 as black and 1 as white, whatever colours the table
    // holds. The resize also covers a header that declares fewer than two.
    if (info.bitCount == 1 && bitValues) {
        table.resize(2);
        table[0] = qRgb(0, 0, 0);
        table[1] = qRgb(255, 255, 255);
    }

    const int w = int(info.width), h = int(info.height);
    const bool alpha = options.keepAlpha && info.bitCount == 32 && !info.hasMasks;
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return {};
    // QImage leaves new pixels uninitialised; skipped run-length pixels and missing rows rely on
    // this fill.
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
        // x advances even past the right edge, so an overlong run is clipped instead of wrapping
        // into the next row.
        auto put = [&](unsigned idx) {
            if (row < h && x < w)
                rowOf(row)[x] = lookup(idx);
            ++x;
        };
        while (p + 1 < bits.size() && row < h) {
            std::uint8_t count = bits[p], value = bits[p + 1];
            p += 2;
            if (count > 0) {
                // A 4-bit run alternates the halves of its byte, high one first: count 5 with
                // value 0x12 gives 1, 2, 1, 2, 1.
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
                // A jump right and on by whole rows; the pixels passed over keep the black fill.
                x += bits[p];
                row += bits[p + 1];
                p += 2;
            } else {
                std::size_t n = value;
                std::size_t bytes = four ? (n + 1) / 2 : n;
                // p is at most bits.size() here, so the subtraction cannot wrap.
                if (bytes > bits.size() - p)
                    break;
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint8_t b = bits[p + (four ? i / 2 : i)];
                    put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
                }
                // Literal pixels are padded to an even byte count: five 4-bit pixels fill 3 bytes,
                // and p moves by 4.
                p += (bytes + 1) & ~std::size_t(1);
            }
        }
        return img;
    }

    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, which gives a stride of 32.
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
                dst[x] = alpha ? px : qRgb(r.decode(px), g.decode(px), b.decode(px));
                break;
            }
            }
        }
    }
    return img;
}

} // namespace

QImage decodeDib(ByteView infoBytes, ByteView bits, std::uint32_t usage, const DibDecodeOptions &options)
{
    return decode(infoBytes, bits, usage, false, options);
}

QImage decodeDibBitValues(ByteView infoBytes, ByteView bits, std::uint32_t usage, const PaletteColors *palette)
{
    DibDecodeOptions options;
    options.palette = palette;
    return decode(infoBytes, bits, usage, true, options);
}

} // namespace tamvid::metafile
