#pragma once

#include "ByteReader.h"

namespace tamvid {

class ByteSink;
class TBitmap;

// Reads a Windows bitmap file (every header form, bit depth, bit-field layout and
// run-length encoding). A file of 0 bytes gives an empty bitmap. Raises
// "Bitmap image is not valid" or "Stream read error".
TBitmap readBmp(ByteView bytes);

// Writes a bitmap as a Windows bitmap file, in the form its history asks for: the
// untouched bytes of a run-length-encoded file, the 12-byte OS/2 core header, the
// 40-byte info header with colour table or masks; an empty bitmap writes nothing.
void writeBmp(const TBitmap &bitmap, ByteSink &sink);

} // namespace tamvid
