#include "picture/open/SizeProbe.h"

#include "picture/bmp/BmpCodec.h"
#include "picture/jpeg/JpegHooks.h"
#include "picture/model/PictureBytes.h"
#include "base/Errors.h"
#include "base/Interrupted.h"
#include "base/Limits.h"
#include "picture/raster/RasterFormats.h"
#include "picture/model/TIcon.h"
#include "picture/model/TPicture.h"
#include "picture/metafile/TMetafile.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace tamvid {

namespace {

// The JPEG header read from the file a chunk at a time. The bytes libjpeg sees are
// those the in-memory source of the JPEG decoder gives it (the file, then fake
// end-of-image markers), so header errors carry the same message codes. As there,
// libjpeg's fatal errors longjmp back into the one stage function below, which holds no
// C++ object with a destructor.
constexpr std::size_t kChunk = 65536;

struct HeaderReader {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    std::jmp_buf jump;
    int code;
    int fd;
    bool failed; // a read error of the file itself
    JOCTET chunk[kChunk];
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *r = reinterpret_cast<HeaderReader *>(cinfo->client_data);
    r->code = cinfo->err->msg_code;
    std::longjmp(r->jump, 1);
}

boolean sourceFill(j_decompress_ptr cinfo)
{
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    auto *r = reinterpret_cast<HeaderReader *>(cinfo->client_data);
    ssize_t n = retryInterrupted([&] { return ::read(r->fd, r->chunk, kChunk); });
    if (n < 0) {
        r->failed = true;
        n = 0;
    }
    if (n == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        cinfo->src->next_input_byte = kEndOfImage;
        cinfo->src->bytes_in_buffer = 2;
        return TRUE;
    }
    cinfo->src->next_input_byte = r->chunk;
    cinfo->src->bytes_in_buffer = std::size_t(n);
    return TRUE;
}

bool readHeaderStage(HeaderReader *r)
{
    jpeghooks::useErrorManager(r->cinfo, r->err, errorExit);
    if (setjmp(r->jump))
        return false;
    jpeg_create_decompress(&r->cinfo);
    r->cinfo.client_data = r;
    jpeghooks::useSource(r->cinfo, r->src, sourceFill, nullptr, 0);
    jpeg_read_header(&r->cinfo, TRUE);
    return true;
}

struct JpegSize {
    int width = 0;
    int height = 0;
    std::uint64_t dataBytes = 0; // entropy-coded (limits::pictureWorthFile)
};

// Raises "JPEG error #%d" for a header the decoder refuses (an empty file included).
JpegSize probeJpegFile(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseCannotOpenFile(fileName, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        raiseCannotOpenFile(fileName, error);
    }
    auto reader = std::make_unique<HeaderReader>();
    HeaderReader *r = reader.get();
    r->fd = fd;
    r->failed = false;
    r->code = 0;
    const bool ok = readHeaderStage(r);
    JpegSize size;
    size.width = int(r->cinfo.image_width);
    size.height = int(r->cinfo.image_height);
    jpeg_destroy_decompress(&r->cinfo);
    ::close(fd);
    if (r->failed)
        raise(errtext::kStreamRead);
    if (!ok)
        raise(formatError(errtext::kJpegError, r->code));
    if (S_ISREG(st.st_mode))
        size.dataBytes = picturebytes::jpeg(MappedFile(fileName).bytes());
    return size;
}

bool isEmptyFile(const std::string &fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

} // namespace

ProbedSize probeOriginalSize(OpenRoute route, const std::string &fileName)
{
    switch (route) {
    case OpenRoute::ByExtension: {
        const std::string extension = pictureExtension(fileName);
        switch (kindForExtension(extension)) {
        case ExtensionKind::Bitmap: {
            const BmpFile file(fileName);
            return {file.width(), file.height()};
        }
        case ExtensionKind::Jpeg:
            // A JPEG image loads its header (an empty file loads without one); its
            // bitmap view is empty.
            if (!isEmptyFile(fileName))
                probeJpegFile(fileName);
            return {};
        case ExtensionKind::Icon: {
            // Loading reads only the icon's directory header; the images wait for drawing.
            TIcon icon(iconFileForExtension(extension));
            icon.loadFromFile(fileName);
            return {};
        }
        case ExtensionKind::Metafile: {
            TMetafile metafile;
            metafile.loadFromFile(fileName);
            return {};
        }
        case ExtensionKind::Raster:
            return probeRasterFile(*rasterFormatForExtension(extension), fileName);
        case ExtensionKind::Unknown:
            break;
        }
        raiseUnknownExtension(extension);
    }
    case OpenRoute::ByContent: {
        if (readsOnlyOnce(fileName)) {
            // A pipe's headers cannot be read again after its signature: it is opened
            // whole, as the route opens it, and the bitmap view gives the size.
            TPicture picture;
            loadOriginalByContent(picture, fileName);
            const TGraphic *graphic = picture.graphic();
            if (!graphic || graphic->kind() != GraphicKind::Bitmap)
                return {};
            return {std::max(graphic->width(), 0), std::max(graphic->height(), 0)};
        }
        const PictureContent content = pictureContentOfFile(fileName);
        switch (content.kind) {
        case ContentKind::Bitmap: {
            const BmpFile file(fileName);
            return {file.width(), file.height()};
        }
        case ContentKind::Jpeg: return probeOriginalSize(OpenRoute::Jpeg, fileName);
        case ContentKind::Metafile: return probeOriginalSize(OpenRoute::Metafile, fileName);
        case ContentKind::Icon: {
            TIcon icon(IconFile::IconOrCursor);
            icon.loadFromFile(fileName);
            return {std::max(icon.width(), 0), std::max(icon.height(), 0)};
        }
        case ContentKind::Raster: return probeRasterFile(*content.raster, fileName);
        case ContentKind::Unknown: break;
        }
        return probeOriginalSize(OpenRoute::ByExtension, fileName);
    }
    case OpenRoute::Jpeg: {
        // The decoded bitmap has the header's size; the decoder's own ceilings first.
        const JpegSize size = probeJpegFile(fileName);
        if (!limits::pictureWorthFile(size.width, size.height, size.dataBytes)
            || !limits::bitmapSizeAllowed(size.width, size.height))
            raise(errtext::kOutOfResources);
        return {size.width, size.height};
    }
    case OpenRoute::Metafile: {
        // Loading a metafile plays nothing; the route then renders into a bitmap of the
        // metafile's size, within the render ceiling and the bitmap's own.
        TMetafile metafile;
        metafile.loadFromFile(fileName);
        const int width = std::max(metafile.width(), 0);
        const int height = std::max(metafile.height(), 0);
        if (std::uint64_t(width) * std::uint64_t(height) > limits::kMaxMetafileRenderPixels
            || !limits::bitmapSizeAllowed(0, height) || !limits::bitmapSizeAllowed(width, height))
            raise(errtext::kOutOfResources);
        return {width, height};
    }
    }
    return {};
}

} // namespace tamvid
