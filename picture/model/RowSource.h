#pragma once

#include <cstdint>
#include <functional>

namespace tamvid {

// Told how many of a picture's rows are done, for a progress bar.
using RowProgress = std::function<void(int done, int rows)>;

// Rows for a writer (writeBmp, writePng) when they are not in the bitmap's storage: asked
// for a batch of consecutive picture rows in the file's order (ys), it points rows[k] at
// row ys[k]'s bytes (the bitmap's stride and format), valid until the next call.
using BmpRowSource = std::function<void(const int *ys, int count, const std::uint8_t **rows)>;

} // namespace tamvid
