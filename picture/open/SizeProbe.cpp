#include "picture/open/SizeProbe.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Interrupted.h"
#include "base/Limits.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/icon/TIcon.h"
#include "picture/jpeg/JpegHooks.h"
#include "picture/jpeg/JpegRows.h"
#include "picture/metafile/TMetafile.h"
#include "base/MappedFile.h"
#include "picture/layout/StreamBounds.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureFormats.h"
#include "picture/open/TPicture.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    bool worthFile = false; // the entropy-coded bytes may ask for it (limits::pictureWorthFile)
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
    // A file that is not regular has no bytes to count.
    size.worthFile = ok && !r->failed && S_ISREG(st.st_mode)
                         ? jpegDataWorthPicture(fd, std::uint64_t(st.st_size), size.width, size.height)
                         : limits::pictureWorthFile(size.width, size.height, 0);
    ::close(fd);
    if (r->failed)
        raise(errtext::kStreamRead);
    if (!ok)
        raise(formatError(errtext::kJpegError, r->code));
    return size;
}

bool isEmptyFile(const std::string &fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// The size of a file that can be read again (a regular file), opened by `route`; the
// route by extension goes by `extension` (the name's, or that of the stream the file
// holds).
ProbedSize probeFile(OpenRoute route, const std::string &fileName, const std::string &extension)
{
    switch (route) {
    case OpenRoute::ByExtension: {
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
            icon.loadFromBytes(readPictureFile(fileName, ExtensionKind::Icon));
            return {};
        }
        case ExtensionKind::Metafile: {
            TMetafile metafile;
            metafile.loadFromBytes(readPictureFile(fileName, ExtensionKind::Metafile));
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
        const PictureContent content = pictureContentOfFile(fileName);
        switch (content.kind) {
        case ContentKind::Bitmap: {
            const BmpFile file(fileName);
            return {file.width(), file.height()};
        }
        case ContentKind::Jpeg: return probeFile(OpenRoute::Jpeg, fileName, extension);
        case ContentKind::Metafile: return probeFile(OpenRoute::Metafile, fileName, extension);
        case ContentKind::Icon: {
            TIcon icon(IconFile::IconOrCursor);
            icon.loadFromBytes(readPictureFile(fileName, ExtensionKind::Icon));
            return {std::max(icon.width(), 0), std::max(icon.height(), 0)};
        }
        case ContentKind::Raster: return probeRasterFile(*content.raster, fileName);
        case ContentKind::Unknown: break;
        }
        return probeFile(OpenRoute::ByExtension, fileName, extension);
    }
    case OpenRoute::Jpeg: {
        // The decoded bitmap has the header's size; the decoder's own ceilings first.
        const JpegSize size = probeJpegFile(fileName);
        if (!size.worthFile
            || !limits::bitmapSizeAllowed(size.width, size.height))
            raise(errtext::kOutOfResources);
        return {size.width, size.height};
    }
    case OpenRoute::Metafile: {
        // Loading a metafile plays nothing; the route then renders into a bitmap of the
        // metafile's size, within the render ceiling and the bitmap's own.
        TMetafile metafile;
        metafile.loadFromBytes(readPictureFile(fileName, ExtensionKind::Metafile));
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

// A pipe or device copied, as it is read, into an unnamed file in memory: the probes
// above read that copy as the regular file the stream carries, so a stream answers as
// the same bytes in a file answer. Reading stops where the stream ends or where the
// picture's header lets it need no more (streamByteBound), as opening a stream stops.
class StreamCopy {
public:
    explicit StreamCopy(const std::string &fileName)
    {
        struct stat st;
        m_source = openForReading(fileName, st);
        m_copy = ::memfd_create("tamvid-stream", MFD_CLOEXEC);
        if (m_copy < 0) {
            ::close(m_source);
            raise(errtext::kOutOfResources);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_copy);
    }
    ~StreamCopy()
    {
        ::close(m_source);
        ::close(m_copy);
    }
    StreamCopy(const StreamCopy &) = delete;
    StreamCopy &operator=(const StreamCopy &) = delete;

    // The copy's name, for the probes.
    const std::string &path() const { return m_path; }
    std::uint64_t size() const { return m_size; }
    // True once the copy holds every byte the stream gives a picture of its kind.
    bool ended() const { return m_ended; }
    // The first bytes (up to `bytes`) of the stream.
    ByteView head(std::size_t bytes) const
    {
        return ByteView(m_head.data(), std::min<std::size_t>(bytes, m_head.size()));
    }
    // Reads on until the copy holds `wanted` bytes or has ended. Until the kind of
    // picture is given (setKind, once the first bytes have told it), the stream is read
    // no further than `wanted`.
    void readTo(std::uint64_t wanted)
    {
        std::vector<std::uint8_t> chunk(std::size_t(1) << 20);
        while (!m_ended && m_size < wanted) {
            if (m_known && m_size >= m_limit) {
                // The header's answer for the bytes so far: read on to it, or stop.
                const MappedFile mapped(m_path);
                m_limit = streamByteBound(m_kind, m_raster, mapped.bytes());
                if (m_size >= m_limit) {
                    m_ended = true;
                    break;
                }
            }
            std::uint64_t room = std::min<std::uint64_t>(wanted - m_size, chunk.size());
            if (m_known)
                room = std::min(room, m_limit - m_size);
            const ssize_t n = retryInterrupted([&] { return ::read(m_source, chunk.data(), std::size_t(room)); });
            if (n < 0)
                raiseSystem(errtext::kStreamRead, errno);
            if (n == 0) {
                m_ended = true;
                break;
            }
            append(chunk.data(), std::size_t(n));
        }
    }
    void setKind(ExtensionKind kind, std::optional<RasterFormat> raster)
    {
        m_kind = kind;
        m_raster = raster;
        m_known = true;
        m_limit = m_size; // asked at the next read
    }

private:
    void append(const std::uint8_t *data, std::size_t size)
    {
        if (m_head.size() < kHeadBytes)
            m_head.insert(m_head.end(), data, data + std::min(size, kHeadBytes - m_head.size()));
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = retryInterrupted([&] { return ::write(m_copy, data + done, size - done); });
            if (n <= 0)
                raise(errtext::kOutOfResources); // memory for the copy is what ran out
            done += std::size_t(n);
        }
        m_size += size;
    }

    static constexpr std::size_t kHeadBytes = 4096;
    ExtensionKind m_kind = ExtensionKind::Unknown;
    std::optional<RasterFormat> m_raster;
    bool m_known = false;
    int m_source = -1;
    int m_copy = -1;
    std::string m_path;
    std::uint64_t m_size = 0;
    std::uint64_t m_limit = 0;
    bool m_ended = false;
    std::vector<std::uint8_t> m_head;
};

// Whether a probe that succeeds on the first bytes of a stream gives the answer of the
// whole stream. It does where the probe reads headers that come before the picture data
// and counts picture data that only grows as bytes arrive: bitmap files, JPEG files,
// icons, PNG, GIF and WebP. The other kinds need the whole data, read as far as their
// header lets the picture need: a metafile's loading reads every record; a TIFF file's
// directory, and the values it points at, may lie anywhere (libtiff writes it after the
// strips); libheif and libavif read the coded item data while parsing the boxes.
bool prefixAnswers(ExtensionKind kind, std::optional<RasterFormat> raster)
{
    switch (kind) {
    case ExtensionKind::Bitmap:
    case ExtensionKind::Jpeg:
    case ExtensionKind::Icon: return true;
    case ExtensionKind::Raster:
        return raster == RasterFormat::Png || raster == RasterFormat::Gif || raster == RasterFormat::Webp;
    case ExtensionKind::Metafile:
    case ExtensionKind::Unknown: break;
    }
    return false;
}

// A pipe or device, which can be read only once: copied as it is read, and probed as
// the regular file it carries. Its first bytes, and then twice as many each time, are
// probed until the probe answers; bytes after the answer are never read. A kind whose
// answer needs the whole data is probed once, when the stream has ended.
ProbedSize probeStream(OpenRoute route, const std::string &fileName)
{
    const std::string extension = pictureExtension(fileName);
    if (route == OpenRoute::ByExtension && kindForExtension(extension) == ExtensionKind::Unknown)
        raiseUnknownExtension(extension);
    StreamCopy copy(fileName);
    copy.readTo(4096);
    ExtensionKind kind = ExtensionKind::Unknown;
    std::optional<RasterFormat> raster;
    switch (route) {
    case OpenRoute::ByContent: {
        const PictureContent content = pictureContentOf(copy.head(4096));
        kind = content.kind;
        raster = content.raster;
        if (kind == ExtensionKind::Unknown) {
            // Of no known signature: opened by its extension, refused without one
            // before the rest of the stream (which may never end) is read.
            kind = kindForExtension(extension);
            raster = rasterFormatForExtension(extension);
            if (kind == ExtensionKind::Unknown)
                raiseUnknownExtension(extension);
            route = OpenRoute::ByExtension;
        }
        break;
    }
    case OpenRoute::ByExtension:
        kind = kindForExtension(extension);
        raster = rasterFormatForExtension(extension);
        break;
    case OpenRoute::Jpeg: kind = ExtensionKind::Jpeg; break;
    case OpenRoute::Metafile: kind = ExtensionKind::Metafile; break;
    }
    copy.setKind(kind, raster);
    const bool early = prefixAnswers(kind, raster);
    for (;;) {
        if (early || copy.ended()) {
            try {
                return probeFile(route, copy.path(), extension);
            } catch (const PictureError &) {
                if (copy.ended())
                    throw;
            }
        }
        copy.readTo(std::max<std::uint64_t>(2 * copy.size(), 65536));
    }
}

} // namespace

ProbedSize probeOriginalSize(OpenRoute route, const std::string &fileName)
{
    if (readsOnlyOnce(fileName))
        return probeStream(route, fileName);
    return probeFile(route, fileName, pictureExtension(fileName));
}

} // namespace tamvid
