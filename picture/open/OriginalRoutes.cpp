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

// The reader a route opens the identified file with: the one its first bytes name (the
// route by content), the JPEG or the metafile reader, or Unknown for loading by the
// file's extension (the route by extension, and a file of no known signature).
ContentKind readerOf(const PictureInput &input)
{
    switch (input.route()) {
    case OpenRoute::ByContent: return input.content().kind;
    case OpenRoute::ByExtension: return ContentKind::Unknown;
    case OpenRoute::Jpeg: return ContentKind::Jpeg;
    case OpenRoute::Metafile: return ContentKind::Metafile;
    }
    return ContentKind::Unknown;
}

// The picture of the identified file read by reader: a regular bitmap file's rows
// straight from the file into the storage, any other file from its bytes, read once
// (a pipe or device after the first bytes identifying it consumed, which bytes() puts
// back). seenInBytes, when given, learns what those bytes' first ones say.
void loadWith(TPicture &original, ContentKind reader, PictureInput &input, PictureContent *seenInBytes)
{
    const bool bitmapFile = reader == ContentKind::Bitmap
        || (reader == ContentKind::Unknown && input.kind() == ExtensionKind::Bitmap);
    if (bitmapFile && input.regular()) {
        original.setGraphic(std::make_unique<TBitmap>(BmpFile::ofDescriptor(input.descriptor()).read(BmpLoad::AsStored)));
        return;
    }
    FileBytes bytes = input.bytes();
    if (seenInBytes)
        *seenInBytes = pictureContentOf(bytes.view());
    switch (reader) {
    case ContentKind::Bitmap: original.setGraphic(std::make_unique<TBitmap>(readBmp(bytes.view()))); return;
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
        original.setGraphic(std::make_unique<TBitmap>(decodeRaster(*input.raster(), bytes.view())));
        return;
    case ContentKind::Unknown: break;
    }
    original.loadFromBytes(input.name(), std::move(bytes));
}

} // namespace

void openOriginal(TPicture &original, PictureInput &input, PictureContent *seen)
{
    if (seen && input.route() == OpenRoute::ByContent)
        *seen = input.content();
    // A stream opened as a metafile cannot be looked at again for what it is: its first
    // bytes tell.
    const bool seenInBytes = seen && input.route() == OpenRoute::Metafile && !input.regular();
    loadWith(original, readerOf(input), input, seenInBytes ? seen : nullptr);
}

} // namespace tamvid
