#pragma once

#include "base/ByteReader.h"
#include "picture/model/ProbedSize.h"
#include "picture/model/TBitmap.h"

#include <string>

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodePng(ByteView bytes);
// See decodePngWithAlpha.
TBitmap decodePngKeepingAlpha(ByteView bytes);
ProbedSize probePngFile(const std::string &fileName);

} // namespace tamvid
