#pragma once

#include "ByteReader.h"

#include <cstdint>
#include <functional>
#include <memory>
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

// Rows for writeBmp when they are not in the bitmap's storage: asked for a batch of
// consecutive picture rows in the file's order (ys), it points rows[k] at row ys[k]'s
// bytes (the bitmap's stride and format), valid until the next call.
using BmpRowSource = std::function<void(const int *ys, int count, const std::uint8_t **rows)>;
// writeBmp with the header of bitmap (size, format, palette, file values) and the rows of
// source; bitmap's own pixels are not read.
void writeBmp(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source);

// A bitmap file read a few rows at a time as loadBmpFile(fileName, BmpLoad::Converted32)
// reads it whole, for writing a changed copy without holding the picture.
class BmpRowReader {
public:
    // Opens the file with loadBmpFile's errors. Nothing when loadBmpFile would read the
    // file whole (not a plain file, 0 bytes, run-length data, headers beyond its first
    // bytes): load it then.
    static std::unique_ptr<BmpRowReader> open(const std::string &fileName);
    ~BmpRowReader();
    BmpRowReader(const BmpRowReader &) = delete;
    BmpRowReader &operator=(const BmpRowReader &) = delete;

    // The bitmap loadBmpFile gives but for its pixels: size, format, palette and file
    // values. Its storage is reserved but never touched.
    const TBitmap &shape() const;
    // Says that the rows written will not all be the file's: the header values a bitmap
    // keeps only until its first pixel write (image size, colours used and important)
    // leave the shape, as that write drops them.
    void pixelsWillChange();
    // The picture's rows ys[0..count) (consecutive, in either direction) as the loaded
    // bitmap holds them, into out, shape().stride() bytes a row.
    void readRows(const int *ys, int count, std::uint8_t *out);

private:
    struct State;
    explicit BmpRowReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tamvid
