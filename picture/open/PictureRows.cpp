#include "picture/open/PictureRows.h"

#include "picture/jpeg/JpegRows.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureFormats.h"
#include "picture/png/PngRows.h"

#include <optional>
#include <sys/stat.h>

namespace tamvid {
namespace {

bool isRegularFile(const std::string &fileName)
{
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<PictureRows> rasterRows(RasterFormat format, const std::string &fileName)
{
    switch (format) {
    case RasterFormat::Png: return openPngRows(fileName);
    case RasterFormat::Tiff: return openRasterRows(format, fileName);
    default: return nullptr;
    }
}

} // namespace

std::unique_ptr<PictureRows> openPictureRows(OpenRoute route, const std::string &fileName)
{
    if (!isRegularFile(fileName))
        return nullptr;
    switch (route) {
    case OpenRoute::Jpeg: return openJpegRows(fileName);
    case OpenRoute::Metafile: return nullptr;
    case OpenRoute::ByExtension: {
        // A JPEG file opened by its extension is a JPEG image, not a bitmap.
        const std::optional<RasterFormat> format = rasterFormatForExtension(pictureExtension(fileName));
        return format ? rasterRows(*format, fileName) : nullptr;
    }
    case OpenRoute::ByContent: {
        const PictureContent content = pictureContentOfFile(fileName);
        if (content.kind == ContentKind::Jpeg)
            return openJpegRows(fileName);
        if (content.kind == ContentKind::Raster && content.raster)
            return rasterRows(*content.raster, fileName);
        return nullptr;
    }
    }
    return nullptr;
}

} // namespace tamvid
