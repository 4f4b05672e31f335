#pragma once

#include "picture/model/TBitmap.h"

#include <cstdint>
#include <string>

#include <tiffio.h>

namespace tamvid::tiffsamples {

// The first page of a TIFF that libtiff's RGBA reader (TIFFRGBAImage) does not take,
// read sample by sample from its decoded strips or tiles, contiguous or in separate
// planes: grey (min-is-black or min-is-white), RGB, CMYK (separated with the CMYK ink
// set) and palette pictures, of unsigned or signed integer samples of 1 to 32 or 64
// bits, or floating-point samples of 16, 24, 32 or 64 bits, with or without an alpha
// sample. Integers are scaled from their full range to 0..255; floating-point samples
// from 0..1, or from the file's stated sample range (SMinSampleValue to
// SMaxSampleValue) when it states one, clamped. Each sample is scaled on its own, then
// grey, CMYK, the palette and alpha are turned into colour as libtiff's RGBA reader
// turns its own kinds (CMYK as (1 - C)(1 - K) and so on, alpha composited on white),
// and the picture is flipped as its Orientation tag says, as that reader flips it.

// Why the page cannot be read so (its kind of picture or sample), or empty when it can.
std::string unreadableReason(TIFF *tiff);

// Decodes the page into a 32-bit bitmap for a file of fileBytes bytes. Raises "Bitmap
// image is not valid" with the reason as its detail (or libtiff's own message, in
// lastError, when libtiff could not decode a strip or tile), and the bitmap ceilings'
// "Out of system resources".
TBitmap read(TIFF *tiff, std::uint64_t fileBytes, const std::string &lastError);

} // namespace tamvid::tiffsamples
