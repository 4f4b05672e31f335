/*
 * Keeps a bitmap's pixels and attributes in a Data block that copies share until one of them is
 * changed. The bitmap also caches the pixel address, stride, size and two flags from that block,
 * so whatever replaces or alters the block must call refreshCache afterwards. prepareForWrite
 * gives a bitmap a block of its own before its pixels change. Resizing builds a complete new block
 * and then swaps it in, while convertTo32 rewrites the block in place when nobody else holds it
 * and there is room. Whole rows are read through RowDecoder, single pixels through slowPixel and
 * slowSetPixel.
 */
#include "picture/model/TBitmap.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Limits.h"


#include <algorithm>
#include <bit>
#include <cstring>

namespace tamvid {

struct TBitmap::Data {
    int width = 0; // as last set; the storage is empty when either is 0
    int height = 0;
    PixelFormat format = PixelFormat::Device;
    int bitsPerPixel = 32;
    std::optional<ColorMasks> masks;
    std::vector<ColorValue> palette;
    LargeBuffer pixels;
    std::size_t stride = 0;
    BitmapFileValues fileValues;
    // Held as const, so clones share the bytes instead of copying them. They describe the pixels
    // as they were when set, so a write, a resize or a conversion to 32 bits drops them.
    std::shared_ptr<const std::vector<std::uint8_t>> rleFile;

    bool hasPixels() const { return width > 0 && height > 0; }
};

namespace {

int storageBits(PixelFormat format, int customBits)
{
    switch (format) {
    case PixelFormat::Device: return 32;
    case PixelFormat::Bit1: return 1;
    case PixelFormat::Bit4: return 4;
    case PixelFormat::Bit8: return 8;
    case PixelFormat::Bit15:
    case PixelFormat::Bit16: return 16;
    case PixelFormat::Bit24: return 24;
    case PixelFormat::Bit32: return 32;
    // A custom layout is stored in 16 or 32 bits; any other count asked for becomes 32.
    case PixelFormat::Custom: return customBits == 16 ? 16 : 32;
    }
    return 32;
}

std::size_t rowStride(int width, int bits)
{
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 4 words or 16
    // bytes. The product is formed in size_t so that wide rows do not overflow an int.
    return ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4;
}

ColorMasks effectiveMasks(const TBitmap &bmp)
{
    return tamvid::effectiveMasks(bmp.pixelFormat(), bmp.bitsPerPixel(), bmp.masks());
}

// Finds the entry with the smallest squared distance in red, green and blue. The limit is the
// number of indices the depth can store, so the result fits the pixel. On a tie the lower index
// wins, and an empty palette gives 0. For grey 100 between black and white the distances are 30000
// and 72075, so black is taken.
std::uint8_t nearestPaletteIndex(const std::vector<ColorValue> &palette, ColorValue c, std::size_t limit)
{
    std::size_t count = std::min(palette.size(), limit);
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < count; ++i) {
        long dr = redOf(palette[i]) - redOf(c);
        long dg = greenOf(palette[i]) - greenOf(c);
        long db = blueOf(palette[i]) - blueOf(c);
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return std::uint8_t(best);
}

[[noreturn]] void raiseAllocation(const char *errorText)
{
    raise(errorText ? errorText : errtext::kOutOfResources);
}

// Copies the pixels into a new block of just the size in use, without the reserve create asks for.
// A failed allocation raises before the caller replaces its own block, which therefore stays as it
// was.
std::shared_ptr<TBitmap::Data> cloneData(const TBitmap::Data &src)
{
    auto copy = std::make_shared<TBitmap::Data>();
    copy->width = src.width;
    copy->height = src.height;
    copy->format = src.format;
    copy->bitsPerPixel = src.bitsPerPixel;
    copy->masks = src.masks;
    copy->palette = src.palette;
    copy->stride = src.stride;
    copy->fileValues = src.fileValues;
    copy->rleFile = src.rleFile;
    if (src.pixels.size()) {
        if (!copy->pixels.allocate(src.pixels.size()))
            raiseAllocation(nullptr);
        std::memcpy(copy->pixels.data(), src.pixels.data(), src.pixels.size());
    }
    return copy;
}
} // namespace

TBitmap::TBitmap() : m_data(std::make_shared<Data>())
{
    refreshCache();
}

TBitmap::TBitmap(const TBitmap &other) : TGraphic(other), m_data(other.m_data)
{
    // The source may have been the sole owner with its flag set. Were it left set, a write through
    // the source would also change this copy.
    other.m_writable = false;
    refreshCache();
    m_writable = false;
}

TBitmap &TBitmap::operator=(const TBitmap &other)
{
    if (this != &other) {
        m_data = other.m_data;
        other.m_writable = false;
        refreshCache();
        m_writable = false;
    }
    return *this;
}

TBitmap::TBitmap(TBitmap &&other) noexcept
    : TGraphic(other)
    , m_data(std::move(other.m_data))
    , m_bits(other.m_bits)
    , m_stride(other.m_stride)
    , m_pixelWidth(other.m_pixelWidth)
    , m_pixelHeight(other.m_pixelHeight)
    , m_fast32(other.m_fast32)
    , m_writable(other.m_writable)
{
    // The other methods use m_data without a null check, so the moved-from bitmap gets an empty
    // block and remains usable as a bitmap of size 0 by 0.
    other.m_data = std::make_shared<Data>();
    other.refreshCache();
}

TBitmap &TBitmap::operator=(TBitmap &&other) noexcept
{
    if (this != &other) {
        m_data = std::move(other.m_data);
        m_bits = other.m_bits;
        m_stride = other.m_stride;
        m_pixelWidth = other.m_pixelWidth;
        m_pixelHeight = other.m_pixelHeight;
        m_fast32 = other.m_fast32;
        m_writable = other.m_writable;
        other.m_data = std::make_shared<Data>();
        other.refreshCache();
    }
    return *this;
}

TBitmap::~TBitmap() = default;

// Must run after each change to the block that affects its address, size, layout, ownership or
// file values.
void TBitmap::refreshCache()
{
    Data &d = *m_data;
    bool pixels = d.hasPixels() && d.pixels.data();
    m_bits = pixels ? d.pixels.data() : nullptr;
    m_stride = d.stride;
    // Without pixels the cached size is 0 by 0, even if only one of the set dimensions is 0;
    // width() and height() still give the values as set.
    m_pixelWidth = pixels ? d.width : 0;
    m_pixelHeight = pixels ? d.height : 0;
    // Set when a stored word is simply blue, green, red and a spare byte, so rows can be copied as
    // words.
    m_fast32 = d.bitsPerPixel == 32 && !d.masks;
    // Sole ownership is not enough: bytes or header values that hold only for unchanged pixels
    // must first be dropped by prepareForWrite.
    m_writable = m_data.use_count() == 1 && !d.rleFile && !d.fileValues.unchanged;
}

void TBitmap::prepareForWrite()
{
    // The clone comes before the resets, or the other holders of the block would lose their values
    // too. The cache is refreshed last because the clone lives at another address.
    if (m_data.use_count() > 1)
        m_data = cloneData(*m_data);
    m_data->rleFile.reset();
    m_data->fileValues.unchanged.reset();
    refreshCache();
}

TBitmap TBitmap::create(PixelFormat format, int width, int height, std::vector<ColorValue> palette,
                        std::optional<ColorMasks> masks, int customBitsPerPixel, const char *errorText)
{
    // Checked before any size is multiplied out or memory is asked for.
    if (!limits::bitmapSizeAllowed(width, height))
        raiseAllocation(errorText);
    TBitmap bmp;
    auto data = std::make_shared<Data>();
    data->width = width;
    data->height = height;
    data->format = format;
    data->bitsPerPixel = storageBits(format, customBitsPerPixel);
    data->masks = masks;
    // The masks are stored outright, so masks() reports 5-6-5 for this format instead of nothing.
    if (format == PixelFormat::Bit16 && !data->masks)
        data->masks = kMasks565;
    data->palette = std::move(palette);
    if (data->palette.size() > 256)
        data->palette.resize(256);
    data->stride = rowStride(width, data->bitsPerPixel);
    // Address space (no memory) for the 32-bit rows that convertTo32 may widen these
    // into in place.
    const std::size_t reserve = data->bitsPerPixel < 32 ? rowStride(width, 32) * std::size_t(height) : 0;
    // A bitmap with a zero dimension is valid and gets no storage. For 1000 by 1000 pixels of 24
    // bits, 3,000,000 bytes are allocated and 4,000,000 are reserved.
    if (data->hasPixels() && !data->pixels.allocate(data->stride * std::size_t(height), reserve))
        raiseAllocation(errorText);
    bmp.m_data = std::move(data);
    bmp.refreshCache();
    return bmp;
}

int TBitmap::width() const { return m_data->width; }
int TBitmap::height() const { return m_data->height; }
PixelFormat TBitmap::pixelFormat() const { return m_data->format; }
int TBitmap::bitsPerPixel() const { return m_data->bitsPerPixel; }
const std::vector<ColorValue> &TBitmap::palette() const { return m_data->palette; }
const std::optional<ColorMasks> &TBitmap::masks() const { return m_data->masks; }
PixelLayout TBitmap::pixelLayout() const
{
    return PixelLayout{m_data->format, m_data->bitsPerPixel, m_data->palette, m_data->masks};
}
const BitmapFileValues &TBitmap::fileValues() const { return m_data->fileValues; }

void TBitmap::setFileValues(const BitmapFileValues &values)
{
    // Clones directly instead of calling prepareForWrite, which would clear the unchanged values
    // and the run-length bytes.
    if (m_data.use_count() > 1)
        m_data = cloneData(*m_data);
    m_data->fileValues = values;
    refreshCache();
}

const std::vector<std::uint8_t> *TBitmap::rleFileBytes() const
{
    return m_data->rleFile.get();
}

void TBitmap::setRleFileBytes(std::vector<std::uint8_t> bytes)
{
    if (m_data.use_count() > 1)
        m_data = cloneData(*m_data);
    m_data->rleFile = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // While the bytes are held, refreshCache leaves m_writable false.
    refreshCache();
}

void TBitmap::setPalette(std::vector<ColorValue> palette)
{
    if (palette.size() > 256)
        palette.resize(256);
    beginWrite();
    // The stored indices are not remapped: pixels take the colours now at their index, and an
    // index beyond the new palette reads as black.
    m_data->palette = std::move(palette);
}

std::unique_ptr<TGraphic> TBitmap::clone() const
{
    // Shares the storage, so a clone costs no pixel memory until one of the two is written.
    return std::make_unique<TBitmap>(*this);
}

// Reads one pixel of any layout with the same scaling that RowDecoder uses by default. There is no
// range check: x and y must lie inside the bitmap.
ColorValue TBitmap::slowPixel(int x, int y) const
{
    const Data &d = *m_data;
    const std::uint8_t *row = m_bits + std::size_t(y) * m_stride;
    switch (d.bitsPerPixel) {
    case 1:
    case 4:
    case 8: {
        unsigned index;
        if (d.bitsPerPixel == 8)
            index = row[x];
        else if (d.bitsPerPixel == 4)
            index = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        else
            index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        return index < d.palette.size() ? d.palette[index] : 0;
    }
    case 16: {
        ColorMasks m = effectiveMasks(*this);
        std::uint32_t p = std::uint32_t(row[2 * x]) | (std::uint32_t(row[2 * x + 1]) << 8);
        return makeColor(ColorChannel(m.red).decode(p), ColorChannel(m.green).decode(p), ColorChannel(m.blue).decode(p));
    }
    case 24: {
        const std::uint8_t *p = row + 3 * std::size_t(x);
        return makeColor(p[2], p[1], p[0]);
    }
    default: {
        std::uint32_t p = reinterpret_cast<const std::uint32_t *>(row)[x];
        if (!d.masks)
            return colorFromBgrx(p);
        const ColorMasks &m = *d.masks;
        return makeColor(ColorChannel(m.red).decode(p), ColorChannel(m.green).decode(p), ColorChannel(m.blue).decode(p));
    }
    }
}

// Stores the closest colour the layout can hold. The caller must have made the storage its own and
// checked x and y, since the bytes are changed where they are.
void TBitmap::slowSetPixel(int x, int y, ColorValue c)
{
    Data &d = *m_data;
    std::uint8_t *row = m_bits + std::size_t(y) * m_stride;
    switch (d.bitsPerPixel) {
    case 1:
    case 4:
    case 8: {
        std::size_t limit = std::size_t(1) << d.bitsPerPixel;
        std::uint8_t index = nearestPaletteIndex(d.palette, c, limit);
        if (d.bitsPerPixel == 8) {
            row[x] = index;
        } else if (d.bitsPerPixel == 4) {
            std::uint8_t &b = row[x >> 1];
            // Two pixels share the byte, so the other one's half is kept. For x = 3 that is byte
            // 1, with the new index in the low half.
            b = (x & 1) ? std::uint8_t((b & 0xF0) | index) : std::uint8_t((b & 0x0F) | (index << 4));
        } else {
            std::uint8_t bit = std::uint8_t(0x80 >> (x & 7));
            row[x >> 3] = index ? std::uint8_t(row[x >> 3] | bit) : std::uint8_t(row[x >> 3] & ~bit);
        }
        return;
    }
    case 16: {
        ColorMasks m = effectiveMasks(*this);
        // Rounding can change the colour once but not again: red 200 in five bits is stored as 24,
        // which reads as 197, and writing 197 stores 24 again.
        std::uint32_t p = ColorChannel(m.red).encode(redOf(c)) | ColorChannel(m.green).encode(greenOf(c))
            | ColorChannel(m.blue).encode(blueOf(c));
        row[2 * x] = std::uint8_t(p);
        row[2 * x + 1] = std::uint8_t(p >> 8);
        return;
    }
    case 24: {
        std::uint8_t *p = row + 3 * std::size_t(x);
        p[0] = std::uint8_t(blueOf(c));
        p[1] = std::uint8_t(greenOf(c));
        p[2] = std::uint8_t(redOf(c));
        return;
    }
    default: {
        std::uint32_t p;
        if (!d.masks) {
            p = bgrxFromColor(c);
        } else {
            const ColorMasks &m = *d.masks;
            p = ColorChannel(m.red).encode(redOf(c)) | ColorChannel(m.green).encode(greenOf(c))
                | ColorChannel(m.blue).encode(blueOf(c));
        }
        reinterpret_cast<std::uint32_t *>(row)[x] = p;
        return;
    }
    }
}

void TBitmap::readRowBgrx(int y, std::uint32_t *out) const
{
    // Builds the decoder's tables for this one row; a loop over many rows does better with one
    // RowDecoder of its own, as convertTo32 does.
    RowDecoder(pixelLayout()).decode(scanLine(y), m_pixelWidth, out);
}

// Makes the new bitmap completely before replacing this one, so an error leaves the old pixels in
// place. Copies that share the old block keep it.
void TBitmap::resize(int width, int height)
{
    Data &old = *m_data;
    if (width == old.width && height == old.height)
        return;
    if (!limits::bitmapSizeAllowed(width, height))
        raise(errtext::kOutOfResources);
    auto data = std::make_shared<Data>();
    data->width = width;
    data->height = height;
    data->format = old.format;
    data->bitsPerPixel = old.bitsPerPixel;
    data->masks = old.masks;
    data->palette = old.palette;
    data->stride = rowStride(width, data->bitsPerPixel);
    data->fileValues = old.fileValues;
    // These values hold only while the picture is unchanged. The run-length bytes are not carried
    // over either.
    data->fileValues.unchanged.reset();
    if (data->hasPixels()) {
        if (!data->pixels.allocate(data->stride * std::size_t(height)))
            raise(errtext::kOutOfResources);
    }
    TBitmap result;
    result.m_data = std::move(data);
    result.refreshCache();
    if (!result.empty()) {
        // White everywhere first, then the common area from the old pixels.
        int commonW = std::min(width, m_pixelWidth);
        int commonH = std::min(height, m_pixelHeight);
        if (result.m_fast32) {
            for (int y = 0; y < height; ++y) {
                auto *row = reinterpret_cast<std::uint32_t *>(result.m_bits + std::size_t(y) * result.m_stride);
                // Rows within the common height turn white only to the right of the old pixels;
                // rows below it turn white from column 0. From 4 by 4 to 6 by 3, each row keeps 4
                // pixels and gains 2 white ones.
                int from = y < commonH ? commonW : 0;
                std::fill(row + from, row + width, bgrxFromColor(kWhite));
                if (y < commonH && commonW > 0)
                    std::memcpy(row, m_bits + std::size_t(y) * m_stride, std::size_t(commonW) * 4);
            }
        } else {
            // White goes through slowSetPixel as well, so an indexed bitmap gets the palette entry
            // nearest to white.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    result.slowSetPixel(x, y, (x < commonW && y < commonH) ? pixel(x, y) : kWhite);
        }
    }
    *this = std::move(result);
}

void TBitmap::setWidth(int width)
{
    resize(std::max(width, 0), m_data->height);
}

void TBitmap::setHeight(int height)
{
    resize(m_data->width, std::max(height, 0));
}

void TBitmap::setSize(int width, int height)
{
    resize(std::max(width, 0), std::max(height, 0));
}

// Ends with unmasked 32-bit rows by one of three ways: clearing the fourth bytes in place,
// widening in place, or decoding into a new block. In each the palette stays, and of the file
// values only the OS/2 mark survives.
void TBitmap::convertTo32()
{
    const Data &old = *m_data;
    if (old.format == PixelFormat::Bit32 && !old.masks)
        return;
    // The device format already stores 32-bit blue, green, red, x rows: a bitmap that
    // holds its storage alone converts in place, so that converting a poster-sized
    // rendering does not need its memory twice.
    if (old.format == PixelFormat::Device && !old.masks && m_data.use_count() == 1) {
        Data &d = *m_data;
        for (int y = 0; y < m_pixelHeight; ++y) {
            auto *row = reinterpret_cast<std::uint32_t *>(m_bits + std::size_t(y) * m_stride);
            for (int x = 0; x < m_pixelWidth; ++x)
                row[x] &= 0x00FFFFFF;
        }
        const bool os2Core = d.fileValues.os2Core;
        d.format = PixelFormat::Bit32;
        d.fileValues = BitmapFileValues{};
        d.fileValues.os2Core = os2Core;
        d.rleFile.reset();
        refreshCache();
        return;
    }
    // A bitmap that holds its storage alone, with room reserved behind it (create()
    // reserves it for large bitmaps of fewer bits), widens in place, bottom row first:
    // each row is decoded before a wider row can overwrite it, and every row below it
    // is already done. The converted picture then needs no second block of memory.
    if (m_data.use_count() == 1 && m_bits && !old.rleFile) {
        Data &d = *m_data;
        const std::size_t wideStride = rowStride(d.width, 32);
        // The decoder copies what it needs from the old layout, so it must be made before the
        // format, depth and masks change below.
        const RowDecoder decoder(pixelLayout());
        std::vector<std::uint32_t> row(static_cast<std::size_t>(m_pixelWidth));
        // If the block cannot grow, no attribute has changed yet and the conversion goes on to the
        // separate block below.
        if (d.pixels.grow(wideStride * std::size_t(d.height))) {
            std::uint8_t *base = d.pixels.data();
            for (int y = d.height - 1; y >= 0; --y) {
                // Decoded into a side buffer because old and new places overlap. With 4 pixels of
                // 24 bits, row 1 moves from bytes 12 to 23 to bytes 16 to 31: it covers its own
                // old bytes and those of row 2, already done, but not row 0.
                decoder.decode(base + std::size_t(y) * d.stride, m_pixelWidth, row.data());
                std::memcpy(base + std::size_t(y) * wideStride, row.data(), row.size() * 4);
            }
            const bool os2Core = d.fileValues.os2Core;
            d.format = PixelFormat::Bit32;
            d.bitsPerPixel = 32;
            d.masks.reset();
            d.stride = wideStride;
            d.fileValues = BitmapFileValues{};
            d.fileValues.os2Core = os2Core;
            refreshCache();
            return;
        }
    }
    auto data = std::make_shared<Data>();
    data->width = old.width;
    data->height = old.height;
    data->format = PixelFormat::Bit32;
    data->bitsPerPixel = 32;
    data->palette = old.palette;
    data->stride = rowStride(old.width, 32);
    data->fileValues.os2Core = old.fileValues.os2Core;
    if (data->hasPixels()) {
        if (!data->pixels.allocate(data->stride * std::size_t(data->height)))
            raise(errtext::kOutOfResources);
        // m_data still points at the old block here, so its rows and layout can be read until the
        // swap at the end.
        const RowDecoder decoder(pixelLayout());
        for (int y = 0; y < data->height; ++y)
            decoder.decode(scanLine(y), m_pixelWidth,
                           reinterpret_cast<std::uint32_t *>(data->pixels.data() + std::size_t(y) * data->stride));
    }
    m_data = std::move(data);
    refreshCache();
}

void TBitmap::draw(int x, int y, const TGraphic &graphic)
{
    if (graphic.empty())
        return;
    // The graphic itself decides how it is drawn, so this works for any kind of TGraphic.
    graphic.drawOnto(*this, x, y);
}

void TBitmap::drawOnto(TBitmap &target, int x, int y) const
{
    if (empty() || target.empty())
        return;
    // Keep the source alive and unchanged even when it is the target itself.
    TBitmap source(*this);
    // Clips to the target. A source 10 wide drawn at x = -3 on a target 5 wide fills columns 0 to
    // 4 from source columns 3 to 7.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(target.m_pixelWidth, x + source.m_pixelWidth);
    int y1 = std::min(target.m_pixelHeight, y + source.m_pixelHeight);
    if (x0 >= x1 || y0 >= y1)
        return;
    // Comes after the clipping, so a draw that misses leaves the target untouched, and before
    // m_bits is used, since taking a private copy moves the pixels.
    target.beginWrite();
    if (target.m_fast32) {
        std::vector<std::uint32_t> row(std::size_t(source.m_pixelWidth));
        // One decoder for all rows: its tables (up to 65536 entries a channel for a
        // bit-field layout) cost far more than a narrow row.
        const RowDecoder decoder(source.pixelLayout());
        for (int ty = y0; ty < y1; ++ty) {
            // The whole row is decoded because decoding starts at pixel 0; only the clipped part
            // is copied.
            decoder.decode(source.scanLine(ty - y), source.m_pixelWidth, row.data());
            std::memcpy(target.m_bits + std::size_t(ty) * target.m_stride + std::size_t(x0) * 4,
                        row.data() + (x0 - x), std::size_t(x1 - x0) * 4);
        }
        return;
    }
    for (int ty = y0; ty < y1; ++ty)
        for (int tx = x0; tx < x1; ++tx)
            target.slowSetPixel(tx, ty, source.pixel(tx - x, ty - y));
}

void TBitmap::clearPaddingBytes()
{
    // A masked layout may keep colour in its top byte, so it is left alone. Returning before
    // beginWrite also keeps its storage shared.
    if (!m_fast32 || empty())
        return;
    beginWrite();
    for (int y = 0; y < m_pixelHeight; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(m_bits + std::size_t(y) * m_stride);
        for (int x = 0; x < m_pixelWidth; ++x)
            row[x] &= 0x00FFFFFF;
    }
}

} // namespace tamvid
