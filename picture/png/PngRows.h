#pragma once

#include "picture/model/RowSource.h"

#include <memory>
#include <string>

namespace tamvid {

// The rows of a PNG file as the PNG decoder gives them whole (decodeRaster), read a batch
// at a time; nothing for a file this reader does not take on (opening it whole then
// gives the answer).
std::unique_ptr<PictureRows> openPngRows(const std::string &fileName);

} // namespace tamvid
