#include "picture/open/OriginalRoutes.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/raster/RasterFormats.h"
#include "picture/model/TIcon.h"
#include "base/Limits.h"
#include "picture/model/TBitmap.h"
#include "picture/model/TJPEGImage.h"
#include "picture/model/TPicture.h"
#include "picture/metafile/TMetafile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {

void loadJpegOriginal(TPicture &original, const std::string &fileName)
{
    TJPEGImage jpeg;
    jpeg.loadFromFile(fileName);
    TBitmap bitmap(jpeg.bitmap());
    original.assign(bitmap);
}

void loadMetafileOriginal(TPicture &original, const std::string &fileName)
{
    TMetafile metafile;
    metafile.loadFromFile(fileName);
    if (std::uint64_t(std::max(metafile.width(), 0)) * std::uint64_t(std::max(metafile.height(), 0))
        > limits::kMaxMetafileRenderPixels)
        raise(errtext::kOutOfResources);
    TBitmap bitmap;
    bitmap.setHeight(metafile.height());
    bitmap.setWidth(metafile.width());
    bitmap.draw(0, 0, metafile);
    original.assign(bitmap);
}

PictureContent pictureContentOf(ByteView head)
{
    auto at = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        if (head.size() < offset + bytes.size())
            return false;
        return std::equal(bytes.begin(), bytes.end(), head.begin() + std::ptrdiff_t(offset));
    };
    if (at(0, {'B', 'M'}))
        return {ContentKind::Bitmap, {}};
    if (at(0, {0xFF, 0xD8, 0xFF}))
        return {ContentKind::Jpeg, {}};
    if (at(0, {1, 0, 0, 0}) && at(40, {' ', 'E', 'M', 'F'}))
        return {ContentKind::Metafile, {}};
    if (at(0, {0xD7, 0xCD, 0xC6, 0x9A}))
        return {ContentKind::Metafile, {}};
    if (at(0, {0, 0, 1, 0}) && head.size() >= 6 && (head[4] | head[5]) != 0)
        return {ContentKind::Icon, {}};
    if (std::optional<RasterFormat> format = rasterFormatOfContent(head))
        return {ContentKind::Raster, format};
    return {};
}

PictureContent pictureContentOfFile(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), errno);
    std::uint8_t head[4096];
    std::size_t got = 0;
    struct stat st;
    bool failed = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
    while (!failed && got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    const bool isDirectory = failed && S_ISDIR(st.st_mode);
    ::close(fd);
    if (isDirectory)
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), EISDIR);
    if (failed)
        raise(errtext::kStreamRead);
    return pictureContentOf(ByteView(head, got));
}

void loadIconOriginal(TPicture &original, const std::string &fileName)
{
    TIcon icon;
    icon.loadFromFile(fileName);
    TBitmap bitmap;
    bitmap.setHeight(icon.height());
    bitmap.setWidth(icon.width());
    if (!icon.empty())
        bitmap.draw(0, 0, icon);
    original.assign(bitmap);
}

void loadOriginalByContent(TPicture &original, const std::string &fileName)
{
    const PictureContent content = pictureContentOfFile(fileName);
    switch (content.kind) {
    case ContentKind::Bitmap: {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->loadFromFile(fileName);
        original.setGraphic(std::move(bitmap));
        return;
    }
    case ContentKind::Jpeg: loadJpegOriginal(original, fileName); return;
    case ContentKind::Metafile: loadMetafileOriginal(original, fileName); return;
    case ContentKind::Icon: loadIconOriginal(original, fileName); return;
    case ContentKind::Raster: {
        const FileBytes bytes = readWholeFile(fileName);
        original.setGraphic(std::make_unique<TBitmap>(decodeRaster(*content.raster, bytes.view())));
        return;
    }
    case ContentKind::Unknown: break;
    }
    original.loadFromFile(fileName);
}

void openOriginal(TPicture &original, OpenRoute route, const std::string &fileName)
{
    switch (route) {
    case OpenRoute::ByContent: loadOriginalByContent(original, fileName); return;
    case OpenRoute::ByExtension: original.loadFromFile(fileName); return;
    case OpenRoute::Jpeg: loadJpegOriginal(original, fileName); return;
    case OpenRoute::Metafile: loadMetafileOriginal(original, fileName); return;
    }
}

} // namespace tamvid
