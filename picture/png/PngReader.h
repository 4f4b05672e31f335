#pragma once

#include "picture/raster/RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodePng(ByteView bytes);
// See decodePngWithAlpha.
TBitmap decodePngKeepingAlpha(ByteView bytes);
ProbedSize probePngFile(const std::string &fileName);

} // namespace tamvid
