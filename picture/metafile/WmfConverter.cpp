/*
 * Converts a placeable Windows metafile to the bytes of an enhanced one. convertWmfToEmf first
 * looks for an enhanced metafile carried in the file's comments and uses it if it parses;
 * otherwise Converter::run writes a mapping built from the placeable header and walks the records,
 * with convertRecord finding the converter for each in a table. The converters share the window,
 * the object slots and the writer, so records must be converted in file order. The remaining
 * functions read and write the placeable header and work out the frame size that the mapping
 * starts from.
 */
#include "picture/metafile/WmfConverter.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/metafile/WmfConversion.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tamvid::metafile {

namespace wmf {

// Takes the lowest free slot and grows the table only when none is free. Windows metafiles refer
// to objects by the slot their creation fell into, so the choice must follow that rule: with slots
// 0 to 2 and only 1 free, the next object gets 1, and later records count on it. Gives -1, with no
// slot changed, once kMaxObjects are in use.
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

// Writes origin and extent together from m_window, which must therefore be updated before the
// call.
void Converter::emitWindow()
{
    m_out.record(emr::kSetWindowOrgEx, {m_window.orgX, m_window.orgY});
    m_out.record(emr::kSetWindowExtEx, {m_window.extX, m_window.extY});
}

// The comparison is strict, so a function listed twice fails just as a misplaced one does.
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
    // The binary search below relies on this order; a rule added in the wrong place stops the
    // build instead of being missed at run time.
    static_assert(inFunctionOrder(kRules), "the rules are sorted by function, each function once");
    // The search gives the first rule not below the function, which may be another one's:
    // kSetMapMode (0x0103) lands on kSetRop2 (0x0104). Hence the test for equality before the
    // call.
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
    // Short reads gave zeros and are caught here. The header states its size in 16-bit words, so 9
    // stands for 18 bytes. has() also ensures that the walk's first position is within the file,
    // without which file.size() - pos would wrap.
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
    // A box 1440 units wide at 1440 units per inch has a frame of 2540; at 96 dpi that is 2540 *
    // 1920 / 50800 = 96 pixels, and the inclusive bounds run from 0 to 95.
    const std::int32_t pixelW = mulDiv(frame.cx, h.devicePixels.cx, std::int64_t(h.deviceMillimetres.cx) * 100);
    const std::int32_t pixelH = mulDiv(frame.cy, h.devicePixels.cy, std::int64_t(h.deviceMillimetres.cy) * 100);
    h.bounds = IntRect{0, 0, pixelW - 1, pixelH - 1};

    // The mapping mode comes first, since window and viewport extents take effect only in a mode
    // that lets them be set.
    m_out.record(emr::kSetMapMode, {kMmAnisotropic});
    // The window starts as the placeable box and the viewport as its size in pixels, so the box
    // fills the frame until a record changes the window.
    m_window = WindowState{m_header.left, m_header.top, std::int32_t(m_header.right) - m_header.left,
                           std::int32_t(m_header.bottom) - m_header.top};
    emitWindow();
    m_out.record(emr::kSetViewportOrgEx, {0, 0});
    m_out.record(emr::kSetViewportExtEx, {pixelW, pixelH});

    std::size_t pos = start + kWmfHeaderSize;
    while (file.size() - pos >= 6) {
        std::uint64_t words = loadLE32(file.data() + pos);
        std::uint16_t function = loadLE16(file.data() + pos + 4);
        // A size counts the whole record in words, its own 6 bytes included, so less than 3 is
        // impossible and would keep the walk from advancing. A size past the end stops the walk,
        // but what was converted so far is still finished and returned.
        if (words < 3 || words > (file.size() - pos) / 2)
            break;
        // The player plays no record past its budget's count, so none is written
        // beyond it: a record that selects a region as the clip writes a record for
        // each of the region's rectangles, and a few bytes selecting a large region
        // over and over would otherwise make gigabytes.
        if (function == meta::kEof || m_out.recordCount() > limits::kMaxMetafileRecords)
            break;
        std::size_t bytes = std::size_t(words) * 2;
        // The converters see the parameters only, so their offsets count from after the size and
        // function: a record of 7 words gives a view of 8 bytes.
        convertRecord(function, RecordView(file.subspan(pos + 6, bytes - 6)));
        pos += bytes;
    }
    // Known only after the walk. One more than the slots, because index 0 of an enhanced
    // metafile's handle table is reserved, and capped because the header field has 16 bits.
    h.handleCount = std::uint32_t(std::min<std::size_t>(m_slots.size() + 1, 0xFFFF));
    return m_out.finish(h);
}

} // namespace wmf

using namespace wmf;

// Joins the chunks of an enhanced metafile spread over escape records. Gives nothing when there
// are none, when one contradicts the others or when some are absent; the caller then converts the
// ordinary records instead.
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
        // A record too short for these fields reads as zeros and so fails a comparison, which
        // passes it over rather than ending the search.
        if (function != meta::kEscape || p.u16(0) != kMfComment || p.u32(4) != kWmfCommentId
            || p.u32(8) != kEnhancedMetafileComment)
            continue; // other records and other comments
        // The byte count covers what follows it, so 34 of the 38 fixed bytes and the chunk: 8192
        // bytes of data need a count of at least 8226.
        const std::uint16_t byteCount = p.u16(2);
        const std::uint32_t version = p.u32(12), flags = p.u32(18), count = p.u32(22), size = p.u32(26),
                            remaining = p.u32(30), dataSize = p.u32(34);
        // Each chunk names the same count and total, follows the one before it and fits
        // in its record; anything else is not the metafile the chunks claim.
        if (!p.ok() || version != kCommentVersion || flags != 0 || count == 0 || dataSize == 0
            || dataSize > file.size() || std::size_t(byteCount) < kCommentHeader - 4 + std::size_t(size)
            || !p.has(kCommentHeader, size))
            return std::nullopt;
        // The first chunk sets what the others must repeat. Its total was checked against the
        // file's size, which limits this reservation.
        if (chunks == 0) {
            expectedChunks = count, total = dataSize;
            emf.reserve(dataSize);
        }
        // What is held, this chunk and the bytes remaining must add up to the total, which also
        // fixes the order: for 10000 bytes, 0 + 8192 + 1808 and then 8192 + 1808 + 0. The sum is
        // taken in 64 bits so it cannot wrap.
        if (count != expectedChunks || dataSize != total || chunks >= expectedChunks
            || std::uint64_t(emf.size()) + size + remaining != total)
            return std::nullopt;
        const ByteView data = p.sub(kCommentHeader, size);
        emf.insert(emf.end(), data.begin(), data.end());
        ++chunks;
    }
    // The walk may have ended early, at a bad size or the end record, so completeness is checked
    // again here.
    if (chunks == 0 || chunks != expectedChunks || emf.size() != total || !looksLikeEmf(ByteView(emf.data(), emf.size())))
        return std::nullopt;
    return emf;
}

std::optional<PlaceableHeader> readPlaceableHeader(ByteView bytes)
{
    if (bytes.size() < kPlaceableHeaderSize || loadLE32(bytes.data()) != kPlaceableKey)
        return std::nullopt;
    // The checksum is the exclusive or of the ten words before it, key included; a mismatch means
    // the file is not taken as placeable.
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

// The counterpart of readPlaceableHeader, which reads the same five fields back. Bytes 4 to 5 and
// 16 to 19 stay zero.
std::vector<std::uint8_t> makePlaceableHeader(const PlaceableHeader &header)
{
    std::vector<std::uint8_t> out(kPlaceableHeaderSize, 0);
    storeLE32(out.data(), kPlaceableKey);
    storeLE16(out.data() + 6, std::uint16_t(header.left));
    storeLE16(out.data() + 8, std::uint16_t(header.top));
    storeLE16(out.data() + 10, std::uint16_t(header.right));
    storeLE16(out.data() + 12, std::uint16_t(header.bottom));
    storeLE16(out.data() + 14, header.inch);
    // Comes last, since the sum covers all the fields stored above.
    std::uint16_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= loadLE16(out.data() + 2 * i);
    storeLE16(out.data() + 20, sum);
    return out;
}

// The box in hundredths of a millimetre: 720 units at 1440 per inch give 1270. An inch value of 0
// counts as 96 units. The largest case, 65535 units at 1 per inch, gives 166458900, so mulDiv
// never overflows here; a box with its sides swapped gives a negative size.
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
            // Parsed only to see whether it raises; the document is dropped and the bytes are
            // returned. A PictureError falls through to the conversion below, while other
            // exceptions reach the caller.
            EmfDocument::fromBytes(ByteView(emf->data(), emf->size()));
            return std::move(*emf);
        } catch (const PictureError &) {
        }
    }
    Converter converter(header, logicalDpi);
    return converter.run(file);
}

} // namespace tamvid::metafile
