#pragma once

#include "RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodePng(ByteView bytes);
ProbedSize probePngFile(const std::string &fileName);

} // namespace tamvid
