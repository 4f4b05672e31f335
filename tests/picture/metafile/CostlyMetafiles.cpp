#include "CostlyMetafiles.h"

#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/MetafileFormat.h"

namespace tamvid::metafile::costly {

namespace {

constexpr std::int32_t kBlackBrush = std::int32_t(0x80000004u), kWhiteBrush = std::int32_t(0x80000000u),
                       kNullPen = std::int32_t(0x80000008u);

// A frame of side x side pixels where logical units are pixels.
Bytes finish(EmfWriter &out, int side)
{
    return out.finish(pixelFrame(side, side));
}

// EXTCREATEFONTINDIRECTW of object 1, DejaVu Sans of the given height and escapement
// (tenths of a degree), selected.
void selectFont(EmfWriter &out, int fontHeight, int escapement)
{
    out.begin(emr::kExtCreateFontIndirectW);
    out.putU32(1);
    for (std::int32_t v : {fontHeight, 0, escapement, escapement, 400}) // height, width, turns, weight
        out.putI32(v);
    out.putU32(0); // italic, underline, strike-out, charset
    out.putU32(0); // precision, clipping, quality, pitch and family
    const char16_t face[] = u"DejaVu Sans";
    for (int i = 0; i < 32; ++i)
        out.putU16(i < 11 ? std::uint16_t(face[i]) : 0);
    out.end();
    out.record(emr::kSelectObject, {1});
}

void bounds(EmfWriter &out, int side)
{
    for (std::int32_t v : {0, 0, side - 1, side - 1})
        out.putI32(v);
}

// Ends a figure drawn inside a path bracket (how: STROKEPATH, STROKEANDFILLPATH, FILLPATH,
// or WIDENPATH then FILLPATH; 0 for a figure drawn outside a bracket) and the file.
Bytes endPathAndFinish(EmfWriter &out, int side, std::uint32_t how)
{
    if (how != 0) {
        out.record(emr::kEndPath, {});
        if (how == emr::kWidenPath)
            out.record(emr::kWidenPath, {});
        out.begin(how == emr::kWidenPath ? emr::kFillPath : how);
        bounds(out, side);
        out.end();
    }
    return finish(out, side);
}

} // namespace

EmfHeader pixelFrame(int w, int h)
{
    EmfHeader hd;
    hd.frame = IntRect{0, 0, w * 10, h * 10};
    hd.bounds = IntRect{0, 0, w - 1, h - 1};
    hd.devicePixels = IntSize{1000, 1000};
    hd.deviceMillimetres = IntSize{100, 100};
    hd.handleCount = 8;
    return hd;
}

Bytes floodFills(int side, int fills)
{
    EmfWriter out;
    for (int i = 0; i < fills; ++i) {
        out.record(emr::kSelectObject, {i % 2 ? kWhiteBrush : kBlackBrush});
        // FLOODFILLSURFACE over the colour the frame has now.
        out.record(emr::kExtFloodFill, {side / 2, side / 2, i % 2 ? 0x000000 : 0xFFFFFF, 1});
    }
    return finish(out, side);
}

Bytes clipPath(int side, int points)
{
    EmfWriter out;
    out.record(emr::kBeginPath, {});
    out.begin(emr::kPolygon);
    bounds(out, side);
    out.putU32(std::uint32_t(points));
    std::uint32_t seed = 12345;
    for (int i = 0; i < points; ++i) {
        // Scattered vertices: every edge crosses many rows and many other edges.
        for (int k = 0; k < 2; ++k) {
            seed = seed * 1103515245u + 12345u;
            out.putI32(std::int32_t((seed >> 8) % std::uint32_t(side)));
        }
    }
    out.end();
    out.record(emr::kEndPath, {});
    out.record(emr::kSelectClipPath, {5}); // RGN_COPY
    out.record(emr::kSelectObject, {kBlackBrush});
    out.record(emr::kRectangle, {0, 0, side, side});
    return finish(out, side);
}

Bytes widenedPath(int side, int penWidth)
{
    EmfWriter out;
    out.record(emr::kCreatePen, {1, 0, penWidth, 0, 0}); // solid, black
    out.record(emr::kSelectObject, {1});
    out.record(emr::kSelectObject, {kBlackBrush});
    out.record(emr::kBeginPath, {});
    out.begin(emr::kPolyline);
    bounds(out, side);
    const std::int32_t pts[][2] = {{side / 4, side / 4}, {side / 2, side}, {side, side / 3}, {side / 3, side / 2}};
    out.putU32(4);
    for (auto &p : pts) {
        out.putI32(p[0]);
        out.putI32(p[1]);
    }
    out.end();
    out.record(emr::kEndPath, {});
    out.record(emr::kWidenPath, {});
    out.begin(emr::kFillPath);
    bounds(out, side);
    out.end();
    return finish(out, side);
}

Bytes widePenPath(int side, int penWidth, int points, std::uint32_t how, bool curves)
{
    EmfWriter out;
    out.record(emr::kCreatePen, {1, 0, penWidth, 0, 0}); // solid, black, round joins and caps
    out.record(emr::kSelectObject, {1});
    out.record(emr::kSelectObject, {kBlackBrush});
    const bool inPath = how != 0;
    if (inPath)
        out.record(emr::kBeginPath, {});
    out.record(emr::kMoveToEx, {side / 4, side / 2});
    out.begin(curves ? emr::kPolyBezierTo : emr::kPolylineTo);
    bounds(out, side);
    const int count = curves ? points - points % 3 : points;
    out.putU32(std::uint32_t(count));
    for (int i = 0; i < count; ++i) {
        // A tight zigzag across the middle of the frame: short segments, a join at
        // every point.
        out.putI32(side / 4 + int(std::int64_t(i) * (side / 2) / std::max(1, count)) + (i % 2) * 3);
        out.putI32(side / 2 + ((i / 2) % 2) * 3);
    }
    out.end();
    return endPathAndFinish(out, side, how);
}

Bytes dashedWidePenPath(int side, int penWidth, int points, std::uint32_t how)
{
    EmfWriter out;
    // EXTCREATEPEN: a geometric pen of the user's style, dashes of one unit and gaps of
    // one, round caps and joins.
    out.begin(emr::kExtCreatePen);
    for (std::uint32_t v : {1u, 0u, 0u, 0u, 0u, 0x00010007u, std::uint32_t(penWidth), 0u, 0u, 0u, 2u, 1u, 1u})
        out.putU32(v);
    out.end();
    out.record(emr::kSelectObject, {1});
    out.record(emr::kSelectObject, {kBlackBrush});
    const bool inPath = how != 0;
    if (inPath)
        out.record(emr::kBeginPath, {});
    out.begin(emr::kPolyline);
    bounds(out, side);
    out.putU32(std::uint32_t(points));
    for (int i = 0; i < points; ++i) {
        // From one far corner to the other and back: every segment is millions of
        // pixels long, so the dashes are counted in millions.
        const std::int32_t far = 1 << 24;
        out.putI32(i % 2 ? far : -far);
        out.putI32(i % 2 ? far : -far + i);
    }
    out.end();
    return endPathAndFinish(out, side, how);
}

Bytes regionFills(int side, int records, int rectsPerRecord)
{
    EmfWriter out;
    for (int k = 0; k < records; ++k) {
        out.begin(emr::kFillRgn);
        bounds(out, side);
        out.putU32(32 + 16 * std::uint32_t(rectsPerRecord)); // region data size
        out.putU32(std::uint32_t(kBlackBrush));
        out.putU32(32);   // header size
        out.putU32(1);    // RDH_RECTANGLES
        out.putU32(std::uint32_t(rectsPerRecord));
        out.putU32(16 * std::uint32_t(rectsPerRecord));
        bounds(out, side);
        for (int i = 0; i < rectsPerRecord; ++i) {
            // Every other pixel of the frame, row by row: nothing merges.
            std::int64_t cell = (std::int64_t(i) * 2 + k) % (std::int64_t(side) * side);
            std::int32_t x = std::int32_t(cell % side), y = std::int32_t(cell / side);
            for (std::int32_t v : {x, y, x + 1, y + 1})
                out.putI32(v);
        }
        out.end();
    }
    return finish(out, side);
}

std::vector<std::vector<IntRect>> xorClipRegionRects(int side, int baseRects, int regions, int rectsPerRegion)
{
    // Cells of a grid of 8 x 10 pixels, row by row from the row after the last one the
    // region before took (as a region keeps its rectangles), each cell's rectangle of
    // 4 x 5 pixels moved right and down by the region's number.
    const int columns = std::max(1, side / 8), gridRows = std::max(1, side / 10);
    int row = 0;
    std::vector<std::vector<IntRect>> out;
    for (int k = 0; k <= regions; ++k) {
        const int count = k == 0 ? baseRects : rectsPerRegion;
        std::vector<IntRect> rects;
        for (int i = 0; i < count; ++i) {
            const std::int32_t x = (i % columns) * 8 + k % 4, y = ((row + i / columns) % gridRows) * 10 + k % 5;
            rects.push_back(IntRect{x, y, x + 4, y + 5});
        }
        row = (row + (count + columns - 1) / columns) % gridRows;
        out.push_back(std::move(rects));
    }
    return out;
}

Bytes xorClipRegions(int side, int baseRects, int regions, int rectsPerRegion)
{
    EmfWriter out;
    const auto all = xorClipRegionRects(side, baseRects, regions, rectsPerRegion);
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::vector<IntRect> &rects = all[k];
        out.begin(emr::kExtSelectClipRgn);
        out.putU32(32 + 16 * std::uint32_t(rects.size()));
        out.putU32(k == 0 ? 5 : 3); // RGN_COPY, then RGN_XOR
        out.putU32(32);
        out.putU32(1); // RDH_RECTANGLES
        out.putU32(std::uint32_t(rects.size()));
        out.putU32(16 * std::uint32_t(rects.size()));
        bounds(out, side);
        for (const IntRect &r : rects)
            for (std::int32_t v : {r.left, r.top, r.right, r.bottom})
                out.putI32(v);
        out.end();
    }
    out.record(emr::kSelectObject, {kBlackBrush});
    out.record(emr::kSelectObject, {kNullPen});
    out.record(emr::kRectangle, {0, 0, side + 1, side + 1});
    return finish(out, side);
}

Bytes imageCopies(int side, int copies)
{
    EmfWriter out;
    for (int i = 0; i < copies; ++i) {
        out.begin(emr::kStretchDiBits);
        bounds(out, side);
        for (std::int32_t v : {0, 0, 0, 0, 2, 2}) // destination, source position and size
            out.putI32(v);
        out.putU32(80);     // offBmi
        out.putU32(40);     // cbBmi
        out.putU32(120);    // offBits
        out.putU32(16);     // cbBits
        out.putU32(0);      // DIB_RGB_COLORS
        out.putU32(0x00CC0020); // SRCCOPY
        out.putI32(side);
        out.putI32(side);
        for (std::int32_t v : {40, 2, 2}) // BITMAPINFOHEADER: size, width, height
            out.putI32(v);
        out.putU16(1);
        out.putU16(32);
        for (int k = 0; k < 6; ++k)
            out.putU32(0);
        for (std::uint32_t px : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, std::uint32_t(i) * 0x010101u})
            out.putU32(px);
        out.end();
    }
    return finish(out, side);
}

// EXTTEXTOUTW of chars characters at (x, y), each with its advance: character(i) and
// advance(i).
template <typename Character, typename Advance>
void textOut(EmfWriter &out, int side, int x, int y, int chars, Character character, Advance advance)
{
    out.begin(emr::kExtTextOutW);
    bounds(out, side);
    out.putU32(1); // GM_COMPATIBLE
    out.putF32(1);
    out.putF32(1);
    const std::uint32_t textAt = 76, dxAt = textAt + ((2 * std::uint32_t(chars) + 3) & ~3u);
    for (std::int32_t v : {x, y, chars, std::int32_t(textAt), 0, 0, 0, -1, -1, std::int32_t(dxAt)})
        out.putI32(v);
    for (int i = 0; i < chars; ++i)
        out.putU16(character(i));
    if (chars % 2)
        out.putU16(0);
    for (int i = 0; i < chars; ++i)
        out.putI32(advance(i));
    out.end();
}

Bytes hugeText(int side, int records, int chars, int fontHeight, int spacing)
{
    EmfWriter out;
    selectFont(out, fontHeight, 0);
    out.record(emr::kSetBkMode, {2}); // opaque: the text box is filled too
    for (int k = 0; k < records; ++k)
        textOut(out, side, side / 2, side / 2, chars, [](int i) { return std::uint16_t('A' + i % 26); },
                [&](int) { return spacing; });
    return finish(out, side);
}

Bytes stackedText(int side, int records, int chars, int fontHeight, int escapement)
{
    EmfWriter out;
    selectFont(out, fontHeight, escapement);
    out.record(emr::kSetBkMode, {1});
    out.record(emr::kSetTextAlign, {24}); // TA_BASELINE
    // Full blocks, each advancing by nothing: every glyph lands on the one before.
    for (int k = 0; k < records; ++k)
        textOut(out, side, 0, side, chars, [](int) { return std::uint16_t(0x2588); }, [](int) { return 0; });
    return finish(out, side);
}

std::vector<Named> benchmarkFiles()
{
    return {
        {"flood-fill-1.emf", floodFills(10000, 1)},
        {"flood-fill-2000.emf", floodFills(10000, 2000)},
        {"clip-path-20k.emf", clipPath(2000, 20000)},
        {"clip-path-200k.emf", clipPath(2000, 200000)},
        {"widen-path-100k.emf", widenedPath(2000, 100000)},
        {"region-fills-16mb.emf", regionFills(2000, 16, 65536)},
        {"xor-clip-regions-200.emf", xorClipRegions(2000, 50000, 200, 1000)},
        {"image-copies-50k.emf", imageCopies(2000, 50000)},
        {"huge-text.emf", hugeText(2000, 200, 200, -100000, 1000000)},
        {"huge-text-10k.emf", hugeText(10000, 20, 200, -100000, 5000)},
        {"huge-text-near.emf", hugeText(10000, 50, 200, -100000, 300)},
        {"huge-text-stacked.emf", stackedText(2000, 500, 200, -100000, 0)},
        {"huge-text-stacked-turned.emf", stackedText(2000, 500, 200, -100000, 450)},
        {"huge-text-stacked-10k.emf", stackedText(10000, 500, 200, -100000, 0)},
        {"widen-path-100k-10k.emf", widenedPath(10000, 100000)},
        {"wide-pen-widen-100k.emf", widePenPath(2000, 100000, 100000, emr::kWidenPath, false)},
        {"wide-pen-stroke-100k.emf", widePenPath(2000, 100000, 100000, emr::kStrokePath, false)},
        {"wide-pen-strokefill-100k.emf", widePenPath(2000, 100000, 100000, emr::kStrokeAndFillPath, false)},
        {"wide-pen-polyline-100k.emf", widePenPath(2000, 100000, 100000, 0, false)},
        {"wide-pen-beziers-widen-30k.emf", widePenPath(2000, 100000, 30000, emr::kWidenPath, true)},
        {"wide-pen-widen-1m.emf", widePenPath(2000, 100000, 1000000, emr::kWidenPath, false)},
        {"wide-pen-beziers-widen-1m.emf", widePenPath(2000, 100000, 1000000, emr::kWidenPath, true)},
        {"wide-pen-beziers-stroke-1m.emf", widePenPath(2000, 100000, 1000000, emr::kStrokePath, true)},
        {"pen-1000-beziers-stroke-1m.emf", widePenPath(2000, 1000, 1000000, emr::kStrokePath, true)},
        {"pen-1000-beziers-polyline-1m.emf", widePenPath(2000, 1000, 1000000, 0, true)},
        {"pen-1000-beziers-polyline-350k.emf", widePenPath(2000, 1000, 350000, 0, true)},
        {"pen-1000-polyline-15k.emf", widePenPath(2000, 1000, 15000, 0, false)},
        {"wide-pen-widen-400k.emf", widePenPath(2000, 100000, 400000, emr::kWidenPath, false)},
        {"wide-pen-dashed-widen.emf", dashedWidePenPath(2000, 100000, 20, emr::kWidenPath)},
        {"wide-pen-dashed-stroke.emf", dashedWidePenPath(2000, 100000, 20, emr::kStrokePath)},
        {"wide-pen-dashed-polyline.emf", dashedWidePenPath(2000, 100000, 20, 0)},
    };
}

} // namespace tamvid::metafile::costly
