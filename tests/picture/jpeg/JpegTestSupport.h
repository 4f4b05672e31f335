#pragma once

#include "base/FileIO.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace tamvid::test {

using Bytes = std::vector<std::uint8_t>;

FileBytes toFileBytes(const Bytes &bytes);

// Interleaved samples, top row first.
struct Raster {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes samples;
};

// Smooth gradients with a little deterministic noise, so that upsampling, the inverse
// DCT, block smoothing and dithering all have something to do.
Raster makeRaster(int width, int height, int components, unsigned seed = 1);
Raster solidRaster(int width, int height, const std::vector<std::uint8_t> &sample);

struct EncodeOptions {
    bool progressive = false;
    int quality = 85;
    bool subsample = true;               // libjpeg's default 2x2 chroma; false gives 1x1 everywhere
    J_COLOR_SPACE storeAs = JCS_UNKNOWN; // JCS_UNKNOWN keeps libjpeg's default for the input
    bool adobeMarker = true;             // only matters for CMYK and YCCK
    std::vector<jpeg_scan_info> scans;   // a scan script of the caller's instead of libjpeg's
    int lumaH = 0, lumaV = 0;            // the first component's sampling factors (others 1); 0 keeps subsample's
    int restartRows = 0;                 // a restart marker every so many MCU rows; 0 for none
};

// Encodes with libjpeg's compressor; an empty result means the library refused.
Bytes encodeJpeg(const Raster &raster, J_COLOR_SPACE inSpace, const EncodeOptions &options = {});

// A plain libjpeg decode through its own memory source, at full size with the
// floating-point IDCT, smooth upsampling and block smoothing, into the given colour
// space (JCS_RGB or JCS_CMYK), unquantized. Empty when the library refused.
Raster referenceDecode(const Bytes &jpeg, J_COLOR_SPACE outSpace);

// Offsets of the 0xFF of every marker of the file with the given code, in file order,
// walking segments and skipping entropy-coded data.
std::vector<std::size_t> findMarkers(const Bytes &jpeg, std::uint8_t code);

// "JPEG error #<code>"
std::string jpegError(int code);

} // namespace tamvid::test
