#include "BmpCodec.h"

#include "Errors.h"
#include "Limits.h"
#include "TBitmap.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tamvid {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER (OS/2 1.x)
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV2HeaderSize = 52;    // the first header that holds the colour masks
constexpr std::uint32_t kOs2V2HeaderSize = 64; // BITMAPINFOHEADER2 (OS/2 2.x)

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;

[[noreturn]] void notValid()
{
    raise(errtext::kBitmapNotValid);
}

[[noreturn]] void readError()
{
    raise(errtext::kStreamRead);
}

struct InfoHeader {
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always >= 0; topDown says the order
    bool topDown = false;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
    std::optional<ColorMasks> masks;
    bool core() const { return size == kCoreHeaderSize; }
};

// Reads the info header that starts at offset 14, leaving the reader behind it.
InfoHeader readInfoHeader(ByteReader &in)
{
    InfoHeader h;
    if (!in.u32(h.size))
        readError();
    if (h.size == kCoreHeaderSize) {
        std::uint16_t width, height;
        if (!in.u16(width) || !in.u16(height) || !in.u16(h.planes) || !in.u16(h.bitCount))
            readError();
        // The core header's sizes are unsigned: its rows are always bottom row first.
        h.width = width;
        h.height = height;
        return h;
    }
    // 16 to 39 bytes would be the short OS/2 2.x header, which the platform never read.
    if (h.size < kInfoHeaderSize)
        notValid();
    const std::size_t start = in.position() - 4;
    if (!in.has(std::size_t(h.size) - 4))
        readError();
    std::int32_t width, height;
    in.i32(width);
    in.i32(height);
    in.u16(h.planes);
    in.u16(h.bitCount);
    in.u32(h.compression);
    in.u32(h.imageSize);
    in.i32(h.xPelsPerMeter);
    in.i32(h.yPelsPerMeter);
    in.u32(h.colorsUsed);
    in.u32(h.colorsImportant);
    h.width = width;
    h.height = height;
    if (height < 0) {
        h.topDown = true;
        h.height = -std::int64_t(height);
    }
    // From the V2 header on, the red, green and blue masks follow the first 40 bytes;
    // they count only for bit-field data (the OS/2 2.x header has other fields there
    // and is refused with bit fields below).
    if (h.compression == kBiBitfields && h.size >= kV2HeaderSize && h.size != kOs2V2HeaderSize) {
        ColorMasks m;
        in.u32(m.red);
        in.u32(m.green);
        in.u32(m.blue);
        h.masks = m;
    }
    in.seek(start + h.size);
    return h;
}

void validate(const InfoHeader &h)
{
    if (h.planes != 1)
        notValid();
    switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: notValid();
    }
    switch (h.compression) {
    case kBiRgb: break;
    case kBiRle8:
        if (h.bitCount != 8)
            notValid();
        break;
    case kBiRle4:
        if (h.bitCount != 4)
            notValid();
        break;
    case kBiBitfields:
        // In the OS/2 2.x header the value 3 means Huffman 1D coding.
        if ((h.bitCount != 16 && h.bitCount != 32) || h.size == kOs2V2HeaderSize)
            notValid();
        break;
    default:
        // JPEG, PNG, alpha bit fields (Windows CE), OS/2 RLE24 and whatever else.
        notValid();
    }
    if (h.width < 0)
        notValid();
    // Run-length data is defined only for bottom-up rows; the platform refused it.
    if (h.topDown && (h.compression == kBiRle8 || h.compression == kBiRle4))
        notValid();
}

PixelFormat formatFor(const InfoHeader &h, int &customBits)
{
    customBits = 32;
    if (h.compression == kBiRle8 || h.compression == kBiRle4)
        return PixelFormat::Device;
    switch (h.bitCount) {
    case 1: return PixelFormat::Bit1;
    case 4: return PixelFormat::Bit4;
    case 8: return PixelFormat::Bit8;
    case 24: return PixelFormat::Bit24;
    case 16:
        if (!h.masks || *h.masks == kMasks555)
            return PixelFormat::Bit15;
        if (*h.masks == kMasks565)
            return PixelFormat::Bit16;
        customBits = 16;
        return PixelFormat::Custom;
    default:
        return h.masks ? PixelFormat::Custom : PixelFormat::Bit32;
    }
}

std::size_t fileRowStride(std::int64_t width, int bits)
{
    return ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4;
}

// Rows in the file, bottom row first unless topDown, straight into the storage, which
// has the same row layout. Rows the file does not hold stay zero.
void copyRows(TBitmap &bmp, ByteView pixels, const InfoHeader &h)
{
    const std::size_t stride = fileRowStride(h.width, h.bitCount);
    const std::size_t rowBytes = std::min(stride, bmp.stride());
    const int rows = bmp.height();
    bmp.beginWrite();
    for (int i = 0; i < rows; ++i) {
        const std::size_t at = std::size_t(i) * stride;
        if (at >= pixels.size())
            break;
        const int y = h.topDown ? i : rows - 1 - i;
        std::memcpy(bmp.mutableScanLine(y), pixels.data() + at, std::min(rowBytes, pixels.size() - at));
    }
}

// Run-length data of 8 (fourBits false) or 4 bits per pixel into a 32-bit bitmap.
// Every write is checked against the row and the bitmap: runs and literal groups that
// cross the right edge are cut there, deltas may move anywhere, and the data may end at
// any byte. Pixels no code reaches stay zero (black).
void decodeRle(TBitmap &bmp, ByteView in, const std::uint32_t (&lut)[256], bool fourBits)
{
    const std::int64_t width = bmp.width();
    const std::int64_t height = bmp.height();
    bmp.beginWrite();
    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;
    auto row = [&]() {
        return reinterpret_cast<std::uint32_t *>(bmp.mutableScanLine(int(height - 1 - y)));
    };
    while (y < height && in.size() - pos >= 2) {
        const std::uint8_t count = in[pos];
        const std::uint8_t value = in[pos + 1];
        pos += 2;
        if (count > 0) {
            // A run of count pixels: one index, or two alternating ones for 4 bits.
            const std::int64_t n = std::min<std::int64_t>(count, width - x);
            if (n > 0) {
                std::uint32_t *out = row() + x;
                if (!fourBits) {
                    std::fill(out, out + n, lut[value]);
                } else {
                    const std::uint32_t pair[2] = {lut[value >> 4], lut[value & 0x0F]};
                    for (std::int64_t i = 0; i < n; ++i)
                        out[i] = pair[i & 1];
                }
            }
            x = std::min(x + count, width);
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta: right and up (the file's rows run bottom to top)
            if (in.size() - pos < 2)
                return;
            x = std::min<std::int64_t>(x + in[pos], width);
            y += in[pos + 1];
            pos += 2;
            break;
        default: {
            // value literal indices, their bytes padded to a 16-bit boundary.
            const std::size_t bytes = fourBits ? (std::size_t(value) + 1) / 2 : value;
            const std::size_t avail = std::min(bytes, in.size() - pos);
            const std::uint8_t *src = in.data() + pos;
            const std::int64_t n = std::min<std::int64_t>(value, width - x);
            if (n > 0) {
                std::uint32_t *out = row() + x;
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::size_t b = fourBits ? std::size_t(i) / 2 : std::size_t(i);
                    if (b >= avail)
                        break;
                    const std::uint8_t index = !fourBits ? src[b] : (i & 1) ? (src[b] & 0x0F) : (src[b] >> 4);
                    out[i] = lut[index];
                }
            }
            x = std::min<std::int64_t>(x + value, width);
            pos += std::min(bytes + (bytes & 1), in.size() - pos);
            break;
        }
        }
    }
}

} // namespace

TBitmap readBmp(ByteView bytes)
{
    if (bytes.empty())
        return TBitmap();
    ByteReader in(bytes);
    ByteView fileHeader;
    if (!in.take(kFileHeaderSize, fileHeader))
        readError();
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        notValid();
    // The file size field (offset 2) is not used: writers get it wrong too often
    // (some OS/2 documents even define it as the size of the headers).
    const std::uint32_t pixelOffset = loadLE32(fileHeader.data() + 10);

    InfoHeader h = readInfoHeader(in);
    validate(h);

    if (h.compression == kBiBitfields && !h.masks) {
        ColorMasks m;
        if (!in.u32(m.red) || !in.u32(m.green) || !in.u32(m.blue))
            readError();
        h.masks = m;
    }

    // Colour table. Its declared length (every index for 1, 4 and 8 bits when the
    // header gives none) is believed only as far as the pixel data offset allows: OS/2
    // files carry shorter tables than their header implies, and a wild count should not
    // push the pixels off the end of the file. The offset itself is believed when it
    // points between the table's start and the file's end; otherwise the pixels follow
    // the declared table.
    const std::size_t tableStart = in.position();
    const std::uint64_t entrySize = h.core() ? 3 : 4;
    const std::uint64_t indexCount = h.bitCount <= 8 ? (std::uint64_t(1) << h.bitCount) : 0;
    std::uint64_t declared = (!h.core() && h.colorsUsed != 0) ? h.colorsUsed : indexCount;
    const bool offsetBelievable = pixelOffset >= tableStart && pixelOffset <= bytes.size();
    if (offsetBelievable)
        declared = std::min<std::uint64_t>(declared, (pixelOffset - tableStart) / entrySize);
    const std::uint64_t kept = std::min<std::uint64_t>(declared, indexCount ? indexCount : 256);
    std::vector<ColorValue> palette;
    palette.reserve(std::size_t(kept));
    for (std::uint64_t i = 0; i < kept; ++i) {
        ByteView e;
        if (!in.take(std::size_t(entrySize), e))
            readError();
        palette.push_back(makeColor(e[2], e[1], e[0]));
    }
    const std::uint64_t pixelStart = offsetBelievable ? pixelOffset : tableStart + declared * entrySize;
    const ByteView pixels = pixelStart < bytes.size() ? bytes.subspan(std::size_t(pixelStart)) : ByteView();

    int customBits = 32;
    const PixelFormat format = formatFor(h, customBits);
    const bool rle = format == PixelFormat::Device;
    // A few bytes may not claim gigabytes, however short the pixel data may be.
    if (!limits::pictureWorthFile(h.width, h.height, bytes.size()))
        notValid();
    // create() checks the size against the storage ceiling before it allocates, and
    // the side limit there keeps every size below in int range.
    TBitmap bmp = TBitmap::create(format, int(std::min<std::int64_t>(h.width, INT32_MAX)),
                                  int(std::min<std::int64_t>(h.height, INT32_MAX)), palette, h.masks, customBits,
                                  errtext::kBitmapNotValid);

    if (!bmp.empty()) {
        if (rle) {
            std::uint32_t lut[256];
            for (std::size_t i = 0; i < 256; ++i)
                lut[i] = i < palette.size() ? bgrxFromColor(palette[i]) : 0;
            decodeRle(bmp, pixels, lut, h.compression == kBiRle4);
        } else {
            copyRows(bmp, pixels, h);
        }
    }

    BitmapFileValues values;
    values.os2Core = h.core();
    values.topDown = h.topDown;
    values.xPelsPerMeter = h.xPelsPerMeter;
    values.yPelsPerMeter = h.yPelsPerMeter;
    if (!rle)
        values.unchanged = BitmapFileValues::Unchanged{h.imageSize, h.colorsUsed, h.colorsImportant};
    bmp.setFileValues(values);
    if (rle)
        bmp.setRleFileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return bmp;
}

} // namespace tamvid
