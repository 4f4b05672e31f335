#include "picture/open/OriginalRoutes.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Limits.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/icon/TIcon.h"
#include "picture/jpeg/TJPEGImage.h"
#include "picture/metafile/TMetafile.h"
#include "picture/layout/StreamBounds.h"
#include "picture/model/TBitmap.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureInput.h"
#include "picture/open/TPicture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {

namespace {

void assignJpeg(TPicture &original, const TJPEGImage &jpeg)
{
    TBitmap bitmap(jpeg.bitmap());
    original.assign(bitmap);
}

void assignMetafile(TPicture &original, const TMetafile &metafile)
{
    if (std::uint64_t(std::max(metafile.width(), 0)) * std::uint64_t(std::max(metafile.height(), 0))
        > limits::kMaxMetafileRenderPixels)
        raise(errtext::kOutOfResources);
    TBitmap bitmap;
    bitmap.setHeight(metafile.height());
    bitmap.setWidth(metafile.width());
    bitmap.draw(0, 0, metafile);
    original.assign(bitmap);
}

void assignIcon(TPicture &original, const TIcon &icon)
{
    TBitmap bitmap;
    bitmap.setHeight(icon.height());
    bitmap.setWidth(icon.width());
    if (!icon.empty())
        bitmap.draw(0, 0, icon);
    original.assign(bitmap);
}

// The route by content over the whole file in memory: a pipe or device, which can be
// read only once, so its first bytes cannot be read again by the reader it picks.
void loadBytesByContent(TPicture &original, const PictureContent &content, const std::string &fileName,
                        FileBytes bytes)
{
    switch (content.kind) {
    case ContentKind::Bitmap: {
        original.setGraphic(std::make_unique<TBitmap>(readBmp(bytes.view())));
        return;
    }
    case ContentKind::Jpeg: {
        TJPEGImage jpeg;
        jpeg.loadFromBytes(std::move(bytes));
        assignJpeg(original, jpeg);
        return;
    }
    case ContentKind::Metafile: {
        TMetafile metafile;
        metafile.loadFromBytes(std::move(bytes));
        assignMetafile(original, metafile);
        return;
    }
    case ContentKind::Icon: {
        TIcon icon(IconFile::IconOrCursor);
        icon.loadFromBytes(std::move(bytes));
        assignIcon(original, icon);
        return;
    }
    case ContentKind::Raster:
        original.setGraphic(std::make_unique<TBitmap>(decodeRaster(*content.raster, bytes.view())));
        return;
    case ContentKind::Unknown: break;
    }
    original.loadFromBytes(fileName, std::move(bytes));
}

} // namespace

void loadJpegOriginal(TPicture &original, const std::string &fileName)
{
    TJPEGImage jpeg;
    jpeg.loadFromBytes(readPictureFile(fileName, ExtensionKind::Jpeg));
    assignJpeg(original, jpeg);
}

void loadMetafileOriginal(TPicture &original, const std::string &fileName)
{
    TMetafile metafile;
    metafile.loadFromBytes(readPictureFile(fileName, ExtensionKind::Metafile));
    assignMetafile(original, metafile);
}

bool readsOnlyOnce(const std::string &fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

PictureContent pictureContentOfFile(const std::string &fileName)
{
    return PictureInput::identify(OpenRoute::ByContent, fileName)->content();
}

void loadIconOriginal(TPicture &original, const std::string &fileName)
{
    TIcon icon(IconFile::IconOrCursor);
    icon.loadFromBytes(readPictureFile(fileName, ExtensionKind::Icon));
    assignIcon(original, icon);
}

void loadOriginalByContent(TPicture &original, const std::string &fileName, PictureContent *seen)
{
    openOriginal(original, OpenRoute::ByContent, fileName, seen);
}

void openOriginal(TPicture &original, OpenRoute route, const std::string &fileName, PictureContent *seen)
{
    const std::unique_ptr<PictureInput> input = PictureInput::identify(route, fileName);
    openOriginal(original, *input, seen);
}

namespace {

// Loading by extension (TPicture::loadFromFile) over the identified file: a bitmap file's
// rows straight from the file into the storage, any other kind from the file's bytes.
void loadByExtension(TPicture &original, PictureInput &input)
{
    if (input.regular() && input.kind() == ExtensionKind::Bitmap) {
        original.setGraphic(std::make_unique<TBitmap>(BmpFile::ofDescriptor(input.descriptor()).read(BmpLoad::AsStored)));
        return;
    }
    original.loadFromBytes(input.name(), input.bytes());
}

} // namespace

void openOriginal(TPicture &original, PictureInput &input, PictureContent *seen)
{
    switch (input.route()) {
    case OpenRoute::ByContent: {
        const PictureContent &content = input.content();
        if (seen)
            *seen = content;
        if (!input.regular()) {
            // A pipe or device, read once: its reader is picked from its first bytes.
            loadBytesByContent(original, content, input.name(), input.bytes());
            return;
        }
        switch (content.kind) {
        case ContentKind::Bitmap:
            original.setGraphic(
                std::make_unique<TBitmap>(BmpFile::ofDescriptor(input.descriptor()).read(BmpLoad::AsStored)));
            return;
        case ContentKind::Jpeg: {
            TJPEGImage jpeg;
            jpeg.loadFromBytes(input.bytes());
            assignJpeg(original, jpeg);
            return;
        }
        case ContentKind::Metafile: {
            TMetafile metafile;
            metafile.loadFromBytes(input.bytes());
            assignMetafile(original, metafile);
            return;
        }
        case ContentKind::Icon: {
            TIcon icon(IconFile::IconOrCursor);
            icon.loadFromBytes(input.bytes());
            assignIcon(original, icon);
            return;
        }
        case ContentKind::Raster: {
            const FileBytes bytes = input.bytes();
            original.setGraphic(std::make_unique<TBitmap>(decodeRaster(*content.raster, bytes.view())));
            return;
        }
        case ContentKind::Unknown: break;
        }
        loadByExtension(original, input);
        return;
    }
    case OpenRoute::ByExtension: loadByExtension(original, input); return;
    case OpenRoute::Jpeg: {
        TJPEGImage jpeg;
        jpeg.loadFromBytes(input.bytes());
        assignJpeg(original, jpeg);
        return;
    }
    case OpenRoute::Metafile: {
        FileBytes bytes = input.bytes();
        // A stream cannot be looked at again for what it is: its first bytes tell.
        if (seen && !input.regular())
            *seen = pictureContentOf(bytes.view());
        TMetafile metafile;
        metafile.loadFromBytes(std::move(bytes));
        assignMetafile(original, metafile);
        return;
    }
    }
}

} // namespace tamvid
