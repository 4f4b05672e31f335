#pragma once

#include "picture/model/FileKind.h"
#include "picture/model/RowSource.h"

#include <memory>

namespace tamvid {

// See openRasterRows (modules/Modules.h).
std::unique_ptr<PictureRows> openRasterFileRows(RasterFormat format, int fd);

} // namespace tamvid
