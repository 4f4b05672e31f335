#include "picture/png/PngRows.h"

namespace tamvid {

std::unique_ptr<PictureRows> openPngRows(const std::string &)
{
    return nullptr;
}

} // namespace tamvid
