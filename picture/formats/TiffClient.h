#pragma once

#include "picture/model/TBitmap.h"

#include <cstdint>
#include <string>

#include <tiffio.h>

// What the TIFF readers share: libtiff opened over bytes in memory (a mapped file), with
// its messages kept or silenced and its allocations bounded, and its RGBA reader's words
// turned into the bitmap's pixels.

namespace tamvid {

// libtiff's options for the readers: one allocation may take at most the bytes of the
// largest bitmap allowed (so a strip or tile claiming more fails instead of exhausting
// memory); errors keep their message in *lastError (the detail of a refusal), warnings
// are dropped. Raises "Out of system resources" when libtiff cannot allocate them.
class TiffOptions {
public:
    explicit TiffOptions(std::string *lastError);
    ~TiffOptions();
    TiffOptions(const TiffOptions &) = delete;
    TiffOptions &operator=(const TiffOptions &) = delete;
    TIFFOpenOptions *get() const { return m_options; }

private:
    TIFFOpenOptions *m_options;
};

// Bytes libtiff reads as it reads a file it maps: in place, every offset and count
// checked against the size.
struct TiffMemoryFile {
    const std::uint8_t *data;
    std::uint64_t size;
    std::uint64_t position;
};

// Opens the bytes for reading (the TIFF named "picture"); null when libtiff refuses them.
// The file must outlive the handle.
TIFF *openTiffInMemory(TiffMemoryFile &file, const TiffOptions &options);

class TiffGuard {
public:
    explicit TiffGuard(TIFF *tiff) : m_tiff(tiff) {}
    ~TiffGuard()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    TiffGuard(const TiffGuard &) = delete;
    TiffGuard &operator=(const TiffGuard &) = delete;
    TIFF *get() const { return m_tiff; }

private:
    TIFF *m_tiff;
};

// The first page as libtiff's RGBA reader sees it (every photometric kind, depth,
// strip and tile layout it knows, top row first), when the reader takes it. Raises
// "Bitmap image is not valid" for a file libtiff cannot open at all.
class TiffRgbaPage {
public:
    TiffRgbaPage(TIFF *tiff, const std::string &lastError);
    ~TiffRgbaPage() { TIFFRGBAImageEnd(&m_image); } // also after a failed start: it frees nothing twice
    TiffRgbaPage(const TiffRgbaPage &) = delete;
    TiffRgbaPage &operator=(const TiffRgbaPage &) = delete;
    bool taken() const { return m_taken; }
    TIFFRGBAImage &image() { return m_image; }

private:
    TIFFRGBAImage m_image{};
    bool m_taken = false;
};

// Turns the RGBA reader's words in the bitmap's rows (the raster the reader filled,
// red in the lowest byte) into the bitmap's pixels: blue, green, red, composited on white
// as the reader gave them (premultiplied, except grey with unassociated alpha).
void rgbaWordsToPixels(TBitmap &bitmap, const TIFFRGBAImage &image);

} // namespace tamvid
