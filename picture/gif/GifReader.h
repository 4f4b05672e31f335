#pragma once

#include "picture/raster/RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeGif(ByteView bytes);
ProbedSize probeGifFile(const std::string &fileName);

} // namespace tamvid
