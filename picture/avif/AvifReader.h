#pragma once

#include "picture/raster/RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeAvif(ByteView bytes);
ProbedSize probeAvifFile(const std::string &fileName);

} // namespace tamvid
