#include "picture/formats/TiffClient.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/model/DecodedBitmap.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// libtiff reports errors through handlers that return, and its functions then return
// failure: no jump crosses our frames. The handlers here only keep libtiff quiet (its
// default ones print to standard error).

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

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *file = static_cast<TiffMemoryFile *>(handle);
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
    auto *file = static_cast<TiffMemoryFile *>(handle);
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
    return static_cast<TiffMemoryFile *>(handle)->size;
}

// libtiff reads the bytes as it reads a file it maps, in place, checking every offset
// and count against the size (it never writes there: the files it maps itself are
// mapped read-only). Unmapped, libtiff 4.5 refuses every uncompressed tile whose size is
// not a multiple of 1 KiB (its check compares the tile's size with that of its read
// buffer, which it rounds up to 1 KiB).
int mapProc(thandle_t handle, void **base, toff_t *size)
{
    auto *file = static_cast<TiffMemoryFile *>(handle);
    *base = const_cast<std::uint8_t *>(file->data);
    *size = file->size;
    return 1;
}

void unmapProc(thandle_t, void *, toff_t) {}

} // namespace

TiffOptions::TiffOptions(std::string *lastError)
{
    m_options = TIFFOpenOptionsAlloc();
    if (!m_options)
        raise(errtext::kOutOfResources);
    const std::uint64_t ceiling = std::min<std::uint64_t>(limits::maxBitmapPixels() * 4, std::uint64_t(1) << 30);
    TIFFOpenOptionsSetMaxSingleMemAlloc(m_options, tmsize_t(ceiling));
    TIFFOpenOptionsSetErrorHandlerExtR(m_options, keepError, lastError);
    TIFFOpenOptionsSetWarningHandlerExtR(m_options, quiet, nullptr);
}

TiffOptions::~TiffOptions()
{
    TIFFOpenOptionsFree(m_options);
}

TIFF *openTiffInMemory(TiffMemoryFile &file, const TiffOptions &options)
{
    return TIFFClientOpenExt("picture", "r", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                             unmapProc, options.get());
}

TiffRgbaPage::TiffRgbaPage(TIFF *tiff, const std::string &lastError)
{
    if (!tiff)
        raise(errtext::kBitmapNotValid, lastError);
    char message[1024] = {};
    m_taken = TIFFRGBAImageOK(tiff, message) && TIFFRGBAImageBegin(&m_image, tiff, 1, message);
    m_image.req_orientation = ORIENTATION_TOPLEFT;
}

void rgbaWordsToPixels(TBitmap &bitmap, const TIFFRGBAImage &image)
{
    // The rows of a 32-bit bitmap lie next to each other: the one raster libtiff filled.
    auto *raster = reinterpret_cast<std::uint32_t *>(bitmap.mutableScanLine(0));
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
}

} // namespace tamvid
