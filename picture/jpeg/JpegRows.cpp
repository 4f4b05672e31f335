#include "picture/jpeg/JpegRows.h"

namespace tamvid {

std::unique_ptr<PictureRows> openJpegRows(const std::string &)
{
    return nullptr;
}

} // namespace tamvid
