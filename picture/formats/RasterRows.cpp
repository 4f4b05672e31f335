#include "picture/formats/RasterRows.h"

#include "picture/formats/TiffRows.h"

namespace tamvid {

std::unique_ptr<PictureRows> openRasterFileRows(RasterFormat format, const std::string &fileName)
{
    switch (format) {
    case RasterFormat::Tiff: return openTiffRows(fileName);
    default: return nullptr;
    }
}

} // namespace tamvid
