#pragma once

#include "ByteReader.h"

namespace tamvid {

class ByteSink;
class TBitmap;

// Reads a Windows bitmap file: the 12-byte OS/2 core header or an info header of 40
// bytes or more (V2 to V5 and the 64-byte OS/2 2.x header read as 40 plus extra);
// 1, 4, 8, 16, 24 and 32 bits per pixel; no compression, colour masks for 16 and 32
// bits, and run-length encoding of 4 and 8 bits (decoded into the device format, the
// file's bytes kept until the first change). A file of 0 bytes gives an empty bitmap.
// Raises "Stream read error" when the file ends inside the file header, the info
// header, the colour masks or the colour table, and "Bitmap image is not valid" for
// everything else it refuses, the pixel storage ceiling included. Pixel data shorter
// than declared leaves the missing pixels zero.
TBitmap readBmp(ByteView bytes);

// Writes a bitmap as a Windows bitmap file, in the form its history asks for: the
// untouched bytes of a run-length-encoded file, the 12-byte OS/2 core header, or the
// 40-byte info header with colour masks and colour table; an empty bitmap writes
// nothing. Rows go to the sink one at a time, never as a copy of the whole file.
void writeBmp(const TBitmap &bitmap, ByteSink &sink);

} // namespace tamvid
