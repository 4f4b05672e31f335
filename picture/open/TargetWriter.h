#pragma once

#include "picture/model/RowSource.h"
#include "picture/open/PictureFormats.h"

#include <string>

namespace tamvid {

class ByteSink;
class TBitmap;
class TPicture;

// The target's writer, chosen by the output's name: a PNG file for a name ending in .png
// (namesPngFile, in any case; writePng), the bitmap file otherwise (writeBmp). source,
// when given, gives the rows instead of the bitmap's storage; progress hears of each
// batch. Raises the sink's errors.
void writeTarget(const TBitmap &bitmap, const std::string &fileName, ByteSink &sink, const RowProgress &progress = {},
                 const BmpRowSource &source = {});

// Save Image with the PNG entry: the picture's bitmap as a PNG file, written whole or not
// at all (AtomicFileWriter). A picture that holds no bitmap gives a file of 0 bytes when
// empty and "Bitmap image is not valid" otherwise.
void savePictureAsPng(const TPicture &picture, const std::string &fileName, const RowProgress &progress = {});

} // namespace tamvid
