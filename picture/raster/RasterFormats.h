#pragma once

#include "base/ByteReader.h"
#include "picture/open/SizeProbe.h"
#include "picture/model/TBitmap.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tamvid {

// The picture formats read through a decoding library, each into a 32-bit bitmap (blue,
// green, red, 0), transparent parts composited on white as a viewer shows them: PNG,
// TIFF (first page), WebP (an animation: its first frame), GIF (first frame), HEIC and
// AVIF.
enum class RasterFormat { Png, Tiff, Webp, Gif, Heic, Avif };

// The format an extension (without the dot, any case) names: png, tif, tiff, webp, gif,
// heic, avif.
std::optional<RasterFormat> rasterFormatForExtension(const std::string &extension);
// The format's short name: png, tiff, webp, gif, heic, avif.
const char *rasterFormatName(RasterFormat format);

// The format whose signature the first bytes of a file carry (at least the first 64
// bytes where the file has them; HEIC and AVIF are told apart by the brands of their
// first box, so up to its end, at most 4 KiB, helps).
std::optional<RasterFormat> rasterFormatOfContent(ByteView head);

// Decodes a whole file. Raises "Bitmap image is not valid" when the library refuses the
// file (damaged, truncated, not of the format, a kind of the format not read), and
// "Out of system resources" when the picture is beyond the bitmap ceilings
// (limits::bitmapSizeAllowed, limits::pictureWorthFile) or its memory cannot be had.
TBitmap decodeRaster(RasterFormat format, ByteView bytes);

// A PNG's pixels as blue, green, red and alpha, not composited: the images inside icons
// keep their transparency. Raises as decodeRaster does.
TBitmap decodePngWithAlpha(ByteView bytes);

// The size decodeRaster gives for the file, read from its headers where the library
// allows; raises the errors those headers raise (with "Cannot open file %s" for a file
// that cannot be opened).
ProbedSize probeRasterFile(RasterFormat format, const std::string &fileName);

namespace raster {

// The decoded picture's bitmap: 32 bits per pixel, every byte zero. Raises "Bitmap
// image is not valid" for a side of 0 or less, "Out of system resources" beyond the
// ceilings for a file of fileBytes bytes.
TBitmap makeBitmap(std::int64_t width, std::int64_t height, std::uint64_t fileBytes);
// The same checks without a bitmap, for the header probes.
void checkSize(std::int64_t width, std::int64_t height, std::uint64_t fileBytes);

// Rows holding blue, green, red, alpha: each pixel composited on white (alpha already
// multiplied into the colours when premultiplied), and the fourth byte set to 0.
void compositeOnWhite(TBitmap &bitmap, bool premultiplied);

// The size of a regular file (0 for anything else); raises "Cannot open file %s" when
// it cannot be opened.
std::uint64_t fileSizeOf(const std::string &fileName);

// A file opened for a header probe, with its size (fileSizeOf), closed when it goes;
// raises "Cannot open file %s" with the system's reason when it cannot be opened.
class ProbeFile {
public:
    explicit ProbeFile(const std::string &fileName);
    ~ProbeFile();
    ProbeFile(const ProbeFile &) = delete;
    ProbeFile &operator=(const ProbeFile &) = delete;
    std::FILE *get() const { return m_file; }
    std::uint64_t size() const { return m_size; }

private:
    std::FILE *m_file = nullptr;
    std::uint64_t m_size = 0;
};

} // namespace raster
} // namespace tamvid
