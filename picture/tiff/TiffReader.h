#pragma once

#include "picture/raster/RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeTiff(ByteView bytes);
ProbedSize probeTiffFile(const std::string &fileName);

} // namespace tamvid
