/*
 * Opens a row-by-row reader for TIFF; every other format gets null, not an error.
 */
#include "picture/formats/RasterRows.h"

#include "picture/formats/TiffRows.h"

namespace tamvid {

std::unique_ptr<PictureRows> openRasterFileRows(RasterFormat format, int fd)
{
    switch (format) {
    case RasterFormat::Tiff: return openTiffRows(fd);
    default: return nullptr;
    }
}

} // namespace tamvid
