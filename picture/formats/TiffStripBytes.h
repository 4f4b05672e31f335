#pragma once

#include <cstdint>

#include <tiffio.h>

namespace tamvid {

// The bytes of a TIFF file's current page that carry its picture: its strips or tiles,
// each byte of the file counted once however many strips point at it, and only as far
// as the file (fileSize bytes) holds them (limits::pictureWorthFile).
std::uint64_t tiffStripBytes(TIFF *tiff, std::uint64_t fileSize);

} // namespace tamvid
