#pragma once

#include "ByteReader.h"

#include <functional>
#include <string>

namespace tamvid {

class ByteSink;
class TBitmap;

// Told how many of a picture's rows are done, for a progress bar.
using RowProgress = std::function<void(int done, int rows)>;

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

enum class BmpLoad {
    AsStored,    // what readBmp gives for the file's bytes
    Converted32, // what readBmp followed by TBitmap::convertTo32 gives
};

// Reads a bitmap file as readBmp reads the file's bytes (readWholeFile's errors first),
// without holding the file in memory: the headers come from the file's first bytes and
// the rows go straight from the file into the pixel storage, or, for Converted32, are
// decoded a few at a time into the 32-bit bitmap, so that the unconverted pixels are
// never held either. Run-length files, headers longer than the first bytes read, and
// files that are not plain files are read whole.
//
// With topRows >= 0 only the picture's top rows are read, into a bitmap of that many rows
// (all of them when the picture has fewer), after the same checks of the headers and of
// the whole picture's size. Run-length files and whatever is read whole come back whole.
TBitmap loadBmpFile(const std::string &fileName, BmpLoad mode, const RowProgress &progress = {},
                    int topRows = -1);

struct BmpSize {
    int width = 0;
    int height = 0;
};

// The width and height that loading the bitmap file gives, read from its first bytes
// only, with the errors its headers and colour table give and the storage ceiling's
// (not a refusal of memory, which only allocating shows). A file of 0 bytes is 0 x 0.
BmpSize probeBmpFile(const std::string &fileName);

// Writes a bitmap as a Windows bitmap file, in the form its history asks for: the
// untouched bytes of a run-length-encoded file, the 12-byte OS/2 core header, or the
// 40-byte info header with colour masks and colour table; an empty bitmap writes
// nothing. Rows go to the sink straight from the storage, in batches, never as a copy
// of the whole file; progress hears of each batch.
void writeBmp(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress = {});

} // namespace tamvid
