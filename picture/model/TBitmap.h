#pragma once

#include "base/LargeBuffer.h"
#include "picture/model/PixelLayout.h"
#include "picture/model/RowDecoder.h"
#include "picture/model/TGraphic.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>


namespace tamvid {

// What a bitmap remembers of the file it was read from, for writing it back.
struct BitmapFileValues {
    // Read from a file with the 12-byte OS/2 core header; copies, resized and converted
    // bitmaps inherit the mark.
    bool os2Core = false;
    // The file stored its rows top row first (negative height).
    bool topDown = false;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    // Header values that pass through only while no pixel has changed.
    struct Unchanged {
        std::uint32_t imageSize = 0;
        std::uint32_t colorsUsed = 0;
        std::uint32_t colorsImportant = 0;
    };
    std::optional<Unchanged> unchanged;
};

class TBitmap final : public TGraphic {
public:
    // A new bitmap: empty (0 x 0), device format, no palette.
    TBitmap();
    // A copy shares the pixel storage until either side first changes.
    TBitmap(const TBitmap &other);
    TBitmap &operator=(const TBitmap &other);
    TBitmap(TBitmap &&other) noexcept;
    TBitmap &operator=(TBitmap &&other) noexcept;
    ~TBitmap() override;

    // A bitmap of the given format and size with every storage byte zero. Bit15, Bit16
    // and Custom take their layout from masks (Bit15 and Bit16 use 5-5-5 and 5-6-5
    // without them); the paletted formats take the palette. Raises errorText when the
    // size is beyond the ceiling or the memory cannot be had.
    static TBitmap create(PixelFormat format, int width, int height, std::vector<ColorValue> palette = {},
                          std::optional<ColorMasks> masks = std::nullopt, int customBitsPerPixel = 32,
                          const char *errorText = nullptr);

    GraphicKind kind() const override { return GraphicKind::Bitmap; }
    int width() const override;
    int height() const override;
    bool empty() const override { return m_pixelWidth == 0; }
    std::unique_ptr<TGraphic> clone() const override;
    void drawOnto(TBitmap &target, int x, int y) const override;

    PixelFormat pixelFormat() const;
    // Bits per pixel of the storage: 1, 4, 8, 16, 24 or 32.
    int bitsPerPixel() const;
    const std::vector<ColorValue> &palette() const;
    const std::optional<ColorMasks> &masks() const;
    // The format, bits, palette and masks together: how the storage's rows are laid out.
    PixelLayout pixelLayout() const;
    const BitmapFileValues &fileValues() const;
    void setFileValues(const BitmapFileValues &values);
    // The bytes of the run-length-encoded file this bitmap was read from, until its
    // first change; null otherwise.
    const std::vector<std::uint8_t> *rleFileBytes() const;
    void setRleFileBytes(std::vector<std::uint8_t> bytes);
    void setPalette(std::vector<ColorValue> palette);

    // Sizing keeps the format, palette and the common area; new pixels are white.
    void setWidth(int width);
    void setHeight(int height);
    void setSize(int width, int height);

    // Convert to 32 bits per pixel (no masks). A 32-bit bitmap without masks is left
    // as it is; an empty bitmap stays empty and records the 32-bit format.
    void convertTo32();

    // True when the storage holds 32-bit pixels in the blue, green, red, x layout
    // (32 bits without masks, or the device format): the rows can be worked on directly.
    bool isBgrx32() const { return m_fast32; }

    ColorValue pixel(int x, int y) const
    {
        if (unsigned(x) >= unsigned(m_pixelWidth) || unsigned(y) >= unsigned(m_pixelHeight))
            return kNoPixel;
        if (m_fast32)
            return colorFromBgrx(reinterpret_cast<const std::uint32_t *>(m_bits + std::size_t(y) * m_stride)[x]);
        return slowPixel(x, y);
    }

    void setPixel(int x, int y, ColorValue value)
    {
        if (unsigned(x) >= unsigned(m_pixelWidth) || unsigned(y) >= unsigned(m_pixelHeight))
            return;
        if (!m_writable)
            prepareForWrite();
        if (m_fast32)
            reinterpret_cast<std::uint32_t *>(m_bits + std::size_t(y) * m_stride)[x] = bgrxFromColor(value & 0x00FFFFFF);
        else
            slowSetPixel(x, y, value & 0x00FFFFFF);
    }

    // Rows in memory are top row first, stride bytes apart, each padded to 4 bytes.
    std::size_t stride() const { return m_stride; }
    const std::uint8_t *scanLine(int y) const { return m_bits + std::size_t(y) * m_stride; }
    // Takes this bitmap's own storage first (copy on first write).
    std::uint8_t *mutableScanLine(int y)
    {
        if (!m_writable)
            prepareForWrite();
        return m_bits + std::size_t(y) * m_stride;
    }
    // Call before writing rows through pointers obtained earlier.
    void beginWrite()
    {
        if (!m_writable)
            prepareForWrite();
    }

    // Decodes row y into width colour values in the blue, green, red, 0 word layout.
    void readRowBgrx(int y, std::uint32_t *out) const;

    // Draw (bitmap, x, y, graphic): an empty graphic draws nothing.
    void draw(int x, int y, const TGraphic &graphic);

    // After painting on the pixels (TCanvas): clears the fourth byte of every pixel,
    // which Qt sets to 0xFF, so the pixels read and save as the model says.
    void clearPaddingBytes();

    // Same storage (for tests of copy on first write).
    bool sharesStorageWith(const TBitmap &other) const { return m_data == other.m_data; }

    // The shared storage; opaque outside TBitmap.cpp.
    struct Data;

private:
    ColorValue slowPixel(int x, int y) const;
    void slowSetPixel(int x, int y, ColorValue value);
    void prepareForWrite();
    void refreshCache();
    void resize(int width, int height);

    std::shared_ptr<Data> m_data;
    // Cached from m_data for the per-pixel paths.
    std::uint8_t *m_bits = nullptr;
    std::size_t m_stride = 0;
    int m_pixelWidth = 0;  // 0 when empty
    int m_pixelHeight = 0; // 0 when empty
    bool m_fast32 = true;
    // True when writes may go straight to the storage: it is ours alone and holds
    // nothing that the first change must drop. A copy clears it on its source too.
    mutable bool m_writable = false;
};

} // namespace tamvid
