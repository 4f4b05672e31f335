/*
 * Tells which raster format a file is in, by its extension or by its first bytes, and gives the
 * decoders shared size checks, compositing and file access. The two lookups work alone and return
 * no value for a format they do not know. Decoding and probing are passed on through
 * formatFunctions(), so no decoding library is called here. Inside raster, makeBitmap runs
 * checkSize before it allocates, and a probe uses ProbeFile, which takes the size through
 * fileSizeOf before it opens the file.
 */
#include "picture/raster/RasterFormats.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/draw/Drawing.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tamvid {

std::optional<RasterFormat> rasterFormatForExtension(const std::string &extension)
{
    // Only A to Z are folded, by value, so the locale plays no part: "TIF" becomes "tif" and other
    // bytes stay as they are.
    std::string lower = extension;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower == "png")
        return RasterFormat::Png;
    if (lower == "tif" || lower == "tiff")
        return RasterFormat::Tiff;
    if (lower == "webp")
        return RasterFormat::Webp;
    if (lower == "gif")
        return RasterFormat::Gif;
    if (lower == "heic")
        return RasterFormat::Heic;
    if (lower == "avif")
        return RasterFormat::Avif;
    return std::nullopt;
}

const char *rasterFormatName(RasterFormat format)
{
    switch (format) {
    case RasterFormat::Png: return "png";
    case RasterFormat::Tiff: return "tiff";
    case RasterFormat::Webp: return "webp";
    case RasterFormat::Gif: return "gif";
    case RasterFormat::Heic: return "heic";
    case RasterFormat::Avif: return "avif";
    }
    // Reached only by a value that is none of the enumerators.
    return "png";
}

namespace {

bool startsWith(ByteView head, std::size_t offset, const char *text)
{
    const std::size_t n = std::strlen(text);
    // The length is tested first, so memcmp stays inside head. strlen stops at a zero byte, so a
    // signature that contains one, such as TIFF's, cannot be tested here.
    return head.size() >= offset + n && std::memcmp(head.data() + offset, text, n) == 0;
}

// An ISO base media file: the brands of its leading "ftyp" box.
std::optional<RasterFormat> isoBrandFormat(ByteView head)
{
    if (!startsWith(head, 4, "ftyp") || head.size() < 16)
        return std::nullopt;
    const std::uint32_t boxSize = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16
        | std::uint32_t(head[2]) << 8 | head[3];
    // A declared size under 16 counts as 16, which leaves no compatible brands to read; a larger
    // one is cut to the bytes at hand. A box of 32 bytes in a head of 64 gives brands at 16, 20,
    // 24 and 28.
    const std::size_t end = std::min<std::size_t>(head.size(), boxSize < 16 ? 16 : boxSize);
    auto brandIs = [&](std::size_t at, const char *const *brands) {
        for (const char *const *b = brands; *b; ++b)
            if (startsWith(head, at, *b))
                return true;
        return false;
    };
    static const char *const kAvif[] = {"avif", "avis", nullptr};
    static const char *const kHeic[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", nullptr};
    static const char *const kImage[] = {"mif1", "msf1", nullptr};
    // The major brand first, then the compatible brands (skipping the minor version).
    if (brandIs(8, kAvif))
        return RasterFormat::Avif;
    if (brandIs(8, kHeic))
        return RasterFormat::Heic;
    // A general brand is only remembered, as a later one may be exact: major "mif1" with
    // compatible "avif" gives Avif.
    bool image = brandIs(8, kImage);
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        if (brandIs(at, kAvif))
            return RasterFormat::Avif;
        if (brandIs(at, kHeic))
            return RasterFormat::Heic;
        image = image || brandIs(at, kImage);
    }
    // A still image of the general brand alone: libheif reads what it holds.
    if (image)
        return RasterFormat::Heic;
    return std::nullopt;
}

} // namespace

std::optional<RasterFormat> rasterFormatOfContent(ByteView head)
{
    if (startsWith(head, 0, "\x89PNG\r\n\x1a\n"))
        return RasterFormat::Png;
    // Classic TIFF (42) and BigTIFF (43), little- and big-endian.
    if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0)
                             || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return RasterFormat::Tiff;
    // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped.
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP"))
        return RasterFormat::Webp;
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a"))
        return RasterFormat::Gif;
    return isoBrandFormat(head);
}

TBitmap decodeRaster(RasterFormat format, ByteView bytes)
{
    return formatFunctions().decodeRaster(format, bytes);
}

TBitmap decodePngWithAlpha(ByteView bytes)
{
    return formatFunctions().decodePngWithAlpha(bytes);
}

ProbedSize probeRasterFile(RasterFormat format, const std::string &fileName)
{
    return formatFunctions().probeRasterFile(format, fileName);
}

namespace raster {

void checkSize(std::int64_t width, std::int64_t height, std::uint64_t fileBytes)
{
    if (width <= 0 || height <= 0)
        raise(errtext::kBitmapNotValid);
    if (!limits::bitmapSizeAllowed(width, height) || !limits::pictureWorthFile(width, height, fileBytes))
        raise(errtext::kOutOfResources);
}

TBitmap makeBitmap(std::int64_t width, std::int64_t height, std::uint64_t fileBytes)
{
    checkSize(width, height, fileBytes);
    // The sides are narrowed to int only after the check has seen their full 64-bit values.
    return TBitmap::create(PixelFormat::Bit32, int(width), int(height));
}

// Run this once per bitmap: it leaves the fourth byte 0, which a second run would take as fully
// transparent and turn to white.
void compositeOnWhite(TBitmap &bitmap, bool premultiplied)
{
    const int width = bitmap.width();
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t *p = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned alpha = p[3];
            if (alpha != 255) {
                const unsigned white = 255 - alpha;
                for (int c = 0; c < 3; ++c) {
                    // Colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177, the 127
                    // rounding to nearest. Premultiplied, it is stored as 50, and 50 + 127 is 177
                    // too; the min holds a colour larger than its alpha allows at 255.
                    const unsigned value = premultiplied ? std::min(255u, p[c] + white)
                                                         : (p[c] * alpha + 255 * white + 127) / 255;
                    p[c] = std::uint8_t(value);
                }
            }
            p[3] = 0;
        }
    }
}

std::uint64_t fileSizeOf(const std::string &fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        raiseCannotOpenFile(fileName, errno);
    // Opening a directory for reading can succeed and fail only at the first read, so it is
    // refused here.
    if (S_ISDIR(st.st_mode))
        raiseCannotOpenFile(fileName, EISDIR);
    return S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
}

ProbeFile::ProbeFile(const std::string &fileName) : m_size(fileSizeOf(fileName))
{
    m_file = std::fopen(fileName.c_str(), "rbe");
    // When the constructor raises, the destructor does not run, so fclose never gets a null file.
    if (!m_file)
        raiseCannotOpenFile(fileName, errno);
}

ProbeFile::~ProbeFile()
{
    std::fclose(m_file);
}

} // namespace raster
} // namespace tamvid
