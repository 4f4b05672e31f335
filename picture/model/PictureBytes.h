#pragma once

#include "base/ByteReader.h"
#include "base/FileIO.h"
#include "picture/model/FileKind.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tamvid {

// How many of a file's bytes carry its picture, read from the file's structure before
// any library decodes it: what the pixel ceiling (limits::pictureWorthFile) counts, so
// that padding, comments and metadata buy no pixels. Each walk reads only the bytes it
// is given and stops where the structure ends or breaks; bytes it cannot place count
// for nothing.
namespace picturebytes {

// A PNG file's IDAT bytes (the compressed rows of the picture shown).
std::uint64_t png(ByteView file);
// The bytes a PNG's filtered rows inflate to: one filter byte and the packed samples of
// every row, for each of the seven passes of an interlaced picture.
std::uint64_t pngInflatedBytes(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                               bool interlaced);

// A JPEG file's entropy-coded bytes: the data of every scan, up to the marker that ends
// it (restart markers included), not the tables, application segments, or anything
// after the end-of-image marker.
std::uint64_t jpeg(ByteView file);

// The image data sub-blocks of a GIF file's first frame.
std::uint64_t gif(ByteView file);

// A WebP file's coded picture: its VP8 or VP8L chunk and its ALPH chunk, or those of an
// animation's first frame.
std::uint64_t webp(ByteView file);

// HEIC and AVIF (ISO base media files). Raises "Bitmap image is not valid" when the file
// declares more items or item references than the library is let parse
// (limits::kMaxHeifItems, limits::kMaxHeifReferences).
void checkIsoCounts(ByteView file);
// The coded data of the primary image: the extents of the primary item and of the items
// it is derived from (a grid's tiles), each byte counted once however many tiles point
// at it. A file without a primary item (an image sequence) counts its media data.
std::uint64_t iso(ByteView file);

// The pixel data of a run-length-encoded bitmap that the picture uses: its codes up to
// the end-of-bitmap code, or up to the end of its height rows, or the data's end.
std::uint64_t bitmapRunLength(ByteView pixels, std::int64_t height, bool rle4);

// The picture-carrying bytes of a file of a raster format (the functions above; TIFF
// counts all its bytes here, its reader counts its strips itself).
std::uint64_t ofRaster(RasterFormat format, ByteView file);

} // namespace picturebytes

// A regular file mapped read-only for the walks above: bytes not walked are not read.
// Raises "Cannot open file %s" with the system's reason when it cannot be opened.
class MappedFile {
public:
    explicit MappedFile(const std::string &fileName);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ByteView bytes() const { return ByteView(m_data, m_size); }

private:
    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

// How many bytes of a pipe or device whose first bytes are `start` its picture can need
// at most (limits::kMaxStreamMetadataBytes): the reader of the kind the signature names
// gets no more. Called again as more bytes arrive; each answer holds for the bytes it
// was given. kind is the kind the signature names (pictureContentOf).
std::uint64_t streamByteBound(ExtensionKind kind, std::optional<RasterFormat> raster, ByteView start);
// The bound above for a pipe or device of that kind.
StreamBound streamBoundFor(ExtensionKind kind, std::optional<RasterFormat> raster = std::nullopt);

// Reads a picture file of the kind given whole, as readWholeFile does; a pipe or device
// no further than streamByteBound allows.
FileBytes readPictureFile(const std::string &fileName, ExtensionKind kind,
                          std::optional<RasterFormat> raster = std::nullopt);

} // namespace tamvid
