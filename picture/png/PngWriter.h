#pragma once

#include "picture/model/RowSource.h"

#include <string>

namespace tamvid {

class ByteSink;
class TBitmap;

// Writes a bitmap as a PNG file: 8 bits per channel, RGB, not interlaced, each pixel the
// colour the bitmap's pixel reads give, so that the red, green and blue bytes are those
// of the 32-bit bitmap file Save Image writes for it. The fourth byte of a 32-bit pixel
// is not written: the bitmap file holds it under a header that declares no alpha (no
// compression, or red, green and blue masks only), every reader ignores it there and the
// window draws the picture opaque, so no bitmap of ours has an alpha channel to keep.
// Rows are filtered and compressed a batch at a time as they come, with a fast deflate
// (a target is written once and read once), each batch in two pieces that two threads
// compress at once (one where the process may run on one core only); the chunks and the
// rows they inflate to are the same whatever the threads. The memory is that of a few
// batches, one block laid out once. (The deflate bytes are the Intel storage library's: on the virtual machines
// that test the project it now and then chooses another match for the same rows, in
// about one process in two thousand, so two files of the same rows are compared by
// their chunks and rows.) An empty bitmap writes nothing, as writeBmp does. Raises the
// sink's errors.
void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress = {});
// The same with the rows of source (asked for top row first, a batch at a time, each
// row once) instead of the bitmap's storage: bitmap gives the size and format only.
void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source);

// For tests and measurements: the rows of a batch (0: about 1 MB of the bitmap, at most
// 256 rows), the threads (0: two where the process may run on two cores or more; 2
// compresses every batch of two rows or more on two threads, however small), the plain
// filter loop instead of its SIMD forms, and its SIMD form of four pixels (SSSE3)
// instead of the widest the processor has. The chunks depend on the rows of a batch only.
struct PngWriteSettings {
    int rowsPerBatch = 0;
    int threads = 0;
    bool plainFilter = false;
    bool narrowFilter = false;
};
void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source,
              const PngWriteSettings &settings);

} // namespace tamvid
