#pragma once

#include "base/ByteReader.h"
#include "picture/model/ProbedSize.h"
#include "picture/model/TBitmap.h"

#include <string>

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeWebp(ByteView bytes);
ProbedSize probeWebpFile(const std::string &fileName);

} // namespace tamvid
