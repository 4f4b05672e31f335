#include "picture/icon/IconCodec.h"

#include "picture/dib/DibHeader.h"
#include "picture/model/RowDecoder.h"
#include "picture/modules/Modules.h"
#include "base/Errors.h"
#include "base/Limits.h"

#include <algorithm>
#include <array>

namespace tamvid {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6; // reserved, type, count
constexpr std::size_t kDirectoryEntrySize = 16; // width, height, colours, reserved, planes, bit count, size, offset
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

[[noreturn]] void invalid()
{
    raise(errtext::kIconNotValid);
}

struct Entry {
    int width = 0;  // 0 in the file means 256
    int height = 0;
    int colorCount = 0;
    int bitCount = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

bool readEntry(ByteView bytes, int index, Entry &entry)
{
    ByteReader r(bytes);
    std::uint8_t w, h, colors, reserved;
    std::uint16_t planes, bits;
    if (!r.seek(kDirectoryHeaderSize + std::size_t(index) * kDirectoryEntrySize) || !r.u8(w) || !r.u8(h)
        || !r.u8(colors) || !r.u8(reserved) || !r.u16(planes) || !r.u16(bits) || !r.u32(entry.size)
        || !r.u32(entry.offset))
        return false;
    entry.width = w ? w : 256;
    entry.height = h ? h : 256;
    entry.colorCount = colors;
    entry.bitCount = bits;
    return true;
}

// The entry's image bytes, when the directory places them wholly inside the file.
bool entryData(ByteView bytes, const Entry &entry, ByteView &data)
{
    if (entry.size == 0 || entry.offset > bytes.size() || entry.size > bytes.size() - entry.offset)
        return false;
    data = bytes.subspan(entry.offset, entry.size);
    return true;
}

bool isPng(ByteView data)
{
    return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

constexpr std::uint16_t kCursorType = 2;

// The bit depth of an entry as its image says (the directory's own fields are often 0,
// and a cursor's hold its hot spot).
int entryDepth(ByteView bytes, const Entry &entry, bool cursor)
{
    ByteView data;
    if (entryData(bytes, entry, data)) {
        if (isPng(data))
            return 32;
        if (data.size() >= 16)
            return loadLE16(data.data() + 14);
    }
    if (entry.bitCount && !cursor)
        return entry.bitCount;
    return entry.colorCount == 2 ? 1 : entry.colorCount == 16 ? 4 : 8;
}

// What an icon's image may be: an info header of 40 bytes or more (V4 and V5 are
// longer; never the core header), uncompressed, of 1, 4, 8, 24 or 32 bits per pixel. The
// plane count is not needed and not trusted.
constexpr dib::DibRules kRules{.coreHeader = false, .sixteenBits = false, .runLength = false, .bitFields = false};

IconImage decodeDib(ByteView data)
{
    dib::DibHeader h;
    if (dib::readHeader(data, dib::HeaderExtent::Whole, h) != dib::HeaderRead::Read || !dib::acceptable(h, kRules))
        invalid();
    ByteReader r(data);
    r.seek(h.size);
    // The height covers the colour rows and the AND mask rows; rows are stored bottom up.
    if (h.width < 1 || h.width > limits::kMaxIconSide || h.topDown || h.height < 2
        || h.height / 2 > limits::kMaxIconSide)
        invalid();
    const int width = int(h.width);
    const int height = int(h.height / 2);
    const int bitCount = h.bitCount;

    // A colour table follows the header; for 24 and 32 bits it is optional and unused.
    const std::uint64_t tableSize = dib::declaredColors(h);
    if (tableSize > 256)
        invalid();
    std::vector<ColorValue> table(tableSize);
    for (ColorValue &entry : table) {
        ByteView quad;
        if (!r.take(4, quad))
            invalid();
        entry = makeColor(quad[2], quad[1], quad[0]);
    }

    const std::size_t xorStride = dib::rowStride(width, bitCount);
    const std::size_t andStride = dib::rowStride(width, 1);
    ByteView xorBits, andBits;
    if (!r.take(xorStride * std::size_t(height), xorBits))
        invalid();
    // Some writers leave the mask out of 32-bit images, and a file may end inside it:
    // without a whole mask, the image is opaque.
    const bool haveMask = r.take(andStride * std::size_t(height), andBits);

    IconImage image;
    image.width = width;
    image.height = height;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    image.colors.resize(count);
    image.mask.assign(count, 0);
    std::vector<std::uint8_t> alpha(bitCount == 32 ? count : 0);
    bool anyAlpha = false;
    // The colours through the one DIB row decoder (an index beyond the table is black);
    // the alpha bytes and the AND mask are the icon's own.
    const RowDecoder decoder(PixelLayout{PixelFormat::Custom, bitCount, std::move(table), std::nullopt});
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = xorBits.data() + std::size_t(height - 1 - y) * xorStride;
        const std::uint8_t *maskRow = haveMask ? andBits.data() + std::size_t(height - 1 - y) * andStride : nullptr;
        decoder.decode(row, width, words.data());
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            image.colors[i] = colorFromBgrx(words[std::size_t(x)]);
            if (bitCount == 32) {
                const std::uint8_t a = row[std::size_t(x) * 4 + 3];
                alpha[i] = a;
                anyAlpha = anyAlpha || a != 0;
            }
            if (maskRow)
                image.mask[i] = std::uint8_t(dib::pixelIndex(maskRow, std::size_t(x), 1));
        }
    }
    // A 32-bit image whose alpha is zero everywhere predates alpha: it draws with its mask.
    if (anyAlpha) {
        image.hasAlpha = true;
        image.alpha = std::move(alpha);
        image.mask.clear();
    }
    return image;
}

int blend(int source, int target, int alpha)
{
    return (source * alpha + target * (255 - alpha) + 127) / 255;
}

} // namespace

IconDirectory readIconDirectory(ByteView bytes, IconFile file)
{
    ByteReader r(bytes);
    std::uint16_t reserved, type, count;
    if (!r.u16(reserved) || !r.u16(type) || !r.u16(count))
        raise(errtext::kStreamRead);
    if (type > (file == IconFile::IconOrCursor ? kCursorType : 1))
        raise(errtext::kIconNotValid);
    IconDirectory dir;
    dir.type = type;
    dir.count = count;
    Entry first;
    if (count > 0 && readEntry(bytes, 0, first)) {
        dir.width = first.width;
        dir.height = first.height;
    }
    return dir;
}

IconImage readIconImage(ByteView bytes, int width, int height)
{
    ByteReader r(bytes);
    std::uint16_t reserved, type, count;
    if (!r.u16(reserved) || !r.u16(type) || !r.u16(count))
        invalid();
    bool found = false;
    Entry best;
    int bestDepth = 0;
    for (int i = 0; i < count; ++i) {
        Entry entry;
        if (!readEntry(bytes, i, entry))
            break; // the directory ends early: the entries read so far are all there is
        if (entry.width != width || entry.height != height)
            continue;
        int depth = entryDepth(bytes, entry, type == kCursorType);
        if (!found || depth > bestDepth) {
            found = true;
            best = entry;
            bestDepth = depth;
        }
    }
    ByteView data;
    if (!found || !entryData(bytes, best, data))
        invalid();
    return isPng(data) ? drawing().decodePng(data) : decodeDib(data);
}

void drawIconImage(const IconImage &image, TBitmap &target, int x, int y, int width, int height)
{
    if (target.empty() || image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0)
        return;
    const long long x0 = std::max<long long>(0, x), y0 = std::max<long long>(0, y);
    const long long x1 = std::min<long long>(target.width(), (long long)x + width);
    const long long y1 = std::min<long long>(target.height(), (long long)y + height);
    for (long long ty = y0; ty < y1; ++ty) {
        const long long sy = (ty - y) * image.height / height;
        for (long long tx = x0; tx < x1; ++tx) {
            const long long sx = (tx - x) * image.width / width;
            const std::size_t i = std::size_t(sy) * std::size_t(image.width) + std::size_t(sx);
            const ColorValue c = image.colors[i];
            const int px = int(tx), py = int(ty);
            if (image.hasAlpha) {
                const int a = image.alpha[i];
                if (a == 0)
                    continue;
                if (a == 255) {
                    target.setPixel(px, py, c);
                    continue;
                }
                const ColorValue d = target.pixel(px, py);
                target.setPixel(px, py,
                                makeColor(blend(redOf(c), redOf(d), a), blend(greenOf(c), greenOf(d), a),
                                          blend(blueOf(c), blueOf(d), a)));
            } else if (image.mask[i]) {
                // Screen AND mask (all ones) then XOR colour: black leaves the screen,
                // any other colour inverts those bits of it.
                target.setPixel(px, py, target.pixel(px, py) ^ c);
            } else {
                target.setPixel(px, py, c);
            }
        }
    }
}

} // namespace tamvid
