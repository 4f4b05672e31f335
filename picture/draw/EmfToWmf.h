#pragma once

#include "picture/metafile/EmfDocument.h"

#include <vector>

namespace tamvid::metafile {

// A placeable Windows metafile of the same picture: the enhanced metafile is played
// through a recording paint device whose every fill, outline, text and image becomes a
// Windows metafile record in the placeable box's units. Curves are flattened and text
// is kept as its outlines, so the result looks the same in any player without our
// fonts. The box and inch value are chosen so that the file, loaded again on a display
// of logicalDpi pixels per inch, has the given size in pixels.
std::vector<std::uint8_t> convertEmfToWmf(const EmfDocument &emf, int width, int height, int logicalDpi);

} // namespace tamvid::metafile
