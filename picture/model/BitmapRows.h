#pragma once

#include "picture/model/RowSource.h"
#include "picture/model/TBitmap.h"

namespace tamvid {

// A picture decoded whole, handed out as a row reader hands out its rows (PictureRows),
// so that a picture without a row reader takes the same road as one with: the rows of a
// 32-bit bitmap (TBitmap::convertTo32), top row first, with its palette and file values.
// The reader keeps a copy that shares the bitmap's storage and never changes it, so
// several readers read the one decoded picture.
class BitmapRows final : public PictureRows {
public:
    // bitmap holds blue, green, red, x words (isBgrx32), or no pixels.
    explicit BitmapRows(TBitmap bitmap);

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    void readRows(int count, std::uint8_t *out) override;
    std::vector<ColorValue> palette() const override { return m_bitmap.palette(); }
    BitmapFileValues fileValues() const override { return m_bitmap.fileValues(); }

private:
    TBitmap m_bitmap;
    int m_width = 0;
    int m_height = 0;
    int m_next = 0;
};

} // namespace tamvid
