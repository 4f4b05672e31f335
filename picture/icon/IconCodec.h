#pragma once

#include "base/ByteReader.h"
#include "picture/model/TBitmap.h"

#include <cstdint>
#include <vector>

namespace tamvid {

// What loading an icon reads: the 6-byte directory header, and the icon's own size,
// which is the size of the first directory entry (a stored 0 meaning 256), or 0 x 0
// when the file holds no complete first entry.
struct IconDirectory {
    int type = 0;
    int count = 0;
    int width = 0;
    int height = 0;
};

// The directory types a file may have: an icon file's are 0 and 1; a cursor file (type
// 2, each entry's hot spot where an icon has its planes and bit count) is read as an
// icon too where cursors are asked for, its hot spot ignored.
enum class IconFile { Icon, IconOrCursor };

// Raises "Stream read error" when the file ends inside the 6-byte header and "Icon image
// is not valid" when its type is above 1 (above 2 for IconFile::IconOrCursor).
IconDirectory readIconDirectory(ByteView bytes, IconFile file = IconFile::Icon);

// One decoded icon image, top row first. Either colour plus an AND mask (Windows'
// screen AND mask then XOR colour), or colour plus straight alpha.
struct IconImage {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<ColorValue> colors; // width * height
    std::vector<std::uint8_t> mask; // 1 = keep the screen (then XOR the colour); with !hasAlpha
    std::vector<std::uint8_t> alpha; // 0..255; with hasAlpha
};

// Chooses, among the directory entries of the given size, the one with the highest bit
// depth (the first of equals) and decodes it: a DIB (info header of 40 bytes or more,
// height doubled, 1, 4, 8, 24 or 32 bits per pixel without compression, then the AND
// mask; 32 bits with a non-zero alpha byte anywhere use alpha) or a PNG. Raises "Icon
// image is not valid" when no entry fits or the chosen one cannot be read.
IconImage readIconImage(ByteView bytes, int width, int height);

// Composites the image into the rectangle (x, y, width, height) of the target, scaling
// it (nearest neighbour) when its size differs; clipped to the target.
void drawIconImage(const IconImage &image, TBitmap &target, int x, int y, int width, int height);

} // namespace tamvid
