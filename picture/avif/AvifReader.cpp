#include "picture/avif/AvifReader.h"

#include "base/Errors.h"
#include "base/Limits.h"

#include <algorithm>

#include <avif/avif.h>

// libavif reports every failure by its result code and converts the decoded colour
// straight into the bitmap's rows (blue, green, red, alpha, not premultiplied). Like
// a viewer, it reads files that bend the format's rules where it can (strict checks
// off). Rotation and mirroring properties are not applied.

namespace tamvid {
namespace {

class Decoder {
public:
    Decoder()
    {
        m_decoder = avifDecoderCreate();
        if (!m_decoder)
            raise(errtext::kOutOfResources);
        m_decoder->strictFlags = AVIF_STRICT_DISABLED;
        m_decoder->maxThreads = 1;
        // libavif's own ceiling (it takes none above its default, 16384 x 16384 pixels),
        // lowered to the bitmap's when that is lower.
        m_decoder->imageSizeLimit = std::uint32_t(std::min<std::uint64_t>(limits::maxBitmapPixels(), AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    }
    ~Decoder() { avifDecoderDestroy(m_decoder); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    avifDecoder *operator->() const { return m_decoder; }
    avifDecoder *get() const { return m_decoder; }

private:
    avifDecoder *m_decoder;
};

void check(avifResult result)
{
    if (result == AVIF_RESULT_OUT_OF_MEMORY)
        raise(errtext::kOutOfResources);
    if (result != AVIF_RESULT_OK)
        raise(errtext::kBitmapNotValid);
}

} // namespace

TBitmap decodeAvif(ByteView bytes)
{
    Decoder decoder;
    check(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()));
    check(avifDecoderParse(decoder.get()));
    const std::int64_t width = decoder->image->width;
    const std::int64_t height = decoder->image->height;
    TBitmap bitmap = raster::makeBitmap(width, height, bytes.size());
    check(avifDecoderNextImage(decoder.get()));
    if (decoder->image->width != width || decoder->image->height != height)
        raise(errtext::kBitmapNotValid);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    rgb.pixels = bitmap.mutableScanLine(0);
    rgb.rowBytes = std::uint32_t(bitmap.stride());
    check(avifImageYUVToRGB(decoder->image, &rgb));
    raster::compositeOnWhite(bitmap, /*premultiplied=*/false);
    return bitmap;
}

ProbedSize probeAvifFile(const std::string &fileName)
{
    const std::uint64_t fileBytes = raster::fileSizeOf(fileName);
    Decoder decoder;
    // Reads the file's boxes; the coded image data is not decoded.
    if (avifDecoderSetIOFile(decoder.get(), fileName.c_str()) != AVIF_RESULT_OK)
        raise(formatError(errtext::kCannotOpenFile, fileName));
    check(avifDecoderParse(decoder.get()));
    const std::int64_t width = decoder->image->width;
    const std::int64_t height = decoder->image->height;
    raster::checkSize(width, height, fileBytes);
    return {int(width), int(height)};
}

} // namespace tamvid
