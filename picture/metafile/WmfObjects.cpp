#include "picture/metafile/WmfConversion.h"

#include "base/Limits.h"
#include "picture/metafile/Dib.h"

#include <algorithm>

namespace tamvid::metafile::wmf {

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

} // namespace tamvid::metafile::wmf
