#pragma once

// What the row-reader targets (fuzz_png_rows, fuzz_jpeg_rows, fuzz_tiff_rows) share: the
// whole-picture decoder's answer for a file, and the check that a row reader over the
// same file gives the rows of that answer, batch by batch, or refuses as it refuses.

#include "base/Errors.h"
#include "picture/model/RowSource.h"
#include "picture/model/TBitmap.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamvid::fuzz {

// What opening the file whole gave: its picture converted to 32 bits, or its error; and
// the short-data notes told meanwhile.
struct WholeAnswer {
    std::optional<TBitmap> bitmap;
    std::string text, detail;
    ErrorCode code = ErrorCode::Unclassified;
    std::vector<std::string> notes;
};

// Runs decode (which returns the opened bitmap or raises) and converts what it gave.
WholeAnswer wholeAnswer(const std::function<TBitmap()> &decode);

// How a reader may refuse a file it has opened.
enum class RowRefusal {
    // With the whole decoder's error (text, detail and code), once the rows reach the
    // damage, or by leaving the file to that decoder (WholePictureNeeded).
    SameErrorOrWhole,
    // Only by leaving the file to the whole decoder: the reader raises no error of its own.
    WholeOnly,
};

// The batch size for an input: 1, 2, 3, 7, 16, 64 rows, or all at once, by its size.
int batchFor(std::size_t inputSize);

// Reads every row of rows, batch rows at a time, each batch into a buffer of exactly its
// size (AddressSanitizer sees a write beyond it), and fails the input (fuzz::fail)
// unless: the size is the whole picture's; every batch is the whole picture's rows; the
// palette is the whole picture's; the reader refuses only as refusal allows, and only
// where the whole decoder refuses too; and once every row is read, the whole decoder
// succeeded and told the same short-data notes.
void compareRows(PictureRows &rows, const WholeAnswer &whole, int batch, RowRefusal refusal);

} // namespace tamvid::fuzz
