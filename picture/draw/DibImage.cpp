#include "picture/draw/DibImage.h"

#include "picture/dib/RunLength.h"
#include "picture/metafile/DibInfo.h"
#include "picture/model/RowDecoder.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace tamvid::metafile {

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

// The colours of the DIB's table: RGB quads (or triples), or indices into the palette.
bool readTable(ByteView infoBytes, const DibInfo &info, std::uint32_t usage, const DibDecodeOptions &options,
               std::vector<QRgb> &table)
{
    RecordView v(infoBytes);
    table.resize(info.colorCount);
    for (std::uint32_t i = 0; i < info.colorCount; ++i) {
        std::size_t at = info.tableOffset + std::size_t(i) * info.entrySize;
        if (usage == kDibPalColors) {
            const PaletteColors &palette = options.palette ? *options.palette : defaultPalette();
            const std::size_t idx = v.u16(at);
            table[i] = idx < palette.size() ? palette[idx] : qRgb(0, 0, 0);
        } else {
            table[i] = qRgb(v.u8(at + 2), v.u8(at + 1), v.u8(at));
        }
    }
    return v.ok();
}

// Run-length data into the image, bottom row first. A code that the bits cut off ends
// the picture, a literal group with it.
void decodeRunLength(const DibInfo &info, ByteView bits, const std::vector<QRgb> &table, QImage &img)
{
    std::uint32_t colours[256];
    for (std::size_t i = 0; i < 256; ++i)
        colours[i] = i < table.size() ? table[i] : qRgb(0, 0, 0);
    const int h = img.height();
    dib::decodeRunLength(bits, img.width(), h, info.header.compression == dib::kBiRle4, colours,
                         dib::CutLiteral::Drop,
                         [&](std::int64_t fileRow) {
                             return reinterpret_cast<QRgb *>(img.scanLine(h - 1 - int(fileRow)));
                         });
}

// Uncompressed rows into the image. Rows the bits do not hold stay black rather than
// refusing the whole picture. The colours come from the one DIB row decoder, with the
// channel scaling the player has always drawn with (the top bits of a wide channel);
// with alpha kept, a 32-bit pixel is taken as it is.
void decodeRows(const DibInfo &info, ByteView bits, const std::vector<QRgb> &table, bool alpha, QImage &img)
{
    const dib::DibHeader &hd = info.header;
    const int w = img.width(), h = img.height();
    const std::size_t stride = dib::rowStride(w, hd.bitCount);
    const std::size_t rows = std::min<std::size_t>(std::size_t(h), bits.size() / stride);
    std::vector<ColorValue> palette(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        palette[i] = colorFromBgrx(table[i]);
    const RowDecoder decoder(PixelLayout{PixelFormat::Custom, hd.bitCount, std::move(palette), info.masks},
                             ChannelScale::TopBits);
    for (std::size_t fr = 0; fr < rows; ++fr) {
        const std::uint8_t *src = bits.data() + fr * stride;
        QRgb *dst = reinterpret_cast<QRgb *>(img.scanLine(hd.topDown ? int(fr) : h - 1 - int(fr)));
        if (alpha) {
            for (int x = 0; x < w; ++x)
                dst[x] = loadLE32(src + 4 * std::size_t(x));
            continue;
        }
        decoder.decode(src, w, dst);
        for (int x = 0; x < w; ++x)
            dst[x] |= 0xFF000000u; // opaque, as qRgb makes it
    }
}

QImage decode(ByteView infoBytes, ByteView bits, std::uint32_t usage, bool bitValues, const DibDecodeOptions &options)
{
    DibInfo info;
    if (!readDibInfo(infoBytes, usage, info))
        return {};
    const dib::DibHeader &hd = info.header;
    if (hd.width <= 0 || hd.height <= 0 || hd.width * hd.height > kMaxDibPixels)
        return {};
    // A picture far larger than its bits could describe (even run-length encoded) is
    // refused before any allocation, so a small record cannot ask for a huge image.
    if (std::uint64_t(hd.width) * std::uint64_t(hd.height) > 256 * std::uint64_t(bits.size()) + 65536)
        return {};
    std::vector<QRgb> table;
    if (!readTable(infoBytes, info, usage, options, table))
        return {};
    if (hd.bitCount == 1 && bitValues) {
        table.resize(2);
        table[0] = qRgb(0, 0, 0);
        table[1] = qRgb(255, 255, 255);
    }
    // Run-length data is defined for bottom-up rows only.
    if (hd.runLength() && hd.topDown)
        return {};

    const bool alpha = options.keepAlpha && hd.bitCount == 32 && !info.masks;
    QImage img(int(hd.width), int(hd.height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return {};
    img.fill(qRgb(0, 0, 0));
    if (hd.runLength())
        decodeRunLength(info, bits, table, img);
    else
        decodeRows(info, bits, table, alpha, img);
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
