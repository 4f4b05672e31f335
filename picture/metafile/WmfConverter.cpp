#include "picture/metafile/WmfConverter.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/metafile/Dib.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

namespace tamvid::metafile {

namespace {

// Windows metafile record functions (META_ values).
namespace meta {
constexpr std::uint16_t kEof = 0x0000, kSaveDc = 0x001E, kRealizePalette = 0x0035, kSetPalEntries = 0x0037,
    kCreatePalette = 0x00F7, kSetBkMode = 0x0102, kSetMapMode = 0x0103, kSetRop2 = 0x0104, kSetPolyFillMode = 0x0106,
    kSetStretchBltMode = 0x0107, kSetTextCharExtra = 0x0108, kRestoreDc = 0x0127, kInvertRegion = 0x012A,
    kPaintRegion = 0x012B, kSelectClipRegion = 0x012C, kSelectObject = 0x012D, kSetTextAlign = 0x012E,
    kDibCreatePatternBrush = 0x0142, kDeleteObject = 0x01F0, kCreatePatternBrush = 0x01F9, kSetBkColor = 0x0201,
    kSetTextColor = 0x0209, kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kOffsetWindowOrg = 0x020F,
    kLineTo = 0x0213, kMoveTo = 0x0214, kOffsetClipRgn = 0x0220, kFillRegion = 0x0228, kSelectPalette = 0x0234,
    kCreatePenIndirect = 0x02FA, kCreateFontIndirect = 0x02FB, kCreateBrushIndirect = 0x02FC, kPolygon = 0x0324,
    kPolyline = 0x0325, kScaleWindowExt = 0x0410, kExcludeClipRect = 0x0415, kIntersectClipRect = 0x0416,
    kEllipse = 0x0418, kFloodFill = 0x0419, kRectangle = 0x041B, kSetPixel = 0x041F, kFrameRegion = 0x0429,
    kTextOut = 0x0521, kPolyPolygon = 0x0538, kExtFloodFill = 0x0548, kRoundRect = 0x061C, kPatBlt = 0x061D,
    kCreateRegion = 0x06FF, kArc = 0x0817, kPie = 0x081A, kChord = 0x0830, kBitBlt = 0x0922, kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32, kStretchBlt = 0x0B23, kDibStretchBlt = 0x0B41, kSetDibToDev = 0x0D33,
    kStretchDib = 0x0F43, kEscape = 0x0626, kResizePalette = 0x0139;
}

// The escape that carries an enhanced metafile in chunks (MFCOMMENT, "WMFC" comments).
constexpr std::uint16_t kMfComment = 0x000F;
constexpr std::uint32_t kWmfCommentId = 0x43464D57, kEnhancedMetafileComment = 1, kCommentVersion = 0x00010000;
// The fixed fields of such an escape after its function: byte count, identifier, type,
// version, checksum, flags, record count, this chunk's size, bytes remaining, total size.
constexpr std::size_t kCommentHeader = 38;

constexpr std::int32_t kMmAnisotropic = 8;
constexpr std::uint32_t kRgnCopy = 5;
constexpr std::size_t kWmfHeaderSize = 18;
// Object slots beyond this are refused (the header's count is only a hint).
constexpr std::size_t kMaxObjects = 65535;
constexpr std::size_t kMaxSaveDepth = 1024;

enum class SlotKind { Free, Gdi, Palette, Region };

struct Rect16 {
    std::int32_t left, top, right, bottom;
};

struct Slot {
    SlotKind kind = SlotKind::Free;
    std::vector<Rect16> region;
};

struct WindowState {
    std::int32_t orgX = 0, orgY = 0, extX = 1, extY = 1;
};

class Converter {
public:
    Converter(const PlaceableHeader &header, int dpi) : m_header(header), m_dpi(dpi > 0 ? dpi : 96) {}

    std::vector<std::uint8_t> run(ByteView file);

private:
    // One record of the Windows metafile, written as its enhanced counterpart by the
    // converter of its function below.
    void convertRecord(std::uint16_t function, const RecordView &p);

    // The converters of the records. Each reads all the fields it needs and checks them
    // before it changes any state; type is the enhanced record written where one
    // converter serves several functions.
    void saveDc(const RecordView &p, std::uint32_t type);
    void restoreDc(const RecordView &p, std::uint32_t type);
    void setWindowOrg(const RecordView &p, std::uint32_t type);
    void offsetWindowOrg(const RecordView &p, std::uint32_t type);
    void setWindowExt(const RecordView &p, std::uint32_t type);
    void scaleWindowExt(const RecordView &p, std::uint32_t type);
    void setColour(const RecordView &p, std::uint32_t type);
    void setMode(const RecordView &p, std::uint32_t type);
    void setTextCharExtra(const RecordView &p, std::uint32_t type);
    void movePoint(const RecordView &p, std::uint32_t type);
    void emitPoly16(const RecordView &p, std::uint32_t type);
    void emitPolyPolygon(const RecordView &p, std::uint32_t type);
    void emitBox(const RecordView &p, std::uint32_t type);
    void roundRect(const RecordView &p, std::uint32_t type);
    void arc(const RecordView &p, std::uint32_t type);
    void setPixel(const RecordView &p, std::uint32_t type);
    void floodFill(const RecordView &p, std::uint32_t type);
    void extFloodFill(const RecordView &p, std::uint32_t type);
    void textOut(const RecordView &p, std::uint32_t type);
    void extTextOut(const RecordView &p, std::uint32_t type);
    void offsetClipRgn(const RecordView &p, std::uint32_t type);
    void selectClipRegion(const RecordView &p, std::uint32_t type);
    void createPen(const RecordView &p, std::uint32_t type);
    void createBrush(const RecordView &p, std::uint32_t type);
    void createFont(const RecordView &p, std::uint32_t type);
    void createDibPatternBrush(const RecordView &p, std::uint32_t type);
    void createPatternBrush(const RecordView &p, std::uint32_t type);
    void createRegion(const RecordView &p, std::uint32_t type);
    void selectObject(const RecordView &p, std::uint32_t type);
    void deleteObject(const RecordView &p, std::uint32_t type);
    void createPalette(const RecordView &p, std::uint32_t type);
    void selectPalette(const RecordView &p, std::uint32_t type);
    void setPalEntries(const RecordView &p, std::uint32_t type);
    void resizePalette(const RecordView &p, std::uint32_t type);
    void fillOrFrameRegion(const RecordView &p, std::uint32_t type);
    void paintRegion(const RecordView &p, std::uint32_t type);
    void patBlt(const RecordView &p, std::uint32_t type);
    void bitBlt(const RecordView &p, std::uint32_t type);
    void dibBitBlt(const RecordView &p, std::uint32_t type);
    void stretchBlt(const RecordView &p, std::uint32_t type);
    void dibStretchBlt(const RecordView &p, std::uint32_t type);
    void stretchDib(const RecordView &p, std::uint32_t type);
    void setDibToDev(const RecordView &p, std::uint32_t type);

    // The steps they share.
    Slot *slotAt(std::size_t index) { return index < m_slots.size() ? &m_slots[index] : nullptr; }
    int allocateSlot(SlotKind kind, std::vector<Rect16> region = {});
    void emitWindow();
    void emitFloodFill(const RecordView &p, std::size_t at, std::uint32_t mode);
    void copyBits(const RecordView &p, bool dib);
    void stretchBits(const RecordView &p, bool dib);
    void emitText(const RecordView &p, bool extended);
    void emitStretchDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                        std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                        std::uint32_t rop, std::uint32_t usage, ByteView info, ByteView bits);
    void emitPackedDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                       std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                       std::uint32_t rop, std::uint32_t usage, ByteView dib);
    void emitBitmap16(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                      std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                      std::uint32_t rop, ByteView bitmap16);
    void emitPatBlt(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rop);
    void emitRegionClip(const Slot *region);
    void emitRegionRecord(std::uint32_t type, const std::vector<Rect16> &rects, std::initializer_list<std::int32_t> extra);
    std::vector<Rect16> readRegion(const RecordView &p);

    PlaceableHeader m_header;
    int m_dpi;
    EmfWriter m_out;
    std::vector<Slot> m_slots;
    std::size_t m_objectHint = 0;
    WindowState m_window;
    std::vector<WindowState> m_saved;
    int m_selectedPalette = 0; // the enhanced-metafile index of the selected palette, 0 for the default
};

// The converter of one record function.
struct RecordRule {
    std::uint16_t function;
    void (Converter::*convert)(const RecordView &p, std::uint32_t type);
    std::uint32_t type;
};

int Converter::allocateSlot(SlotKind kind, std::vector<Rect16> region)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].kind == SlotKind::Free) {
            m_slots[i].kind = kind;
            m_slots[i].region = std::move(region);
            return int(i);
        }
    }
    if (m_slots.size() >= kMaxObjects)
        return -1;
    m_slots.push_back(Slot{kind, std::move(region)});
    return int(m_slots.size() - 1);
}

void Converter::emitWindow()
{
    m_out.record(emr::kSetWindowOrgEx, {m_window.orgX, m_window.orgY});
    m_out.record(emr::kSetWindowExtEx, {m_window.extX, m_window.extY});
}

// Windows metafile rectangles are stored bottom, right, top, left.
void Converter::emitBox(const RecordView &p, std::uint32_t type)
{
    std::int32_t b = p.i16(0), r = p.i16(2), t = p.i16(4), l = p.i16(6);
    if (!p.ok())
        return;
    m_out.record(type, {l, t, r, b});
}

void Converter::emitPoly16(const RecordView &p, std::uint32_t type)
{
    std::int16_t count = p.i16(0);
    if (!p.ok() || count < 0 || !p.hasArray(2, std::uint64_t(count), 4))
        return;
    m_out.begin(type);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0); // bounds: not used by playback
    m_out.putU32(std::uint32_t(count));
    m_out.putBytes(p.sub(2, std::size_t(count) * 4));
    m_out.end();
}

void Converter::emitPolyPolygon(const RecordView &p, std::uint32_t)
{
    std::uint16_t polys = p.u16(0);
    if (!p.ok() || !p.hasArray(2, polys, 2))
        return;
    std::uint64_t total = 0;
    for (std::uint16_t i = 0; i < polys; ++i)
        total += p.u16(2 + 2 * std::size_t(i));
    std::size_t pointsAt = 2 + 2 * std::size_t(polys);
    if (!p.hasArray(pointsAt, total, 4))
        return;
    m_out.begin(emr::kPolyPolygon16);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putU32(polys);
    m_out.putU32(std::uint32_t(total));
    for (std::uint16_t i = 0; i < polys; ++i)
        m_out.putU32(p.u16(2 + 2 * std::size_t(i)));
    m_out.putBytes(p.sub(pointsAt, std::size_t(total) * 4));
    m_out.end();
}

// The string stays in the font's own byte encoding (an ANSI text record); the player
// decodes it with the selected font's character set.
void Converter::emitText(const RecordView &p, bool extended)
{
    std::int32_t x, y, count;
    std::uint32_t options = 0;
    IntRect rect;
    std::size_t stringAt;
    if (!extended) {
        count = p.i16(0);
        if (count < 0)
            return;
        stringAt = 2;
        std::size_t padded = (std::size_t(count) + 1) & ~std::size_t(1);
        y = p.i16(stringAt + padded);
        x = p.i16(stringAt + padded + 2);
    } else {
        y = p.i16(0);
        x = p.i16(2);
        count = p.i16(4);
        options = p.u16(6);
        stringAt = 8;
        // ETO_OPAQUE or ETO_CLIPPED bring a rectangle.
        if (options & 0x0006) {
            rect = IntRect{p.i16(8), p.i16(10), p.i16(12), p.i16(14)};
            stringAt = 16;
        }
    }
    if (!p.ok() || count < 0 || !p.has(stringAt, std::size_t(count)))
        return;
    ByteView text = p.sub(stringAt, std::size_t(count));
    std::size_t dxAt = stringAt + ((std::size_t(count) + 1) & ~std::size_t(1));
    bool withDx = extended && count > 0 && p.hasArray(dxAt, std::uint64_t(count), 2);

    // EMR_EXTTEXTOUTA: bounds, graphics mode, scales, then the text block.
    constexpr std::size_t kTextBlock = 36, kStringAt = kTextBlock + 40;
    std::size_t stringBytes = (std::size_t(count) + 3) & ~std::size_t(3);
    m_out.begin(emr::kExtTextOutA);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putU32(1); // GM_COMPATIBLE
    m_out.putF32(0.0f);
    m_out.putF32(0.0f);
    m_out.putI32(x);
    m_out.putI32(y);
    m_out.putU32(std::uint32_t(count));
    m_out.putU32(std::uint32_t(kStringAt));
    m_out.putU32(options & 0xFFFF);
    m_out.putI32(rect.left);
    m_out.putI32(rect.top);
    m_out.putI32(rect.right);
    m_out.putI32(rect.bottom);
    m_out.putU32(withDx ? std::uint32_t(kStringAt + stringBytes) : 0);
    m_out.putBytes(text);
    for (std::size_t i = std::size_t(count); i < stringBytes; ++i)
        m_out.putBytes(ByteView(reinterpret_cast<const std::uint8_t *>("\0"), 1));
    if (withDx) {
        for (std::int32_t i = 0; i < count; ++i)
            m_out.putI32(p.i16(dxAt + 2 * std::size_t(i)));
    }
    m_out.end();
}

void Converter::emitStretchDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                               std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                               std::uint32_t rop, std::uint32_t usage, ByteView info, ByteView bits)
{
    constexpr std::uint32_t kFixed = 80;
    m_out.begin(emr::kStretchDiBits);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putI32(xDest);
    m_out.putI32(yDest);
    m_out.putI32(xSrc);
    m_out.putI32(ySrc);
    m_out.putI32(cxSrc);
    m_out.putI32(cySrc);
    m_out.putU32(info.empty() ? 0 : kFixed);
    m_out.putU32(std::uint32_t(info.size()));
    m_out.putU32(info.empty() ? 0 : kFixed + std::uint32_t((info.size() + 3) & ~std::size_t(3)));
    m_out.putU32(std::uint32_t(bits.size()));
    m_out.putU32(usage);
    m_out.putU32(rop);
    m_out.putI32(cxDest);
    m_out.putI32(cyDest);
    m_out.putBytes(info);
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    m_out.putBytes(ByteView(zeros, ((info.size() + 3) & ~std::size_t(3)) - info.size()));
    m_out.putBytes(bits);
    m_out.end();
}

void Converter::emitPackedDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                              std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                              std::uint32_t rop, std::uint32_t usage, ByteView dib)
{
    auto headerSize = dibHeaderAndTableSize(dib, usage);
    if (!headerSize)
        return;
    emitStretchDib(xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, usage, dib.subspan(0, *headerSize),
                   dib.subspan(*headerSize));
}

// A device-dependent bitmap of the old records: width, height, bytes per row (even),
// planes, bits per pixel, then the rows top row first. Rebuilt as a top-down DIB.
void Converter::emitBitmap16(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                             std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                             std::uint32_t rop, ByteView bitmap16)
{
    RecordView b(bitmap16);
    std::int32_t width = b.i16(2), height = b.i16(4), widthBytes = b.i16(6);
    int planes = b.u8(8), bpp = b.u8(9);
    if (!b.ok() || width <= 0 || height <= 0 || widthBytes <= 0 || planes != 1)
        return;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
        return;
    if (std::int64_t(width) * bpp > std::int64_t(widthBytes) * 8 || !b.hasArray(10, std::uint64_t(height), std::size_t(widthBytes)))
        return;
    std::size_t stride = ((std::size_t(width) * bpp + 31) / 32) * 4;
    std::vector<std::uint8_t> info(40, 0);
    storeLE32(info.data(), 40);
    storeLE32(info.data() + 4, std::uint32_t(width));
    storeLE32(info.data() + 8, std::uint32_t(-height));
    storeLE16(info.data() + 12, 1);
    storeLE16(info.data() + 14, std::uint16_t(bpp));
    if (bpp <= 8) {
        // Without the device's palette: black and white for one bit, a grey ramp else.
        int n = 1 << bpp;
        for (int i = 0; i < n; ++i) {
            std::uint8_t g = std::uint8_t(i * 255 / (n - 1));
            info.insert(info.end(), {g, g, g, 0});
        }
    }
    std::vector<std::uint8_t> bits(stride * std::size_t(height), 0);
    std::size_t copy = std::min(stride, std::size_t(widthBytes));
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(bits.data() + stride * std::size_t(y), bitmap16.data() + 10 + std::size_t(widthBytes) * std::size_t(y), copy);
    emitStretchDib(xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, kDibRgbColors, info, bits);
}

void Converter::emitPatBlt(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rop)
{
    m_out.begin(emr::kBitBlt);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putI32(x);
    m_out.putI32(y);
    m_out.putI32(w);
    m_out.putI32(h);
    m_out.putU32(rop);
    m_out.putI32(0);
    m_out.putI32(0);
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    for (float f : identity)
        m_out.putF32(f);
    for (int i = 0; i < 6; ++i)
        m_out.putU32(0); // background colour, usage, no source bitmap
    m_out.end();
}

// A region of the old format: header, bounding box, then scans of (count, top, bottom,
// count/2 pairs of left and right, count).
std::vector<Rect16> Converter::readRegion(const RecordView &p)
{
    std::vector<Rect16> rects;
    std::int16_t scanCount = p.i16(10);
    if (!p.ok() || scanCount <= 0)
        return rects;
    std::size_t at = 22;
    for (int s = 0; s < scanCount; ++s) {
        std::uint16_t count = p.u16(at);
        std::int32_t top = p.i16(at + 2), bottom = p.i16(at + 4);
        if (!p.ok() || count % 2 != 0 || !p.hasArray(at + 6, count, 2))
            break;
        for (std::uint16_t i = 0; i + 1 < count; i += 2)
            rects.push_back(Rect16{p.i16(at + 6 + 2 * i), top, p.i16(at + 8 + 2 * i), bottom});
        at += 6 + 2 * std::size_t(count) + 2;
        if (rects.size() > 100000)
            break;
    }
    return rects;
}

// Clipping regions of a Windows metafile are in logical units; replaying them as a clip
// path keeps them under the transform current at playback.
void Converter::emitRegionClip(const Slot *region)
{
    if (!region) {
        m_out.record(emr::kExtSelectClipRgn, {0, std::int32_t(kRgnCopy)});
        return;
    }
    m_out.record(emr::kBeginPath, {});
    for (const Rect16 &r : region->region)
        m_out.record(emr::kRectangle, {r.left, r.top, r.right + 1, r.bottom + 1});
    m_out.record(emr::kEndPath, {});
    m_out.record(emr::kSelectClipPath, {std::int32_t(kRgnCopy)});
}

// Region drawing records carry their region as RGNDATA (logical units here).
void Converter::emitRegionRecord(std::uint32_t type, const std::vector<Rect16> &rects, std::initializer_list<std::int32_t> extra)
{
    m_out.begin(type);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putU32(std::uint32_t(32 + 16 * rects.size()));
    for (std::int32_t e : extra)
        m_out.putI32(e);
    m_out.putU32(32);
    m_out.putU32(1); // RDH_RECTANGLES
    m_out.putU32(std::uint32_t(rects.size()));
    m_out.putU32(std::uint32_t(16 * rects.size()));
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    for (const Rect16 &r : rects) {
        m_out.putI32(r.left);
        m_out.putI32(r.top);
        m_out.putI32(r.right);
        m_out.putI32(r.bottom);
    }
    m_out.end();
}

// The device context and the window. The converter follows the window itself, as the
// offsets and scales of later records apply to it.
void Converter::saveDc(const RecordView &, std::uint32_t)
{
    m_out.record(emr::kSaveDc, {});
    if (m_saved.size() < kMaxSaveDepth)
        m_saved.push_back(m_window);
}

void Converter::restoreDc(const RecordView &p, std::uint32_t)
{
    std::int32_t n = p.i16(0);
    if (!p.ok())
        return;
    // Absolute levels count from 1; turn them into the relative form.
    std::int32_t relative = n < 0 ? n : n - std::int32_t(m_saved.size()) - 1;
    if (relative >= 0 || -std::int64_t(relative) > std::int64_t(m_saved.size()))
        return;
    m_out.record(emr::kRestoreDc, {relative});
    m_window = m_saved[m_saved.size() + relative];
    m_saved.resize(m_saved.size() + relative);
}

// A record too short for both values leaves the origin as it was.
void Converter::setWindowOrg(const RecordView &p, std::uint32_t)
{
    const std::int32_t y = p.i16(0), x = p.i16(2);
    if (!p.ok())
        return;
    m_window.orgX = x, m_window.orgY = y;
    m_out.record(emr::kSetWindowOrgEx, {m_window.orgX, m_window.orgY});
}

void Converter::offsetWindowOrg(const RecordView &p, std::uint32_t)
{
    const std::int32_t y = p.i16(0), x = p.i16(2);
    if (!p.ok())
        return;
    m_window.orgX += x, m_window.orgY += y;
    m_out.record(emr::kSetWindowOrgEx, {m_window.orgX, m_window.orgY});
}

void Converter::setWindowExt(const RecordView &p, std::uint32_t)
{
    const std::int32_t y = p.i16(0), x = p.i16(2);
    if (!p.ok())
        return;
    m_window.extX = x, m_window.extY = y;
    m_out.record(emr::kSetWindowExtEx, {m_window.extX, m_window.extY});
}

void Converter::scaleWindowExt(const RecordView &p, std::uint32_t)
{
    std::int32_t yDen = p.i16(0), yNum = p.i16(2), xDen = p.i16(4), xNum = p.i16(6);
    if (!p.ok() || xDen == 0 || yDen == 0)
        return;
    m_window.extX = std::int32_t(std::int64_t(m_window.extX) * xNum / xDen);
    m_window.extY = std::int32_t(std::int64_t(m_window.extY) * yNum / yDen);
    m_out.record(emr::kSetWindowExtEx, {m_window.extX, m_window.extY});
}

// Attributes: a colour, a mode of 16 bits, the text's extra spacing.
void Converter::setColour(const RecordView &p, std::uint32_t type)
{
    if (p.has(0, 4))
        m_out.record(type, {p.i32(0)});
}

void Converter::setMode(const RecordView &p, std::uint32_t type)
{
    if (p.has(0, 2))
        m_out.record(type, {std::int32_t(p.u16(0))});
}

void Converter::setTextCharExtra(const RecordView &p, std::uint32_t)
{
    if (p.has(0, 2))
        m_out.record(emr::kOwnSetTextCharExtra, {p.i16(0)});
}

// Lines and shapes.
void Converter::movePoint(const RecordView &p, std::uint32_t type)
{
    if (p.has(0, 4))
        m_out.record(type, {p.i16(2), p.i16(0)});
}

void Converter::roundRect(const RecordView &p, std::uint32_t)
{
    std::int32_t h = p.i16(0), w = p.i16(2), b = p.i16(4), r = p.i16(6), t = p.i16(8), l = p.i16(10);
    if (p.ok())
        m_out.record(emr::kRoundRect, {l, t, r, b, w, h});
}

// ARC, PIE and CHORD: the end point, the start point, then the box.
void Converter::arc(const RecordView &p, std::uint32_t type)
{
    std::int32_t yEnd = p.i16(0), xEnd = p.i16(2), yStart = p.i16(4), xStart = p.i16(6);
    std::int32_t b = p.i16(8), r = p.i16(10), t = p.i16(12), l = p.i16(14);
    if (p.ok())
        m_out.record(type, {l, t, r, b, xStart, yStart, xEnd, yEnd});
}

void Converter::setPixel(const RecordView &p, std::uint32_t)
{
    std::uint32_t color = p.u32(0);
    std::int32_t y = p.i16(4), x = p.i16(6);
    if (p.ok())
        m_out.record(emr::kSetPixelV, {x, y, std::int32_t(color)});
}

// FLOODFILL: colour, y, x; EXTFLOODFILL has the mode in front.
void Converter::floodFill(const RecordView &p, std::uint32_t)
{
    emitFloodFill(p, 0, 0);
}

void Converter::extFloodFill(const RecordView &p, std::uint32_t)
{
    std::uint32_t mode = p.u16(0);
    emitFloodFill(p, 2, mode);
}

void Converter::emitFloodFill(const RecordView &p, std::size_t at, std::uint32_t mode)
{
    std::uint32_t color = p.u32(at);
    std::int32_t y = p.i16(at + 4), x = p.i16(at + 6);
    if (p.ok())
        m_out.record(emr::kExtFloodFill, {x, y, std::int32_t(color), std::int32_t(mode)});
}

void Converter::textOut(const RecordView &p, std::uint32_t)
{
    emitText(p, false);
}

void Converter::extTextOut(const RecordView &p, std::uint32_t)
{
    emitText(p, true);
}

// Clipping.
void Converter::offsetClipRgn(const RecordView &p, std::uint32_t)
{
    if (p.has(0, 4))
        m_out.record(emr::kOffsetClipRgn, {p.i16(2), p.i16(0)});
}

void Converter::selectClipRegion(const RecordView &p, std::uint32_t)
{
    Slot *s = slotAt(p.u16(0));
    if (p.ok())
        emitRegionClip(s && s->kind == SlotKind::Region ? s : nullptr);
}

// Objects: each one made takes the first free slot of the object table; the enhanced
// metafile's index is the slot's plus 1.
void Converter::createPen(const RecordView &p, std::uint32_t)
{
    std::uint16_t style = p.u16(0);
    std::int32_t width = p.i16(2);
    std::uint32_t color = p.u32(6);
    if (!p.ok())
        return;
    int slot = allocateSlot(SlotKind::Gdi);
    if (slot >= 0)
        m_out.record(emr::kCreatePen, {slot + 1, style, width, 0, std::int32_t(color)});
}

void Converter::createBrush(const RecordView &p, std::uint32_t)
{
    std::uint16_t style = p.u16(0);
    std::uint32_t color = p.u32(2);
    std::uint16_t hatch = p.u16(6);
    if (!p.ok())
        return;
    // A pattern brush cannot be made from this record: a solid one stands in.
    if (style == 3 || style == 5 || style == 6)
        style = 0;
    int slot = allocateSlot(SlotKind::Gdi);
    if (slot >= 0)
        m_out.record(emr::kCreateBrushIndirect, {slot + 1, style, std::int32_t(color), hatch});
}

void Converter::createFont(const RecordView &p, std::uint32_t)
{
    if (!p.has(0, 18))
        return;
    int slot = allocateSlot(SlotKind::Gdi);
    if (slot < 0)
        return;
    m_out.begin(emr::kExtCreateFontIndirectW);
    m_out.putU32(std::uint32_t(slot + 1));
    for (int i = 0; i < 5; ++i)
        m_out.putI32(p.i16(2 * std::size_t(i))); // height, width, escapement, orientation, weight
    for (int i = 0; i < 8; ++i)
        m_out.putBytes(p.sub(10 + std::size_t(i), 1)); // italic ... pitch and family
    // The face name: up to 32 bytes, zero-terminated; stored wide.
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint8_t c = p.has(18 + i, 1) ? p.u8(18 + i) : 0;
        m_out.putU16(c);
        if (c == 0) {
            for (std::size_t j = i + 1; j < 32; ++j)
                m_out.putU16(0);
            break;
        }
        if (i == 31)
            break;
    }
    m_out.end();
}

void Converter::createDibPatternBrush(const RecordView &p, std::uint32_t)
{
    std::uint16_t style = p.u16(0), usage = p.u16(2);
    if (!p.ok())
        return;
    int slot = allocateSlot(SlotKind::Gdi);
    if (slot < 0)
        return;
    ByteView dib = p.bytes().subspan(4);
    // A pattern brush (BS_PATTERN) always reads its table as colours; a one-bit one
    // came from a monochrome bitmap and takes the text and background colours.
    bool pattern = style == 3;
    if (pattern)
        usage = kDibRgbColors;
    auto headerSize = dibHeaderAndTableSize(dib, usage);
    if (!headerSize) {
        // Unreadable pattern: keep the slot with a black brush so indices stay right.
        m_out.record(emr::kCreateBrushIndirect, {slot + 1, 0, 0, 0});
        return;
    }
    std::uint32_t infoSize = std::uint32_t(*headerSize);
    std::uint32_t infoPadded = (infoSize + 3) & ~3u;
    bool mono = pattern && dib.size() >= 16 && loadLE16(dib.data() + 14) == 1;
    m_out.begin(mono ? emr::kCreateMonoBrush : emr::kCreateDibPatternBrushPt);
    m_out.putU32(std::uint32_t(slot + 1));
    m_out.putU32(usage);
    m_out.putU32(32);
    m_out.putU32(infoSize);
    m_out.putU32(32 + infoPadded);
    m_out.putU32(std::uint32_t(dib.size() - infoSize));
    m_out.putBytes(dib.subspan(0, infoSize));
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    m_out.putBytes(ByteView(zeros, infoPadded - infoSize));
    m_out.putBytes(dib.subspan(infoSize));
    m_out.end();
}

void Converter::createPatternBrush(const RecordView &, std::uint32_t)
{
    int slot = allocateSlot(SlotKind::Gdi);
    if (slot >= 0)
        m_out.record(emr::kCreateBrushIndirect, {slot + 1, 0, 0x808080, 0});
}

void Converter::createRegion(const RecordView &p, std::uint32_t)
{
    allocateSlot(SlotKind::Region, readRegion(p));
}

void Converter::selectObject(const RecordView &p, std::uint32_t)
{
    std::uint16_t index = p.u16(0);
    Slot *s = slotAt(index);
    if (!p.ok() || !s)
        return;
    if (s->kind == SlotKind::Gdi)
        m_out.record(emr::kSelectObject, {index + 1});
    else if (s->kind == SlotKind::Region)
        emitRegionClip(s);
}

void Converter::deleteObject(const RecordView &p, std::uint32_t)
{
    std::uint16_t index = p.u16(0);
    Slot *s = slotAt(index);
    if (!p.ok() || !s)
        return;
    if (s->kind == SlotKind::Gdi)
        m_out.record(emr::kDeleteObject, {index + 1});
    if (s->kind == SlotKind::Palette && m_selectedPalette == index + 1)
        m_selectedPalette = 0;
    s->kind = SlotKind::Free;
    s->region.clear();
}

// Palettes.
void Converter::createPalette(const RecordView &p, std::uint32_t)
{
    // A LOGPALETTE: version, entry count, then the entries (red, green, blue, flags).
    const std::uint16_t count = p.u16(2);
    if (!p.ok())
        return;
    int slot = allocateSlot(SlotKind::Palette);
    if (slot < 0 || !p.hasArray(4, count, 4))
        return;
    m_out.begin(emr::kCreatePalette);
    m_out.putU32(std::uint32_t(slot + 1));
    m_out.putU16(0x0300);
    m_out.putU16(count);
    m_out.putBytes(p.bytes().subspan(4, std::size_t(count) * 4));
    m_out.end();
}

void Converter::selectPalette(const RecordView &p, std::uint32_t)
{
    std::uint16_t index = p.u16(0);
    Slot *s = slotAt(index);
    if (p.ok() && s && s->kind == SlotKind::Palette) {
        m_selectedPalette = index + 1;
        m_out.record(emr::kSelectPalette, {m_selectedPalette});
    }
}

void Converter::setPalEntries(const RecordView &p, std::uint32_t)
{
    // The selected palette's entries from Start on.
    const std::uint16_t start = p.u16(0), count = p.u16(2);
    if (!p.ok() || m_selectedPalette == 0 || !p.hasArray(4, count, 4))
        return;
    m_out.begin(emr::kSetPaletteEntries);
    m_out.putU32(std::uint32_t(m_selectedPalette));
    m_out.putU32(start);
    m_out.putU32(count);
    m_out.putBytes(p.bytes().subspan(4, std::size_t(count) * 4));
    m_out.end();
}

void Converter::resizePalette(const RecordView &p, std::uint32_t)
{
    const std::uint16_t count = p.u16(0);
    if (p.ok() && m_selectedPalette != 0)
        m_out.record(emr::kResizePalette, {m_selectedPalette, count});
}

// Regions drawn: FILLREGION and FRAMEREGION with a brush of their own, PAINTREGION and
// INVERTREGION with the current brush or none.
void Converter::fillOrFrameRegion(const RecordView &p, std::uint32_t type)
{
    Slot *region = slotAt(p.u16(0));
    Slot *brush = slotAt(p.u16(2));
    if (!p.ok() || !region || region->kind != SlotKind::Region || !brush || brush->kind != SlotKind::Gdi)
        return;
    std::int32_t brushHandle = p.u16(2) + 1;
    if (type == emr::kFillRgn) {
        emitRegionRecord(emr::kFillRgn, region->region, {brushHandle});
    } else {
        std::int32_t h = p.i16(4), w = p.i16(6);
        emitRegionRecord(emr::kFrameRgn, region->region, {brushHandle, w, h});
    }
}

void Converter::paintRegion(const RecordView &p, std::uint32_t type)
{
    Slot *region = slotAt(p.u16(0));
    if (p.ok() && region && region->kind == SlotKind::Region)
        emitRegionRecord(type, region->region, {});
}

// Bitmaps.
void Converter::patBlt(const RecordView &p, std::uint32_t)
{
    std::uint32_t rop = p.u32(0);
    std::int32_t h = p.i16(4), w = p.i16(6), y = p.i16(8), x = p.i16(10);
    if (p.ok())
        emitPatBlt(x, y, w, h, rop);
}

void Converter::bitBlt(const RecordView &p, std::uint32_t)
{
    copyBits(p, false);
}

void Converter::dibBitBlt(const RecordView &p, std::uint32_t)
{
    copyBits(p, true);
}

// BITBLT and DIBBITBLT: operation, source position, extent, destination, bitmap.
void Converter::copyBits(const RecordView &p, bool dib)
{
    std::uint32_t rop = p.u32(0);
    // Without a bitmap the record has one reserved word more and nothing after.
    bool noBitmap = p.size() == 18;
    std::size_t at = noBitmap ? 6 : 4;
    std::int32_t ySrc = p.i16(at), xSrc = p.i16(at + 2), h = p.i16(at + 4), w = p.i16(at + 6);
    std::int32_t yDest = p.i16(at + 8), xDest = p.i16(at + 10);
    if (!p.ok())
        return;
    if (noBitmap)
        emitPatBlt(xDest, yDest, w, h, rop);
    else if (dib)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, w, h, rop, kDibRgbColors, p.bytes().subspan(16));
    else
        emitBitmap16(xDest, yDest, w, h, xSrc, ySrc, w, h, rop, p.bytes().subspan(16));
}

void Converter::stretchBlt(const RecordView &p, std::uint32_t)
{
    stretchBits(p, false);
}

void Converter::dibStretchBlt(const RecordView &p, std::uint32_t)
{
    stretchBits(p, true);
}

// STRETCHBLT and DIBSTRETCHBLT: as the copies, with the source's extent as well.
void Converter::stretchBits(const RecordView &p, bool dib)
{
    std::uint32_t rop = p.u32(0);
    bool noBitmap = p.size() == 22;
    std::size_t at = noBitmap ? 6 : 4;
    std::int32_t srcH = p.i16(at), srcW = p.i16(at + 2), ySrc = p.i16(at + 4), xSrc = p.i16(at + 6);
    std::int32_t h = p.i16(at + 8), w = p.i16(at + 10), yDest = p.i16(at + 12), xDest = p.i16(at + 14);
    if (!p.ok())
        return;
    if (noBitmap)
        emitPatBlt(xDest, yDest, w, h, rop);
    else if (dib)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, srcW, srcH, rop, kDibRgbColors, p.bytes().subspan(20));
    else
        emitBitmap16(xDest, yDest, w, h, xSrc, ySrc, srcW, srcH, rop, p.bytes().subspan(20));
}

void Converter::stretchDib(const RecordView &p, std::uint32_t)
{
    std::uint32_t rop = p.u32(0);
    std::uint16_t usage = p.u16(4);
    std::int32_t srcH = p.i16(6), srcW = p.i16(8), ySrc = p.i16(10), xSrc = p.i16(12);
    std::int32_t h = p.i16(14), w = p.i16(16), yDest = p.i16(18), xDest = p.i16(20);
    if (p.ok() && p.size() > 22)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, srcW, srcH, rop, usage, p.bytes().subspan(22));
}

void Converter::setDibToDev(const RecordView &p, std::uint32_t)
{
    std::uint16_t usage = p.u16(0);
    std::int32_t ySrc = p.i16(6), xSrc = p.i16(8), h = p.i16(10), w = p.i16(12);
    std::int32_t yDest = p.i16(14), xDest = p.i16(16);
    if (p.ok() && p.size() > 18)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, w, h, 0x00CC0020, usage, p.bytes().subspan(18));
}

template <std::size_t N>
constexpr bool inFunctionOrder(const RecordRule (&rules)[N])
{
    for (std::size_t i = 1; i < N; ++i)
        if (rules[i - 1].function >= rules[i].function)
            return false;
    return true;
}

void Converter::convertRecord(std::uint16_t function, const RecordView &p)
{
    // The records converted, by function, each with its converter and the enhanced
    // record it writes where one converter serves several. Records not here (escapes,
    // mapping-mode and viewport changes, which the placeable header fixes, and records
    // without an enhanced counterpart) are left out.
    static constexpr RecordRule kRules[] = {
        {meta::kSaveDc, &Converter::saveDc, 0},
        {meta::kSetPalEntries, &Converter::setPalEntries, 0},
        {meta::kCreatePalette, &Converter::createPalette, 0},
        {meta::kSetBkMode, &Converter::setMode, emr::kSetBkMode},
        {meta::kSetRop2, &Converter::setMode, emr::kSetRop2},
        {meta::kSetPolyFillMode, &Converter::setMode, emr::kSetPolyFillMode},
        {meta::kSetStretchBltMode, &Converter::setMode, emr::kSetStretchBltMode},
        {meta::kSetTextCharExtra, &Converter::setTextCharExtra, 0},
        {meta::kRestoreDc, &Converter::restoreDc, 0},
        {meta::kInvertRegion, &Converter::paintRegion, emr::kInvertRgn},
        {meta::kPaintRegion, &Converter::paintRegion, emr::kPaintRgn},
        {meta::kSelectClipRegion, &Converter::selectClipRegion, 0},
        {meta::kSelectObject, &Converter::selectObject, 0},
        {meta::kSetTextAlign, &Converter::setMode, emr::kSetTextAlign},
        {meta::kResizePalette, &Converter::resizePalette, 0},
        {meta::kDibCreatePatternBrush, &Converter::createDibPatternBrush, 0},
        {meta::kDeleteObject, &Converter::deleteObject, 0},
        {meta::kCreatePatternBrush, &Converter::createPatternBrush, 0},
        {meta::kSetBkColor, &Converter::setColour, emr::kSetBkColor},
        {meta::kSetTextColor, &Converter::setColour, emr::kSetTextColor},
        {meta::kSetWindowOrg, &Converter::setWindowOrg, 0},
        {meta::kSetWindowExt, &Converter::setWindowExt, 0},
        {meta::kOffsetWindowOrg, &Converter::offsetWindowOrg, 0},
        {meta::kLineTo, &Converter::movePoint, emr::kLineTo},
        {meta::kMoveTo, &Converter::movePoint, emr::kMoveToEx},
        {meta::kOffsetClipRgn, &Converter::offsetClipRgn, 0},
        {meta::kFillRegion, &Converter::fillOrFrameRegion, emr::kFillRgn},
        {meta::kSelectPalette, &Converter::selectPalette, 0},
        {meta::kCreatePenIndirect, &Converter::createPen, 0},
        {meta::kCreateFontIndirect, &Converter::createFont, 0},
        {meta::kCreateBrushIndirect, &Converter::createBrush, 0},
        {meta::kPolygon, &Converter::emitPoly16, emr::kPolygon16},
        {meta::kPolyline, &Converter::emitPoly16, emr::kPolyline16},
        {meta::kScaleWindowExt, &Converter::scaleWindowExt, 0},
        {meta::kExcludeClipRect, &Converter::emitBox, emr::kExcludeClipRect},
        {meta::kIntersectClipRect, &Converter::emitBox, emr::kIntersectClipRect},
        {meta::kEllipse, &Converter::emitBox, emr::kEllipse},
        {meta::kFloodFill, &Converter::floodFill, 0},
        {meta::kRectangle, &Converter::emitBox, emr::kRectangle},
        {meta::kSetPixel, &Converter::setPixel, 0},
        {meta::kFrameRegion, &Converter::fillOrFrameRegion, emr::kFrameRgn},
        {meta::kTextOut, &Converter::textOut, 0},
        {meta::kPolyPolygon, &Converter::emitPolyPolygon, 0},
        {meta::kExtFloodFill, &Converter::extFloodFill, 0},
        {meta::kRoundRect, &Converter::roundRect, 0},
        {meta::kPatBlt, &Converter::patBlt, 0},
        {meta::kCreateRegion, &Converter::createRegion, 0},
        {meta::kArc, &Converter::arc, emr::kArc},
        {meta::kPie, &Converter::arc, emr::kPie},
        {meta::kChord, &Converter::arc, emr::kChord},
        {meta::kBitBlt, &Converter::bitBlt, 0},
        {meta::kDibBitBlt, &Converter::dibBitBlt, 0},
        {meta::kExtTextOut, &Converter::extTextOut, 0},
        {meta::kStretchBlt, &Converter::stretchBlt, 0},
        {meta::kDibStretchBlt, &Converter::dibStretchBlt, 0},
        {meta::kSetDibToDev, &Converter::setDibToDev, 0},
        {meta::kStretchDib, &Converter::stretchDib, 0},
    };
    static_assert(inFunctionOrder(kRules), "the rules are sorted by function, each function once");
    const auto rule = std::lower_bound(std::begin(kRules), std::end(kRules), function,
                                       [](const RecordRule &r, std::uint16_t f) { return r.function < f; });
    if (rule != std::end(kRules) && rule->function == function)
        (this->*rule->convert)(p, rule->type);
}

std::vector<std::uint8_t> Converter::run(ByteView file)
{
    RecordView all(file);
    const std::size_t start = kPlaceableHeaderSize;
    std::uint16_t type = all.u16(start);
    std::uint16_t headerWords = all.u16(start + 2);
    m_objectHint = all.u16(start + 12);
    if (!all.ok() || !all.has(start, kWmfHeaderSize) || (type != 1 && type != 2) || headerWords != kWmfHeaderSize / 2)
        raise(errtext::kMetafileNotValid);
    m_slots.reserve(std::min<std::size_t>(m_objectHint, 4096));

    const IntSize frame = placeableFrameSize(m_header);
    EmfHeader h;
    // A reference device of exactly m_dpi pixels per inch: 20 inches by 15 (508 mm by
    // 381 mm), so the frame converts to pixels without rounding drift.
    h.devicePixels = IntSize{20 * m_dpi, 15 * m_dpi};
    h.deviceMillimetres = IntSize{508, 381};
    h.frame = IntRect{0, 0, frame.cx, frame.cy};
    const std::int32_t pixelW = mulDiv(frame.cx, h.devicePixels.cx, std::int64_t(h.deviceMillimetres.cx) * 100);
    const std::int32_t pixelH = mulDiv(frame.cy, h.devicePixels.cy, std::int64_t(h.deviceMillimetres.cy) * 100);
    h.bounds = IntRect{0, 0, pixelW - 1, pixelH - 1};

    m_out.record(emr::kSetMapMode, {kMmAnisotropic});
    m_window = WindowState{m_header.left, m_header.top, std::int32_t(m_header.right) - m_header.left,
                           std::int32_t(m_header.bottom) - m_header.top};
    emitWindow();
    m_out.record(emr::kSetViewportOrgEx, {0, 0});
    m_out.record(emr::kSetViewportExtEx, {pixelW, pixelH});

    std::size_t pos = start + kWmfHeaderSize;
    while (file.size() - pos >= 6) {
        std::uint64_t words = loadLE32(file.data() + pos);
        std::uint16_t function = loadLE16(file.data() + pos + 4);
        if (words < 3 || words > (file.size() - pos) / 2)
            break;
        // The player plays no record past its budget's count, so none is written
        // beyond it: a record that selects a region as the clip writes a record for
        // each of the region's rectangles, and a few bytes selecting a large region
        // over and over would otherwise make gigabytes.
        if (function == meta::kEof || m_out.recordCount() > limits::kMaxMetafileRecords)
            break;
        std::size_t bytes = std::size_t(words) * 2;
        convertRecord(function, RecordView(file.subspan(pos + 6, bytes - 6)));
        pos += bytes;
    }
    h.handleCount = std::uint32_t(std::min<std::size_t>(m_slots.size() + 1, 0xFFFF));
    return m_out.finish(h);
}

} // namespace

std::optional<std::vector<std::uint8_t>> embeddedEmf(ByteView file)
{
    const std::size_t start = kPlaceableHeaderSize + kWmfHeaderSize;
    if (file.size() < start)
        return std::nullopt;
    std::vector<std::uint8_t> emf;
    std::uint32_t chunks = 0, expectedChunks = 0, total = 0;
    std::size_t pos = start;
    while (file.size() - pos >= 6) {
        std::uint64_t words = loadLE32(file.data() + pos);
        std::uint16_t function = loadLE16(file.data() + pos + 4);
        if (words < 3 || words > (file.size() - pos) / 2 || function == meta::kEof)
            break;
        RecordView p(file.subspan(pos + 6, std::size_t(words) * 2 - 6));
        pos += std::size_t(words) * 2;
        if (function != meta::kEscape || p.u16(0) != kMfComment || p.u32(4) != kWmfCommentId
            || p.u32(8) != kEnhancedMetafileComment)
            continue; // other records and other comments
        const std::uint16_t byteCount = p.u16(2);
        const std::uint32_t version = p.u32(12), flags = p.u32(18), count = p.u32(22), size = p.u32(26),
                            remaining = p.u32(30), dataSize = p.u32(34);
        // Each chunk names the same count and total, follows the one before it and fits
        // in its record; anything else is not the metafile the chunks claim.
        if (!p.ok() || version != kCommentVersion || flags != 0 || count == 0 || dataSize == 0
            || dataSize > file.size() || std::size_t(byteCount) < kCommentHeader - 4 + std::size_t(size)
            || !p.has(kCommentHeader, size))
            return std::nullopt;
        if (chunks == 0) {
            expectedChunks = count, total = dataSize;
            emf.reserve(dataSize);
        }
        if (count != expectedChunks || dataSize != total || chunks >= expectedChunks
            || std::uint64_t(emf.size()) + size + remaining != total)
            return std::nullopt;
        const ByteView data = p.sub(kCommentHeader, size);
        emf.insert(emf.end(), data.begin(), data.end());
        ++chunks;
    }
    if (chunks == 0 || chunks != expectedChunks || emf.size() != total || !looksLikeEmf(ByteView(emf.data(), emf.size())))
        return std::nullopt;
    return emf;
}

std::optional<PlaceableHeader> readPlaceableHeader(ByteView bytes)
{
    if (bytes.size() < kPlaceableHeaderSize || loadLE32(bytes.data()) != kPlaceableKey)
        return std::nullopt;
    std::uint16_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= loadLE16(bytes.data() + 2 * i);
    if (sum != loadLE16(bytes.data() + 20))
        return std::nullopt;
    PlaceableHeader h;
    h.left = std::int16_t(loadLE16(bytes.data() + 6));
    h.top = std::int16_t(loadLE16(bytes.data() + 8));
    h.right = std::int16_t(loadLE16(bytes.data() + 10));
    h.bottom = std::int16_t(loadLE16(bytes.data() + 12));
    h.inch = loadLE16(bytes.data() + 14);
    return h;
}

std::vector<std::uint8_t> makePlaceableHeader(const PlaceableHeader &header)
{
    std::vector<std::uint8_t> out(kPlaceableHeaderSize, 0);
    storeLE32(out.data(), kPlaceableKey);
    storeLE16(out.data() + 6, std::uint16_t(header.left));
    storeLE16(out.data() + 8, std::uint16_t(header.top));
    storeLE16(out.data() + 10, std::uint16_t(header.right));
    storeLE16(out.data() + 12, std::uint16_t(header.bottom));
    storeLE16(out.data() + 14, header.inch);
    std::uint16_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= loadLE16(out.data() + 2 * i);
    storeLE16(out.data() + 20, sum);
    return out;
}

IntSize placeableFrameSize(const PlaceableHeader &header)
{
    std::int32_t units = header.inch != 0 ? header.inch : 96;
    return IntSize{mulDiv(std::int32_t(header.right) - header.left, kHundredthMmPerInch, units),
                   mulDiv(std::int32_t(header.bottom) - header.top, kHundredthMmPerInch, units)};
}

std::vector<std::uint8_t> convertWmfToEmf(ByteView file, const PlaceableHeader &header, int logicalDpi)
{
    if (auto emf = embeddedEmf(file)) {
        // Played instead of the Windows records when it reads as a whole metafile.
        try {
            EmfDocument::fromBytes(ByteView(emf->data(), emf->size()));
            return std::move(*emf);
        } catch (const PictureError &) {
        }
    }
    Converter converter(header, logicalDpi);
    return converter.run(file);
}

} // namespace tamvid::metafile
