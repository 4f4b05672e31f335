#pragma once

#include "picture/model/RowSource.h"
#include "picture/open/OriginalRoutes.h"

#include <memory>
#include <string>

namespace tamvid {

// The rows of the picture that opening the file by the route (openOriginal) and
// converting it to 32 bits gives, read a batch at a time (model/RowSource.h), for the
// kinds stored in row order that have a row reader: PNG, JPEG (the JPEG route, and a
// JPEG file opened by its content) and TIFF. Nothing for a file that is not a regular
// file, for every other kind (a bitmap file has its own reader, BmpRowReader), and for
// a file whose reader leaves it to the whole-picture decoder: openOriginal then gives
// the answer.
std::unique_ptr<PictureRows> openPictureRows(OpenRoute route, const std::string &fileName);

} // namespace tamvid
