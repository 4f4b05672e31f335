#pragma once

#include "picture/model/RowSource.h"

#include <memory>

namespace tamvid {

class PictureInput;

// The rows of the picture that opening the identified file (openOriginal) and converting
// it to 32 bits gives, read a batch at a time (model/RowSource.h), from the file's one
// descriptor, where the identification names a row reader (PictureInput::rowReader: a
// bitmap file, PNG, JPEG, TIFF). Each call opens a new reader at the file's first row.
// Nothing for every other kind, and for a file whose reader leaves it to the
// whole-picture decoder from its headers (a bitmap file of run-length data or of 0
// bytes, a PNG file the reader does not take on): openOriginal then gives the answer.
// Raises the headers' errors that opening the file whole raises.
std::unique_ptr<PictureRows> openPictureRows(const PictureInput &input);

} // namespace tamvid
