#pragma once

#include "base/ByteReader.h"
#include "picture/model/ProbedSize.h"
#include "picture/model/TBitmap.h"

#include <string>

namespace tamvid {

// See decodeRaster and probeRasterFile.
TBitmap decodeGif(ByteView bytes);
ProbedSize probeGifFile(const std::string &fileName);

} // namespace tamvid
