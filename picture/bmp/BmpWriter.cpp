#include "picture/bmp/BmpCodec.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace tamvid {

namespace {

// In which order the rows are asked of a source, and where the file's rows begin.
struct RowsAsked {
    bool topFirst = false; // top row first, whatever the file's order
    std::uint64_t rowsOffset = 0;
};

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMasksSize = 12;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
// The core header stores width and height in 16 bits.
constexpr int kCoreMaxSide = 0xFFFF;

// A size field that cannot hold the value gets 0, which readers take as "not given";
// only files of 4 GiB and more come near it.
std::uint32_t sizeField(std::uint64_t value)
{
    return value <= std::numeric_limits<std::uint32_t>::max() ? std::uint32_t(value) : 0;
}

// Whether a stored colours-used value of the original file describes a table of count
// entries: 0 stands for every index of a 1, 4 or 8-bit bitmap.
bool describesTable(std::uint32_t colorsUsed, std::size_t count, int bits)
{
    if (colorsUsed == count)
        return true;
    return colorsUsed == 0 && bits <= 8 && count == (std::size_t(1) << bits);
}

// Rows in the file's order, handed to the sink in batches of about 8 MiB (the storage
// runs top row first, so a bottom-up file gathers them in reverse).
void writeRows(const TBitmap &bmp, ByteSink &sink, std::size_t rowBytes, bool topDown, const RowProgress &progress,
               const BmpRowSource &source, const RowsAsked &asked)
{
    const int rows = bmp.height();
    const int batch = int(std::clamp<std::size_t>((std::size_t(8) << 20) / std::max<std::size_t>(rowBytes, 1), 1, 1024));
    std::vector<const std::uint8_t *> pointers(static_cast<std::size_t>(std::min(batch, rows)));
    std::vector<int> ys(pointers.size());
    // Rows asked for top row first go into a bottom-up file where it keeps them: each
    // batch is a run of the file's rows in reverse.
    const bool placed = asked.topFirst && !topDown;
    for (int i = 0; i < rows; i += batch) {
        const int n = std::min(batch, rows - i);
        for (int k = 0; k < n; ++k)
            ys[std::size_t(k)] = topDown || asked.topFirst ? i + k : rows - 1 - (i + k);
        if (source) {
            source(ys.data(), n, pointers.data());
        } else {
            for (int k = 0; k < n; ++k)
                pointers[std::size_t(k)] = bmp.scanLine(ys[std::size_t(k)]);
        }
        if (placed) {
            std::reverse(pointers.begin(), pointers.begin() + n);
            sink.placeRows(asked.rowsOffset + std::uint64_t(rows - i - n) * rowBytes, pointers.data(), std::size_t(n),
                           rowBytes);
        } else {
            sink.writeRows(pointers.data(), std::size_t(n), rowBytes);
        }
        if (progress)
            progress(i + n, rows);
    }
}

// The OS/2 form: core header and, for 1, 4 and 8 bits, a full table of RGB triples
// (the core header has no colours-used field, so readers expect every index).
void writeCore(const TBitmap &bmp, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source,
               bool topFirst)
{
    const int bits = bmp.bitsPerPixel();
    const std::size_t tableEntries = bits <= 8 ? (std::size_t(1) << bits) : 0;
    const std::uint64_t offset = kFileHeaderSize + kCoreHeaderSize + 3 * tableEntries;
    const std::uint64_t imageBytes = std::uint64_t(bmp.stride()) * std::uint64_t(bmp.height());

    std::vector<std::uint8_t> head(std::size_t(offset), 0);
    std::uint8_t *p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    storeLE32(p + 2, sizeField(offset + imageBytes));
    storeLE32(p + 10, std::uint32_t(offset));
    storeLE32(p + 14, kCoreHeaderSize);
    storeLE16(p + 18, std::uint16_t(bmp.width()));
    storeLE16(p + 20, std::uint16_t(bmp.height()));
    storeLE16(p + 22, 1);
    storeLE16(p + 24, std::uint16_t(bits));
    const auto &palette = bmp.palette();
    for (std::size_t i = 0; i < tableEntries && i < palette.size(); ++i) {
        std::uint8_t *e = p + 26 + 3 * i;
        e[0] = std::uint8_t(blueOf(palette[i]));
        e[1] = std::uint8_t(greenOf(palette[i]));
        e[2] = std::uint8_t(redOf(palette[i]));
    }
    sink.write(head.data(), head.size());
    writeRows(bmp, sink, bmp.stride(), /*topDown=*/false, progress, source, RowsAsked{topFirst, offset});
}

// The Windows form: 40-byte info header, colour masks for bit-field layouts, then the
// palette as colour table whatever the bit depth.
void writeInfo(const TBitmap &bmp, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source,
               bool topFirst)
{
    const int bits = bmp.bitsPerPixel();
    std::optional<ColorMasks> masks;
    if (bits == 16 || bits == 32) {
        masks = bmp.masks();
        if (!masks && bmp.pixelFormat() == PixelFormat::Bit16)
            masks = kMasks565;
    }
    const BitmapFileValues &values = bmp.fileValues();
    const auto &palette = bmp.palette();
    const std::size_t tableEntries = std::min<std::size_t>(palette.size(), 256);
    const std::uint32_t offset =
        kFileHeaderSize + kInfoHeaderSize + (masks ? kMasksSize : 0) + 4 * std::uint32_t(tableEntries);
    const std::uint64_t imageBytes = std::uint64_t(bmp.stride()) * std::uint64_t(bmp.height());

    std::uint32_t imageSize = sizeField(imageBytes);
    std::uint32_t colorsUsed = std::uint32_t(tableEntries);
    std::uint32_t colorsImportant = 0;
    if (values.unchanged) {
        imageSize = values.unchanged->imageSize;
        colorsImportant = values.unchanged->colorsImportant;
        // A value the table no longer matches (a count cut to 256 or by the pixel
        // offset) would send readers into the pixels.
        if (describesTable(values.unchanged->colorsUsed, tableEntries, bits))
            colorsUsed = values.unchanged->colorsUsed;
    }

    std::vector<std::uint8_t> head(offset, 0);
    std::uint8_t *p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    storeLE32(p + 2, sizeField(offset + imageBytes));
    storeLE32(p + 10, offset);
    storeLE32(p + 14, kInfoHeaderSize);
    storeLE32(p + 18, std::uint32_t(bmp.width()));
    storeLE32(p + 22, std::uint32_t(values.topDown ? -bmp.height() : bmp.height()));
    storeLE16(p + 26, 1);
    storeLE16(p + 28, std::uint16_t(bits));
    storeLE32(p + 30, masks ? kBiBitfields : kBiRgb);
    storeLE32(p + 34, imageSize);
    storeLE32(p + 38, std::uint32_t(values.xPelsPerMeter));
    storeLE32(p + 42, std::uint32_t(values.yPelsPerMeter));
    storeLE32(p + 46, colorsUsed);
    storeLE32(p + 50, colorsImportant);
    std::uint8_t *q = p + kFileHeaderSize + kInfoHeaderSize;
    if (masks) {
        storeLE32(q, masks->red);
        storeLE32(q + 4, masks->green);
        storeLE32(q + 8, masks->blue);
        q += kMasksSize;
    }
    for (std::size_t i = 0; i < tableEntries; ++i, q += 4) {
        q[0] = std::uint8_t(blueOf(palette[i]));
        q[1] = std::uint8_t(greenOf(palette[i]));
        q[2] = std::uint8_t(redOf(palette[i]));
    }
    sink.write(head.data(), head.size());
    writeRows(bmp, sink, bmp.stride(), values.topDown, progress, source, RowsAsked{topFirst, offset});
}

} // namespace

void writeBmp(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress)
{
    writeBmp(bitmap, sink, progress, {});
}

namespace {

void writeBmpFile(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source,
                  bool topFirst)
{
    if (bitmap.empty())
        return;
    if (const auto *rle = source ? nullptr : bitmap.rleFileBytes()) {
        sink.write(rle->data(), rle->size());
        return;
    }
    // Storage rows already have the file's layout (device and 32-bit pixels are blue,
    // green, red, x; the fourth byte goes out as stored), so rows go out as they are.
    const bool coreFits = bitmap.width() <= kCoreMaxSide && bitmap.height() <= kCoreMaxSide;
    if (bitmap.fileValues().os2Core && !bitmap.masks() && coreFits)
        writeCore(bitmap, sink, progress, source, topFirst);
    else
        writeInfo(bitmap, sink, progress, source, topFirst);
}

} // namespace

void writeBmp(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source)
{
    writeBmpFile(bitmap, sink, progress, source, /*topFirst=*/false);
}

void writeBmpTopFirst(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source)
{
    if (!sink.placesRows() && !bitmap.fileValues().topDown && bitmap.height() > 1)
        raiseStreamWrite();
    writeBmpFile(bitmap, sink, progress, source, /*topFirst=*/true);
}

} // namespace tamvid
