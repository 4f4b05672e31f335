#include "picture/formats/TiffReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/ProbeFile.h"
#include "base/Limits.h"
#include "picture/model/PictureBytes.h"
#include "picture/formats/TiffSamples.h"
#include "picture/formats/TiffStripBytes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

// libtiff reports errors through handlers that return, and its functions then return
// failure: no jump crosses our frames. The handlers here only keep libtiff quiet (its
// default ones print to standard error). Memory: one allocation of the library may take
// at most the bytes of the largest bitmap allowed (so a strip or tile claiming more
// fails instead of exhausting memory), and TIFFRGBAImageGet writes straight into the
// bitmap's rows. A page the RGBA reader does not take (samples of 12, 32 or 64 bits,
// floating-point samples, 16-bit CMYK, 16-bit palettes) is read sample by sample
// (TiffSamples); a page neither can read is refused with the reason as the error's
// detail, libtiff's own message where libtiff could not decode it.

namespace tamvid {
namespace {

int quiet(TIFF *, void *, const char *, const char *, va_list)
{
    return 1; // handled: nothing is printed
}

// Keeps libtiff's last error message (for the detail of a refusal), printing nothing.
int keepError(TIFF *, void *lastError, const char *, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *static_cast<std::string *>(lastError) = text;
    return 1;
}

struct MemoryFile {
    const std::uint8_t *data;
    std::uint64_t size;
    std::uint64_t position;
};

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (count <= 0 || file->position >= file->size)
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), file->size - file->position);
    std::memcpy(buffer, file->data + file->position, std::size_t(n));
    file->position += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t, void *, tmsize_t)
{
    return 0;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->size;
    if (offset > UINT64_MAX - base)
        return toff_t(-1);
    file->position = base + offset;
    return file->position;
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryFile *>(handle)->size;
}

// The bytes are in memory already: libtiff reads them as it reads a file it maps, in
// place, checking every offset and count against the size (it never writes there: the
// files it maps itself are mapped read-only). Unmapped, libtiff 4.5 refuses every
// uncompressed tile whose size is not a multiple of 1 KiB (its check compares the
// tile's size with that of its read buffer, which it rounds up to 1 KiB).
int mapProc(thandle_t handle, void **base, toff_t *size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    *base = const_cast<std::uint8_t *>(file->data);
    *size = file->size;
    return 1;
}

void unmapProc(thandle_t, void *, toff_t) {}

class Options {
public:
    explicit Options(std::string *lastError)
    {
        m_options = TIFFOpenOptionsAlloc();
        if (!m_options)
            raise(errtext::kOutOfResources);
        const std::uint64_t ceiling = std::min<std::uint64_t>(limits::maxBitmapPixels() * 4, std::uint64_t(1) << 30);
        TIFFOpenOptionsSetMaxSingleMemAlloc(m_options, tmsize_t(ceiling));
        TIFFOpenOptionsSetErrorHandlerExtR(m_options, keepError, lastError);
        TIFFOpenOptionsSetWarningHandlerExtR(m_options, quiet, nullptr);
    }
    ~Options() { TIFFOpenOptionsFree(m_options); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    TIFFOpenOptions *get() const { return m_options; }

private:
    TIFFOpenOptions *m_options;
};

class TiffGuard {
public:
    explicit TiffGuard(TIFF *tiff) : m_tiff(tiff) {}
    ~TiffGuard()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    TiffGuard(const TiffGuard &) = delete;
    TiffGuard &operator=(const TiffGuard &) = delete;
    TIFF *get() const { return m_tiff; }

private:
    TIFF *m_tiff;
};

// The first page as libtiff's RGBA reader sees it (every photometric kind, depth,
// strip and tile layout it knows, top row first), when the reader takes it. Raises
// "Bitmap image is not valid" for a file libtiff cannot open at all.
class RgbaPage {
public:
    explicit RgbaPage(TIFF *tiff, const std::string &lastError)
    {
        if (!tiff)
            raise(errtext::kBitmapNotValid, lastError);
        char message[1024] = {};
        m_taken = TIFFRGBAImageOK(tiff, message) && TIFFRGBAImageBegin(&m_image, tiff, 1, message);
        m_image.req_orientation = ORIENTATION_TOPLEFT;
    }
    ~RgbaPage() { TIFFRGBAImageEnd(&m_image); } // also after a failed start: it frees nothing twice
    RgbaPage(const RgbaPage &) = delete;
    RgbaPage &operator=(const RgbaPage &) = delete;
    bool taken() const { return m_taken; }
    TIFFRGBAImage &image() { return m_image; }

private:
    TIFFRGBAImage m_image{};
    bool m_taken = false;
};

} // namespace

TBitmap decodeTiff(ByteView bytes)
{
    std::string lastError;
    Options options(&lastError);
    MemoryFile file{bytes.data(), bytes.size(), 0};
    TiffGuard tiff(TIFFClientOpenExt("picture", "r", &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                                     mapProc, unmapProc, options.get()));
    RgbaPage page(tiff.get(), lastError);
    if (!page.taken()) {
        lastError.clear(); // what the RGBA reader said of the page
        return tiffsamples::read(tiff.get(), tiffStripBytes(tiff.get(), bytes.size()), lastError);
    }
    TIFFRGBAImage &image = page.image();
    TBitmap bitmap = makeDecodedBitmap(image.width, image.height, tiffStripBytes(tiff.get(), bytes.size()));
    // The rows of a 32-bit bitmap lie next to each other: the one raster libtiff wants.
    auto *raster = reinterpret_cast<std::uint32_t *>(bitmap.mutableScanLine(0));
    if (!TIFFRGBAImageGet(&image, raster, image.width, image.height))
        raise(errtext::kBitmapNotValid, lastError);
    // libtiff's words hold red in the lowest byte: swap red and blue for the bitmap.
    const std::size_t count = std::size_t(bitmap.width()) * std::size_t(bitmap.height());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = raster[i];
        raster[i] = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
    }
    // The reader multiplies colour by alpha, except for grey pixels with unassociated
    // alpha, which it passes as they are.
    const bool grey = image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_MINISWHITE;
    compositeOnWhite(bitmap, !(grey && image.alpha == EXTRASAMPLE_UNASSALPHA));
    return bitmap;
}

ProbedSize probeTiffFile(const std::string &fileName)
{
    const std::uint64_t fileBytes = fileSizeOf(fileName);
    std::string lastError;
    Options options(&lastError);
    // Reads the header and the first page's directory, no image data.
    TiffGuard tiff(TIFFOpenExt(fileName.c_str(), "rm", options.get()));
    if (!tiff.get())
        ProbeFile opened(fileName); // a file that cannot be opened says so
    ProbedSize size;
    {
        RgbaPage page(tiff.get(), lastError);
        if (page.taken()) {
            size = {int(page.image().width), int(page.image().height)};
        } else {
            const std::string why = tiffsamples::unreadableReason(tiff.get());
            if (!why.empty())
                raise(errtext::kBitmapNotValid, why);
            std::uint32_t width = 0, height = 0;
            TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
            size = {int(width), int(height)};
        }
    }
    checkDecodedSize(size.width, size.height, tiffStripBytes(tiff.get(), fileBytes));
    // Beyond the free allowance only the strips pay for the pixels, and only reading them
    // tells whether they hold the picture: bytes inside a strip's declared range (or
    // inside the one strip libtiff sizes from the file's length when its count looks
    // wrong) count as strip bytes, yet padding there decodes to nothing and decoding
    // refuses the file. Such a picture is decoded, so that its size is given exactly when
    // decoding gives the picture, and decoding's error otherwise.
    if (std::uint64_t(size.width) * std::uint64_t(size.height) > limits::kFreePixels) {
        const MappedFile mapped(fileName);
        const TBitmap bitmap = decodeTiff(mapped.bytes());
        return {bitmap.width(), bitmap.height()};
    }
    return size;
}

} // namespace tamvid
