#pragma once

#include "picture/model/FileKind.h"
#include "picture/model/RowSource.h"

#include <memory>
#include <string>

namespace tamvid {

// See openRasterRows (modules/Modules.h).
std::unique_ptr<PictureRows> openRasterFileRows(RasterFormat format, const std::string &fileName);

} // namespace tamvid
