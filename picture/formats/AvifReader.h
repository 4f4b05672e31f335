#pragma once

#include "base/ByteReader.h"
#include "picture/model/ProbedSize.h"
#include "picture/model/TBitmap.h"

#include <string>

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeAvif(ByteView bytes);
ProbedSize probeAvifFile(const std::string &fileName);

} // namespace tamvid
