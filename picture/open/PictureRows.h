#pragma once

#include "picture/model/RowSource.h"

#include <memory>

namespace tamvid {

class PictureInput;

// The rows of the picture that opening the identified file (openOriginal) and converting
// it to 32 bits gives, read a batch at a time (model/RowSource.h), from the file's one
// descriptor, where the identification names a row reader (PictureInput::rowReader: PNG,
// JPEG, TIFF). Nothing for every other kind (a bitmap file has its own reader,
// BmpRowReader), and for a file whose reader leaves it to the whole-picture decoder:
// openOriginal then gives the answer.
std::unique_ptr<PictureRows> openPictureRows(const PictureInput &input);

} // namespace tamvid
