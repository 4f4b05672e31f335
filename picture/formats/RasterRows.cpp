#include "picture/formats/RasterRows.h"

namespace tamvid {

std::unique_ptr<PictureRows> openRasterFileRows(RasterFormat, const std::string &)
{
    return nullptr;
}

} // namespace tamvid
