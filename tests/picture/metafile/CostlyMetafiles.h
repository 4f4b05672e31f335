#pragma once

// Small enhanced metafiles that ask the player for a great deal of work: each family of
// costly drawing operations, sized by its arguments, for the benchmark files that
// tamvid-make-costly-metafiles writes and for the tests that keep each one bounded.

#include "picture/metafile/EmfDocument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamvid::metafile::costly {

using Bytes = std::vector<std::uint8_t>;

// The header of a generated file of w x h pixels on a reference device of 10 pixels a
// millimetre, so that logical units and pixels coincide.
EmfHeader pixelFrame(int w, int h);

// fills flood fills of the whole frame (side x side pixels), alternately black and white.
Bytes floodFills(int side, int fills);
// A polygon of points scattered vertices made a clip path, then a fill.
Bytes clipPath(int side, int points);
// A short path widened with a pen penWidth logical units wide, then filled.
Bytes widenedPath(int side, int penWidth);
// A tight zigzag of points points (Bezier curves when curves) drawn with a round pen
// penWidth logical units wide: how is WIDENPATH (then FILLPATH), STROKEPATH or
// STROKEANDFILLPATH of the path made of it, or 0 for the figure drawn outside a path.
Bytes widePenPath(int side, int penWidth, int points, std::uint32_t how, bool curves);
// The same with a geometric pen of the user's style (dashes and gaps of one unit) over
// points points that run between two far corners, millions of pixels apart.
Bytes dashedWidePenPath(int side, int penWidth, int points, std::uint32_t how);
// records FILLRGN records of rectsPerRecord one-pixel rectangles each.
Bytes regionFills(int side, int records, int rectsPerRecord);
// A clip region of baseRects small rectangles (EXTSELECTCLIPRGN, RGN_COPY), then
// regions regions of rectsPerRegion rectangles each combined into it by XOR, each
// shifted from the one before so that the clip splits into ever more rectangles, then a
// fill of the frame through the clip.
Bytes xorClipRegions(int side, int baseRects, int regions, int rectsPerRegion);
// The rectangles of those regions in pixels, right and bottom edges excluded: the clip
// region first, then each region combined into it.
std::vector<std::vector<IntRect>> xorClipRegionRects(int side, int baseRects, int regions, int rectsPerRegion);
// copies STRETCHDIBITS copies of a 2 x 2 bitmap over the whole frame.
Bytes imageCopies(int side, int copies);
// records lines of chars characters in a font of the given height with spacing
// advances between the characters.
Bytes hugeText(int side, int records, int chars, int fontHeight, int spacing);
// records lines of chars full blocks (U+2588) in a font of the given height, turned by
// escapement tenths of a degree, all at one point (advances of 0): each block covers the
// frame from its bottom-left corner, one upon another.
Bytes stackedText(int side, int records, int chars, int fontHeight, int escapement);

struct Named {
    std::string name;
    Bytes bytes;
};

// The files of the benchmark, at the sizes that once cost minutes.
std::vector<Named> benchmarkFiles();

} // namespace tamvid::metafile::costly
