#pragma once

#include "picture/raster/RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeWebp(ByteView bytes);
ProbedSize probeWebpFile(const std::string &fileName);

} // namespace tamvid
