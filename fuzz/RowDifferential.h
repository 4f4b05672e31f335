#pragma once

// What the row-reader targets (fuzz_png_rows, fuzz_jpeg_rows, fuzz_tiff_rows) share: the
// whole-picture decoder's answer for a file, the check that a row reader over the same
// file gives the rows of that answer, batch by batch, or refuses as it refuses, and the
// one input's run of a target from the opening of the reader to that check.

#include "base/Errors.h"
#include "picture/model/FileKind.h"
#include "picture/model/RowSource.h"
#include "picture/model/TBitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// A row reader opened over a file by name, or null where it does not take the file.
using OpenRows = std::function<std::unique_ptr<PictureRows>(const std::string &fileName)>;

// One input of a row reader's target: the input as a file; where openRows opens it, its
// rows against decodeWhole's answer for the same file (compareRows, in the batch size
// batchFor gives the input). Returns what LLVMFuzzerTestOneInput returns.
int compareWithWhole(const std::uint8_t *data, std::size_t size, const OpenRows &openRows,
                     const std::function<TBitmap(const std::string &fileName)> &decodeWhole, RowRefusal refusal);

// The same where the whole decoder is decodeRaster of the input's bytes.
int compareWithRaster(const std::uint8_t *data, std::size_t size, RasterFormat format, const OpenRows &openRows,
                      RowRefusal refusal);

} // namespace tamvid::fuzz
