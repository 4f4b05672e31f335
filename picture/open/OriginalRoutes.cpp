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

// A file opened to read its content: the descriptor (closed when it goes), whether it
// is a regular file, and its first bytes (up to 4 KiB).
class ContentHead {
public:
    explicit ContentHead(const std::string &fileName)
    {
        struct stat st;
        int &fd = m_descriptor.fd;
        fd = openForReading(fileName, st);
        m_regular = S_ISREG(st.st_mode);
        while (m_got < sizeof m_head) {
            const ssize_t n = retryInterrupted([&] { return ::read(fd, m_head + m_got, sizeof m_head - m_got); });
            if (n < 0)
                raise(errtext::kStreamRead);
            if (n == 0)
                break;
            m_got += std::size_t(n);
        }
    }
    ContentHead(const ContentHead &) = delete;
    ContentHead &operator=(const ContentHead &) = delete;

    void close() { m_descriptor.close(); }
    bool regular() const { return m_regular; }
    ByteView head() const { return ByteView(m_head, m_got); }
    // The whole file: the first bytes and the rest of the stream after them, no further
    // than a picture of the kind given can need (streamByteBound).
    FileBytes wholeStream(ExtensionKind kind, std::optional<RasterFormat> raster)
    {
        FileBytes bytes = readRest(m_descriptor.fd, head(), streamBoundFor(kind, raster));
        close();
        return bytes;
    }

private:
    struct Descriptor {
        int fd = -1;
        ~Descriptor() { close(); }
        void close()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    } m_descriptor; // closed even when the constructor raises
    bool m_regular = false;
    std::uint8_t m_head[4096];
    std::size_t m_got = 0;
};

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
    const ContentHead head(fileName);
    return pictureContentOf(head.head());
}

void loadIconOriginal(TPicture &original, const std::string &fileName)
{
    TIcon icon(IconFile::IconOrCursor);
    icon.loadFromBytes(readPictureFile(fileName, ExtensionKind::Icon));
    assignIcon(original, icon);
}

void loadOriginalByContent(TPicture &original, const std::string &fileName, PictureContent *seen)
{
    ContentHead head(fileName);
    const PictureContent content = pictureContentOf(head.head());
    if (seen)
        *seen = content;
    if (!head.regular()) {
        // A file of no known signature and no known extension is refused before the
        // rest of the stream (which may never end) is read.
        if (content.kind == ContentKind::Unknown) {
            const std::string extension = pictureExtension(fileName);
            const ExtensionKind kind = kindForExtension(extension);
            if (kind == ExtensionKind::Unknown)
                raiseUnknownExtension(extension);
            loadBytesByContent(original, content, fileName, head.wholeStream(kind, rasterFormatForExtension(extension)));
            return;
        }
        loadBytesByContent(original, content, fileName, head.wholeStream(content.kind, content.raster));
        return;
    }
    head.close();
    switch (content.kind) {
    case ContentKind::Bitmap: {
        original.setGraphic(std::make_unique<TBitmap>(loadBmpFile(fileName, BmpLoad::AsStored)));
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

void openOriginal(TPicture &original, OpenRoute route, const std::string &fileName, PictureContent *seen)
{
    switch (route) {
    case OpenRoute::ByContent: loadOriginalByContent(original, fileName, seen); return;
    case OpenRoute::ByExtension: original.loadFromFile(fileName); return;
    case OpenRoute::Jpeg: loadJpegOriginal(original, fileName); return;
    case OpenRoute::Metafile:
        if (seen && readsOnlyOnce(fileName)) {
            // A stream cannot be looked at again for what it is: its first bytes tell,
            // as it is read once, whole, as loading a metafile reads it.
            FileBytes bytes = readPictureFile(fileName, ExtensionKind::Metafile);
            *seen = pictureContentOf(bytes.view());
            TMetafile metafile;
            metafile.loadFromBytes(std::move(bytes));
            assignMetafile(original, metafile);
            return;
        }
        loadMetafileOriginal(original, fileName);
        return;
    }
}

} // namespace tamvid
