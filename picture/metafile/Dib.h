#pragma once

#include "base/Limits.h"
#include "picture/metafile/MetafileFormat.h"

class QImage;

#include <optional>

namespace tamvid::metafile {

// Colour use of a DIB's table: RGB quads, or palette indices (drawn as greys here,
// as no logical palette is kept).
inline constexpr std::uint32_t kDibRgbColors = 0, kDibPalColors = 1;

// Bytes of a packed DIB's info header plus colour table (and masks), or nothing when the
// header is not one we know or does not fit.
std::optional<std::size_t> dibHeaderAndTableSize(ByteView dib, std::uint32_t usage);

// Decodes a DIB given as its info header (with colour table) and its bits into a 32-bit
// image, top row first. Uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, bit fields,
// and run-length-encoded 4 and 8 bits are read; anything else, a size above the ceiling
// give a null image; rows missing from short bits stay black.
QImage decodeDib(ByteView info, ByteView bits, std::uint32_t usage);
// The same, except that a one-bit DIB is read by its bit values whatever its colour table
// holds: 0 black, 1 white (a monochrome brush's pattern, coloured later by the text and
// background colours). Other depths decode as decodeDib does.
QImage decodeDibBitValues(ByteView info, ByteView bits, std::uint32_t usage);

// The largest DIB area we decode (pixels); a larger one draws nothing.
inline constexpr std::int64_t kMaxDibPixels = limits::kMaxMetafileDibPixels;

} // namespace tamvid::metafile
