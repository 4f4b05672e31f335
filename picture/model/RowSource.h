#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "picture/model/PixelLayout.h"
#include "picture/model/TBitmap.h"

namespace tamvid {

// Told how many of a picture's rows are done, for a progress bar.
using RowProgress = std::function<void(int done, int rows)>;

// Rows for a writer (writeBmp, writePng) when they are not in the bitmap's storage: asked
// for a batch of consecutive picture rows in the file's order (ys), it points rows[k] at
// row ys[k]'s bytes (the bitmap's stride and format), valid until the next call.
using BmpRowSource = std::function<void(const int *ys, int count, const std::uint8_t **rows)>;

// A picture read a batch of rows at a time, top row first, for the use cases that need
// only some rows (reveal) or one batch at a time (hide, decode): the rows of the 32-bit
// bitmap that opening the file whole and converting it to 32 bits (TBitmap::convertTo32)
// gives, each width() words of blue, green, red and the fourth byte as that bitmap holds
// it. Only as much of the file is read and decoded as the rows asked for need, and the
// picture is never held whole. The one family of row readers: bitmap files
// (BmpRowReader), PNG, JPEG and TIFF files, and a picture already decoded whole
// (BitmapRows). Not copyable; one reader, one pass.
class PictureRows {
public:
    virtual ~PictureRows() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The next count rows (1 <= count, not beyond the last row) into out, one after the
    // other, width() * 4 bytes a row. Raises the error that opening the file whole raises
    // for its data, once the rows asked for reach that data; or WholePictureNeeded when the
    // reader leaves the file to the whole-picture decoder (data it does not take on
    // itself, such as a damaged stream whose outcome that decoder decides).
    virtual void readRows(int count, std::uint8_t *out) = 0;
    // The colour table the converted bitmap keeps from the opened one (a grey JPEG's
    // quantizer palette), which a bitmap file made from it carries; none by default.
    virtual std::vector<ColorValue> palette() const { return {}; }
    // The bits per pixel of the bitmap that opening the file whole gives, before its
    // conversion to 32 bits: 32 unless the reader's decoder makes fewer (a JPEG file's
    // 24, or 8 with the palette()).
    virtual int openedBitsPerPixel() const { return 32; }
    // The values of a bitmap file that the converted bitmap keeps (the OS/2 header's
    // mark, the row order, the resolution, and the header values that pass through while
    // no pixel changes), which a bitmap file made from the rows carries; none by default.
    virtual BitmapFileValues fileValues() const { return {}; }
};

// Thrown by PictureRows::readRows: open the file whole instead; its result or its error
// is the answer. Nothing the reader gave before counts.
struct WholePictureNeeded : std::exception {
    const char *what() const noexcept override { return "the picture is read whole"; }
};

} // namespace tamvid
