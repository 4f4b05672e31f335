#pragma once

#include "picture/model/RowSource.h"
#include "picture/open/PictureFormats.h"

#include <string>

namespace tamvid {

class ByteSink;
class TBitmap;
class TPicture;

// The order in which a writer asks a row source for rows: the bitmap file's own order
// (writeBmp; bottom row first for most files), or top row first, the order decoders give
// them (writeBmpTopFirst, which needs a sink that places rows for a bottom-up file). A
// PNG file is always asked top row first.
enum class SourceOrder { File, TopFirst };

// The target's writer, chosen by the output's name: a PNG file for a name ending in .png
// (namesPngFile, in any case; writePng), the bitmap file otherwise (writeBmp, or
// writeBmpTopFirst for SourceOrder::TopFirst). source, when given, gives the rows
// instead of the bitmap's storage; progress hears of each batch. Raises the sink's
// errors. The one place where an output's name picks its format.
void writeTarget(const TBitmap &bitmap, const std::string &fileName, ByteSink &sink, const RowProgress &progress = {},
                 const BmpRowSource &source = {}, SourceOrder order = SourceOrder::File);

// Save Image with the PNG entry: the picture's bitmap as a PNG file, written whole or not
// at all (AtomicFileWriter). A picture that holds no bitmap gives a file of 0 bytes when
// empty and "Bitmap image is not valid" otherwise.
void savePictureAsPng(const TPicture &picture, const std::string &fileName, const RowProgress &progress = {});

} // namespace tamvid
