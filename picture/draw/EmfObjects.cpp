/*
 * Keeps the table of drawing objects that metafile records create, select and delete, and turns
 * the selected ones into Qt pens and brushes. Create records fill an Object and hand it to
 * storeObject; select records fetch it through objectAt, which also serves stock objects, and put
 * the shared pointer into m_dc. makePen and makeBrush read that state when something is drawn, so
 * scale, text colour and background are those in force at that moment. penVisible, brushVisible
 * and applyRop cover what a QPen or QBrush does not carry: null styles and raster operations.
 */
#include "picture/draw/EmfPlayerState.h"

#include "picture/draw/DibImage.h"

namespace tamvid::metafile::player {

// Builds a new object on every call, so two lookups of one index give different pointers. An index
// without a case, such as 9 or 15, yields null; paletteRecord recognises 15 itself when a palette
// is selected.
ObjectPtr Player::stockObject(std::uint32_t index) const
{
    auto o = std::make_shared<Object>();
    auto brush = [&](int grey) {
        o->kind = Object::Kind::Brush;
        o->brush.color = qRgb(grey, grey, grey);
    };
    switch (index) {
    case 0: brush(255); break;
    case 1: brush(192); break;
    case 2: brush(128); break;
    case 3: brush(64); break;
    case 4: brush(0); break;
    case 5:
        o->kind = Object::Kind::Brush;
        o->brush.style = kBsNull;
        break;
    case 6:
        o->kind = Object::Kind::Pen;
        o->pen.color = qRgb(255, 255, 255);
        break;
    case 7: o->kind = Object::Kind::Pen; break;
    case 8:
        o->kind = Object::Kind::Pen;
        o->pen.style = kPsNull;
        break;
    case 10: case 11: case 16:
        o->kind = Object::Kind::Font;
        o->font.face = QStringLiteral("Courier New");
        o->font.height = 16;
        o->font.pitchAndFamily = 0x31;
        break;
    case 12: case 13: case 14: case 17:
        o->kind = Object::Kind::Font;
        o->font.face = QStringLiteral("MS Sans Serif");
        o->font.height = index == 17 ? -11 : 16;
        o->font.weight = index == 13 ? 700 : 400;
        break;
    case 18:
        brush(255);
        break;
    case 19: o->kind = Object::Kind::Pen; break;
    default: return nullptr;
    }
    return o;
}

// The kStockObject bit separates two number spaces: with it set, the remaining bits name a stock
// object; without it, index is a slot in m_objects. The result is null past the end of the table
// and for an empty or deleted slot, so callers must test it.
ObjectPtr Player::objectAt(std::uint32_t index) const
{
    if (index & kStockObject)
        return stockObject(index & ~kStockObject);
    return index < m_objects.size() ? m_objects[index] : nullptr;
}

void Player::storeObject(std::uint32_t index, std::shared_ptr<Object> object)
{
    // Index 0 stands for the metafile itself and is never an object.
    if (index == 0 || index >= kMaxObjects)
        return;
    // The table grows on demand, as an index may exceed the handle count in the header. With 4
    // slots and index 9 it becomes 10 long, and the slots between stay null.
    if (index >= m_objects.size())
        m_objects.resize(index + 1);
    m_objects[index] = std::move(object);
}

// Ask this before stroking, because makePen does not: it would turn a null style into a solid
// line, and kR2Nop has no mode of its own in applyRop.
bool Player::penVisible() const
{
    return (pen().style & kPsStyleMask) != kPsNull && m_dc.rop2 != kR2Nop;
}

bool Player::brushVisible() const
{
    return brush().style != kBsNull && m_dc.rop2 != kR2Nop;
}

// Works in device pixels: the logical width is scaled here and the pen made cosmetic, so Qt does
// not scale it a second time. Extended pens without kPsGeometric are one pixel wide whatever their
// width field says.
QPen Player::makePen() const
{
    const Pen &p = pen();
    std::uint32_t kind = p.style & kPsStyleMask;
    bool geometric = !p.extended || (p.style & kPsGeometric);
    double width = geometric ? std::abs(p.width) * lengthScale() : 1.0;
    // Rounding comes before the thin test: width 2 at scale 0.7 gives 1.4, hence 1 and a thin pen,
    // while scale 0.75 gives 1.5, hence 2. A width that is not finite falls back to one pixel.
    width = std::isfinite(width) ? std::round(width) : 1.0;
    QPen qp{QColor::fromRgb(p.color)};
    bool thin = width <= 1.0;
    // 0: one pixel whatever the transform. Qt refuses widths from 32768 on; such a pen
    // covers any picture we can hold anyway.
    qp.setWidthF(thin ? 0.0 : std::min(width, kMaxPenWidth));
    qp.setCosmetic(true);
    if (thin) {
        qp.setCapStyle(Qt::FlatCap);
        qp.setJoinStyle(Qt::MiterJoin);
    } else {
        // Plain pens carry end-cap and join bits too when a Windows metafile made them.
        std::uint32_t cap = p.style & kPsEndCapMask;
        std::uint32_t join = p.style & kPsJoinMask;
        qp.setCapStyle(cap == kPsEndCapSquare ? Qt::SquareCap : cap == kPsEndCapFlat ? Qt::FlatCap : Qt::RoundCap);
        qp.setJoinStyle(join == kPsJoinBevel ? Qt::BevelJoin : join == kPsJoinMiter ? Qt::MiterJoin : Qt::RoundJoin);
        qp.setMiterLimit(m_dc.miterLimit);
    }
    // Styled lines: only one-pixel pens are dashed by the system, in device pixels.
    if (thin || (p.extended && geometric)) {
        // Qt measures dashes in pen widths, and a zero-width pen counts as one pixel, so {18, 6}
        // on a thin pen is 18 pixels on and 6 off. Wide plain pens do not get here and stay solid.
        QList<qreal> dashes;
        switch (kind) {
        case 1: dashes = {18, 6}; break;
        case 2: dashes = {3, 3}; break;
        case 3: dashes = {9, 6, 3, 6}; break;
        case 4: dashes = {9, 3, 3, 3, 3, 3}; break;
        case kPsAlternate: dashes = {1, 1}; break;
        case kPsUserStyle:
            // For a wide pen the lengths are logical units, so they are scaled to pixels and
            // divided by the pen width. A length of 10 at scale 2 with a 4-pixel pen gives 5,
            // which Qt draws as 20 pixels.
            for (double d : p.userDashes)
                dashes.append(std::max(0.0, thin ? d : d * lengthScale() / std::max(width, 1.0)));
            // setDashPattern needs an even number of entries, dash then gap: {5, 2, 3} becomes {5,
            // 2, 3, 3}.
            if (dashes.size() % 2)
                dashes.append(dashes.back());
            break;
        default: break;
        }
        if (!dashes.isEmpty()) {
            double total = 0;
            for (double d : dashes)
                total += d;
            if (total > 0)
                qp.setDashPattern(dashes);
        }
    }
    return qp;
}

// Patterns start at the brush origin, a point of the device.
QBrush Player::withOrigin(QBrush brush) const
{
    // m_play alone maps the origin, which is in reference-device pixels, so the world and page
    // transforms do not move it. Rounding keeps the tile's pixels on whole device pixels.
    QPointF o = clampPoint(m_play.map(m_dc.brushOrigin));
    brush.setTransform(QTransform::fromTranslate(std::round(o.x()), std::round(o.y())));
    return brush;
}

// Hatched and monochrome brushes take their background and text colours from m_dc here, not at
// creation, so they follow a later colour change. Styles without a tile end in the solid colour at
// the bottom, kBsNull included; brushVisible is the test for that one.
QBrush Player::makeBrush(const Brush &b) const
{
    if (b.style == kBsHatched) {
        // Eight by eight device pixels; the gaps show the background colour only in
        // opaque background mode.
        QImage tile(8, 8, QImage::Format_ARGB32);
        QRgb bg = m_dc.bkMode == kOpaque ? m_dc.bkColor : qRgba(0, 0, 0, 0);
        // y grows downwards, so x == y runs from top left to bottom right and x + y == 7 the other
        // way. A hatch value without a case gives a tile of background alone.
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                bool on = false;
                switch (b.hatch) {
                case 0: on = y == 7; break;
                case 1: on = x == 7; break;
                case 2: on = x == y; break;
                case 3: on = x + y == 7; break;
                case 4: on = x == 7 || y == 7; break;
                case 5: on = x == y || x + y == 7; break;
                default: on = false; break;
                }
                tile.setPixel(x, y, on ? b.color : bg);
            }
        }
        return withOrigin(QBrush(tile));
    }
    if ((b.style == kBsPattern || b.style == kBsDibPattern || b.style == kBsDibPatternPt) && !b.pattern.isNull()) {
        if (!b.mono)
            return withOrigin(QBrush(b.pattern));
        QImage tile = b.pattern.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < tile.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(tile.scanLine(y));
            for (int x = 0; x < tile.width(); ++x)
                row[x] = qGray(row[x]) < 128 ? m_dc.textColor : m_dc.bkColor; // a 0 bit is black here
        }
        return withOrigin(QBrush(tile));
    }
    return QBrush(QColor::fromRgb(b.color));
}

// Maps the binary raster operation to Qt's matching mode, with the pen or brush colour as source.
// 13, which copies the source, needs no case, since SourceOver does the same with opaque colours.
void Player::applyRop(bool)
{
    using CM = QPainter::CompositionMode;
    CM mode = QPainter::CompositionMode_SourceOver;
    switch (m_dc.rop2) {
    case 1: mode = CM::RasterOp_ClearDestination; break;
    case 2: mode = CM::RasterOp_NotSourceAndNotDestination; break;
    case 3: mode = CM::RasterOp_NotSourceAndDestination; break;
    case 4: mode = CM::RasterOp_NotSource; break;
    case 5: mode = CM::RasterOp_SourceAndNotDestination; break;
    case 6: mode = CM::RasterOp_NotDestination; break;
    case 7: mode = CM::RasterOp_SourceXorDestination; break;
    case 8: mode = CM::RasterOp_NotSourceOrNotDestination; break;
    case 9: mode = CM::RasterOp_SourceAndDestination; break;
    case 10: mode = CM::RasterOp_NotSourceXorDestination; break;
    case 12: mode = CM::RasterOp_NotSourceOrDestination; break;
    case 14: mode = CM::RasterOp_SourceOrNotDestination; break;
    case 15: mode = CM::RasterOp_SourceOrDestination; break;
    case 16: mode = CM::RasterOp_SetDestination; break;
    default: break;
    }
    m_painter.setCompositionMode(mode);
}

// Both offsets count from the start of the record and are checked with their sizes before the DIB
// is decoded. If the DIB is unusable the brush is stored all the same, so a later select still
// finds an object.
void Player::createBrushFromDib(const RecordView &r, bool mono)
{
    std::uint32_t index = r.u32(8), usage = r.u32(12), offBmi = r.u32(16), cbBmi = r.u32(20), offBits = r.u32(24),
                  cbBits = r.u32(28);
    if (!r.ok())
        return;
    auto o = std::make_shared<Object>();
    o->kind = Object::Kind::Brush;
    o->brush.style = kBsDibPatternPt;
    o->brush.color = qRgb(0, 0, 0);
    if (r.has(offBmi, cbBmi) && r.has(offBits, cbBits)) {
        // The bit count lies 14 bytes into BITMAPINFOHEADER. A one-bit DIB of palette indices
        // counts as monochrome even when it comes from the colour record.
        std::uint16_t bits = r.u16(offBmi + 14);
        o->brush.mono = mono || (bits == 1 && usage == kDibPalColors);
        // A monochrome pattern is read by its bits, not by its colour table: a 0 bit
        // takes the text colour and a 1 bit the background colour when it is drawn.
        DibDecodeOptions options;
        // Palette colours are resolved now, so later palette changes do not reach the finished
        // tile.
        options.palette = palette();
        QImage img = o->brush.mono ? decodeDibBitValues(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits), usage)
                                   : decodeDib(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits), usage, options);
        // Patterns larger than this are cut; the system uses small tiles anyway.
        if (!img.isNull() && img.width() <= 1024 && img.height() <= 1024)
            o->brush.pattern = img;
    }
    // There is no tile if the ranges were bad, decoding failed or a side exceeded 1024 pixels; the
    // brush then paints in the black set above.
    if (o->brush.pattern.isNull())
        o->brush.style = kBsSolid;
    storeObject(index, o);
}

void Player::createExtPen(const RecordView &r)
{
    std::uint32_t index = r.u32(8);
    auto o = std::make_shared<Object>();
    o->kind = Object::Kind::Pen;
    Pen &p = o->pen;
    p.extended = true;
    p.style = r.u32(28);
    p.width = r.u32(32);
    std::uint32_t brushStyle = r.u32(36);
    p.color = colorRef(r.u32(40));
    std::uint32_t entries = r.u32(48);
    if (!r.ok())
        return;
    // Just the style bits are replaced, while cap, join and type bits stay. penVisible then
    // reports the pen as invisible.
    if (brushStyle == kBsNull)
        p.style = (p.style & ~kPsStyleMask) | kPsNull;
    // The check covers the declared count, though at most 16 lengths are kept. If it fails,
    // userDashes stays empty and makePen leaves the line solid.
    if ((p.style & kPsStyleMask) == kPsUserStyle && r.hasArray(52, entries, 4)) {
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(entries, 16); ++i)
            p.userDashes.push_back(r.u32(52 + 4 * std::size_t(i)));
    }
    storeObject(index, o);
}

void Player::createFont(const RecordView &r)
{
    std::uint32_t index = r.u32(8);
    auto o = std::make_shared<Object>();
    o->kind = Object::Kind::Font;
    Font &f = o->font;
    f.height = r.i32(12);
    f.width = r.i32(16);
    f.escapement = r.i32(20);
    f.weight = r.i32(28);
    f.italic = r.u8(32);
    f.underline = r.u8(33);
    f.strikeOut = r.u8(34);
    f.charset = r.u8(35);
    f.pitchAndFamily = r.u8(39);
    if (!r.ok())
        return;
    // The face name may fill its 32 UTF-16 units without a terminator. Asking r.has first means
    // that a record ending early simply ends the name.
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint16_t c = r.has(40 + 2 * i, 2) ? r.u16(40 + 2 * i) : 0;
        if (c == 0)
            break;
        f.face.append(QChar(c));
    }
    storeObject(index, o);
}

// Logical palettes: their entries are PALETTEENTRY structures (red, green, blue, flags),
// which DIBs of palette indices (DIB_PAL_COLORS) drawn while the palette is selected
// refer to.
void Player::paletteRecord(std::uint32_t type, const RecordView &r)
{
    auto entry = [&](std::size_t at) { return qRgb(r.u8(at), r.u8(at + 1), r.u8(at + 2)); };
    const std::uint32_t index = r.u32(8);
    if (!r.ok())
        return;
    switch (type) {
    case emr::kCreatePalette: {
        const std::uint16_t count = r.u16(14);
        auto o = std::make_shared<Object>();
        o->kind = Object::Kind::Palette;
        // The tests run left to right, so the budget is charged only once the record is known to
        // hold its entries.
        if (!r.ok() || !r.hasArray(16, count, 4) || !spendElements(count))
            return;
        o->palette.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            o->palette[i] = entry(16 + 4 * i);
        storeObject(index, o);
        return;
    }
    case emr::kSelectPalette: {
        if (index == (kStockObject | 15)) { // DEFAULT_PALETTE
            m_dc.palette = nullptr;
            return;
        }
        ObjectPtr o = objectAt(index);
        if (o && o->kind == Object::Kind::Palette)
            m_dc.palette = o;
        return;
    }
    case emr::kSetPaletteEntries:
    case emr::kResizePalette: {
        ObjectPtr old = objectAt(index);
        if ((index & kStockObject) || !old || old->kind != Object::Kind::Palette)
            return;
        // Changed in place: the device context that has it selected sees the change.
        auto o = std::make_shared<Object>(*old);
        if (type == emr::kResizePalette) {
            const std::uint32_t count = r.u32(12);
            if (!r.ok() || count > 0xFFFF || !spendElements(count))
                return;
            o->palette.resize(count, qRgb(0, 0, 0));
        } else {
            const std::uint32_t start = r.u32(12), count = r.u32(16);
            if (!r.ok() || !r.hasArray(20, count, 4) || !spendElements(count))
                return;
            // The 64-bit sum cannot wrap for a start near the 32-bit limit. Entries past the end
            // are ignored: with 16 entries, start 14 and count 4, slots 14 and 15 are written.
            for (std::uint32_t i = 0; i < count && std::uint64_t(start) + i < o->palette.size(); ++i)
                o->palette[start + i] = entry(20 + 4 * std::size_t(i));
        }
        // The altered copy takes over the slot, and m_dc is switched to it if it held the old
        // pointer; otherwise the context would go on using the old entries.
        storeObject(index, o);
        if (m_dc.palette == old)
            m_dc.palette = o;
        return;
    }
    default:
        return;
    }
}

void Player::objectRecord(std::uint32_t type, const RecordView &r)
{
    switch (type) {
    case emr::kCreatePen: {
        std::uint32_t index = r.u32(8);
        auto o = std::make_shared<Object>();
        o->kind = Object::Kind::Pen;
        o->pen.style = r.u32(12);
        o->pen.width = r.i32(16);
        o->pen.color = colorRef(r.u32(24));
        if (r.ok())
            storeObject(index, o);
        return;
    }
    case emr::kExtCreatePen: createExtPen(r); return;
    case emr::kCreateBrushIndirect: {
        std::uint32_t index = r.u32(8);
        auto o = std::make_shared<Object>();
        o->kind = Object::Kind::Brush;
        o->brush.style = r.u32(12);
        o->brush.color = colorRef(r.u32(16));
        o->brush.hatch = r.u32(20);
        // This record carries no pattern, so styles other than null and hatched can be drawn only
        // as a plain colour.
        if (o->brush.style != kBsNull && o->brush.style != kBsHatched)
            o->brush.style = kBsSolid;
        if (r.ok())
            storeObject(index, o);
        return;
    }
    case emr::kCreateMonoBrush: createBrushFromDib(r, true); return;
    case emr::kCreateDibPatternBrushPt: createBrushFromDib(r, false); return;
    case emr::kExtCreateFontIndirectW: createFont(r); return;
    case emr::kCreatePalette: paletteRecord(type, r); return;
    case emr::kSelectObject: {
        // A failed lookup keeps the present selection. The object's own kind picks the member of
        // m_dc; a palette is ignored here, since it has its own select record.
        ObjectPtr o = objectAt(r.u32(8));
        if (!r.ok() || !o)
            return;
        switch (o->kind) {
        case Object::Kind::Pen: m_dc.pen = o; break;
        case Object::Kind::Brush: m_dc.brush = o; break;
        case Object::Kind::Font: m_dc.font = o; break;
        default: break;
        }
        return;
    }
    case emr::kDeleteObject: {
        std::uint32_t index = r.u32(8);
        // This empties the slot only: an object still selected stays alive through the shared
        // pointer in m_dc.
        if (r.ok() && !(index & kStockObject) && index < m_objects.size())
            m_objects[index].reset();
        return;
    }
    default:
        return;
    }
}

} // namespace tamvid::metafile::player
