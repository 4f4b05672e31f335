#pragma once

#include "picture/raster/RasterFormats.h"

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeHeif(ByteView bytes);
ProbedSize probeHeifFile(const std::string &fileName);

} // namespace tamvid
