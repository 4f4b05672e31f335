#include "picture/avif/AvifReader.h"

#include "base/Errors.h"
#include "picture/open/PictureBytes.h"
#include "base/Limits.h"

#include <algorithm>
#include <cstring>

#include <avif/avif.h>

// libavif reports every failure by its result code and converts the decoded colour
// straight into the bitmap's rows (blue, green, red, alpha, not premultiplied). Like
// a viewer, it reads files that bend the format's rules where it can (strict checks
// off), and shows the picture turned and mirrored as its rotation ('irot') and mirror
// ('imir') properties say, as the HEIC reader's library does; libavif leaves that to
// its caller. A clean aperture ('clap', cropping) is not applied.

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

// How the coded picture is shown: turned anticlockwise by quarterTurns x 90 degrees,
// then mirrored: 0 exchanges top and bottom, 1 left and right, -1 neither.
struct Orientation {
    int quarterTurns = 0;
    int mirror = -1;
    bool sidesSwapped() const { return quarterTurns % 2 == 1; }
    bool none() const { return quarterTurns == 0 && mirror < 0; }
};

Orientation orientationOf(const avifImage *image)
{
    Orientation o;
    if (image->transformFlags & AVIF_TRANSFORM_IROT)
        o.quarterTurns = image->irot.angle & 3;
    if (image->transformFlags & AVIF_TRANSFORM_IMIR)
        o.mirror = image->imir.mode & 1;
    return o;
}

// The shown size of a coded width x height picture.
ProbedSize shownSize(std::int64_t width, std::int64_t height, Orientation o)
{
    return o.sidesSwapped() ? ProbedSize{int(height), int(width)} : ProbedSize{int(width), int(height)};
}

// The coded picture turned and mirrored: each shown pixel taken from its coded place.
TBitmap oriented(const TBitmap &coded, Orientation o)
{
    const int w = coded.width();
    const int h = coded.height();
    TBitmap shown = TBitmap::create(PixelFormat::Bit32, o.sidesSwapped() ? h : w, o.sidesSwapped() ? w : h);
    const int shownWidth = shown.width();
    const int shownHeight = shown.height();
    for (int y = 0; y < shownHeight; ++y) {
        auto *out = reinterpret_cast<std::uint32_t *>(shown.mutableScanLine(y));
        for (int x = 0; x < shownWidth; ++x) {
            // Undo the mirror, then the turn.
            int tx = x, ty = y;
            if (o.mirror == 0)
                ty = shownHeight - 1 - ty;
            else if (o.mirror == 1)
                tx = shownWidth - 1 - tx;
            int cx = tx, cy = ty;
            switch (o.quarterTurns) {
            case 1: cx = w - 1 - ty; cy = tx; break;         // a quarter turn anticlockwise
            case 2: cx = w - 1 - tx; cy = h - 1 - ty; break; // half a turn
            case 3: cx = ty; cy = h - 1 - tx; break;         // a quarter turn clockwise
            default: break;
            }
            std::memcpy(out + x, coded.scanLine(cy) + std::size_t(cx) * 4, 4);
        }
    }
    return shown;
}

} // namespace

TBitmap decodeAvif(ByteView bytes)
{
    // The item and reference counts first, before the library parses them.
    const std::uint64_t coded = picturebytes::iso(bytes);
    Decoder decoder;
    check(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()));
    check(avifDecoderParse(decoder.get()));
    const std::int64_t width = decoder->image->width;
    const std::int64_t height = decoder->image->height;
    const Orientation orientation = orientationOf(decoder->image); // from the parsed properties
    TBitmap bitmap = raster::makeBitmap(width, height, coded);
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
    if (orientation.none())
        return bitmap;
    return oriented(bitmap, orientation);
}

ProbedSize probeAvifFile(const std::string &fileName)
{
    raster::fileSizeOf(fileName); // a file that cannot be opened says so
    const std::uint64_t coded = picturebytes::iso(MappedFile(fileName).bytes());
    Decoder decoder;
    // Reads the file's boxes; the coded image data is not decoded.
    if (avifDecoderSetIOFile(decoder.get(), fileName.c_str()) != AVIF_RESULT_OK)
        raise(formatError(errtext::kCannotOpenFile, fileName));
    check(avifDecoderParse(decoder.get()));
    const std::int64_t width = decoder->image->width;
    const std::int64_t height = decoder->image->height;
    raster::checkSize(width, height, coded);
    return shownSize(width, height, orientationOf(decoder->image));
}

} // namespace tamvid
