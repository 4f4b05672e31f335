#include "picture/formats/AvifReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/ProbeFile.h"
#include "base/MappedFile.h"
#include "picture/layout/PictureBytes.h"
#include "base/Limits.h"

#include <algorithm>
#include <cstring>

#include <avif/avif.h>

// libavif reports every failure by its result code and converts the decoded colour
// straight into the bitmap's rows (blue, green, red, alpha, not premultiplied). Like
// a viewer, it reads files that bend the format's rules where it can (strict checks
// off), and shows the picture turned and mirrored as its rotation ('irot') and mirror
// ('imir') properties say, as the HEIC reader's library does; libavif leaves that to
// its caller, and crops the picture to its clean aperture ('clap') first, in the order
// the HEIF rules give to the three (crop, turn, mirror), as the HEIC reader's library
// does. Pictures of more than 8 bits a sample are converted by libavif's own exact
// converter rather than through libyuv, whose fixed-point arithmetic is up to 3 levels
// off at 10 bits and up to 20 at 12.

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

// The part of the coded picture that is shown, in coded pixels.
struct Crop {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
};

// C's division (toward zero) and libheif's rounding of a fraction (num + den / 2) / den,
// for a positive denominator.
__int128 truncated(__int128 num, __int128 den)
{
    return num / den;
}
__int128 rounded(__int128 num, __int128 den)
{
    return (num + den / 2) / den;
}

// The clean aperture of a coded width x height picture. The box gives the aperture's
// size and the offset of its centre from the picture's centre, as fractions: its left
// column is horizOff + (width - 1) / 2 - (apertureWidth - 1) / 2, its top row likewise
// (ISO/IEC 14496-12). Where those come out whole, as the HEIF rules want them, the
// crop is exactly that box. libavif 0.11 refuses the rest (fractions, and for
// subsampled chroma an odd left column or top row, which matter nothing once the
// picture is RGB); they are rounded as the HEIC reader's library rounds them: the left
// column down, the top row to the nearest, the right column and the bottom row to the
// nearest from those, then clamped to the picture. A box of a zero denominator, or
// whose aperture lies wholly outside the picture, raises "Bitmap image is not valid",
// as that library refuses it.
Crop cropOf(const avifImage *image, std::int64_t width, std::int64_t height)
{
    if (!(image->transformFlags & AVIF_TRANSFORM_CLAP))
        return {0, 0, width, height};
    const avifCleanApertureBox &c = image->clap;
    if (c.widthD == 0 || c.heightD == 0 || c.horizOffD == 0 || c.vertOffD == 0)
        raise(errtext::kBitmapNotValid, "clean aperture with a zero denominator");
    const __int128 wN = c.widthN, wD = c.widthD, hN = c.heightN, hD = c.heightD;
    const __int128 xN = std::int32_t(c.horizOffN), xD = c.horizOffD, yN = std::int32_t(c.vertOffN), yD = c.vertOffD;
    // left = xN/xD + (width - 1)/2 - (wN/wD - 1)/2 = (2 xN wD + width xD wD - wN xD) / (2 xD wD)
    __int128 left = truncated(2 * xN * wD + __int128(width) * xD * wD - wN * xD, 2 * xD * wD);
    __int128 top = rounded(2 * yN * hD + __int128(height) * yD * hD - hN * yD, 2 * yD * hD);
    // right = wN/wD - 1 + left, bottom likewise: the last column and row of the aperture.
    __int128 right = rounded(wN - wD + left * wD, wD);
    __int128 bottom = rounded(hN - hD + top * hD, hD);
    left = std::max<__int128>(left, 0);
    top = std::max<__int128>(top, 0);
    right = std::min<__int128>(right, width - 1);
    bottom = std::min<__int128>(bottom, height - 1);
    if (left > right || top > bottom)
        raise(errtext::kBitmapNotValid, "clean aperture outside the picture");
    return {std::int64_t(left), std::int64_t(top), std::int64_t(right - left + 1), std::int64_t(bottom - top + 1)};
}

// The shown size of a picture cropped to crop.
ProbedSize shownSize(const Crop &crop, Orientation o)
{
    return o.sidesSwapped() ? ProbedSize{int(crop.height), int(crop.width)} : ProbedSize{int(crop.width), int(crop.height)};
}

// The coded picture cropped, turned and mirrored: each shown pixel taken from its coded
// place.
TBitmap shownPicture(const TBitmap &coded, const Crop &crop, Orientation o)
{
    const int w = int(crop.width);
    const int h = int(crop.height);
    const int left = int(crop.left);
    const int top = int(crop.top);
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
            std::memcpy(out + x, coded.scanLine(top + cy) + std::size_t(left + cx) * 4, 4);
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
    const Crop crop = cropOf(decoder->image, width, height);
    TBitmap bitmap = makeDecodedBitmap(width, height, coded);
    check(avifDecoderNextImage(decoder.get()));
    if (decoder->image->width != width || decoder->image->height != height)
        raise(errtext::kBitmapNotValid);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    rgb.pixels = bitmap.mutableScanLine(0);
    rgb.rowBytes = std::uint32_t(bitmap.stride());
    if (decoder->image->depth > 8)
        rgb.avoidLibYUV = AVIF_TRUE;
    check(avifImageYUVToRGB(decoder->image, &rgb));
    compositeOnWhite(bitmap, /*premultiplied=*/false);
    if (orientation.none() && crop.width == width && crop.height == height)
        return bitmap;
    return shownPicture(bitmap, crop, orientation);
}

ProbedSize probeAvifFile(const std::string &fileName)
{
    fileSizeOf(fileName); // a file that cannot be opened says so
    const std::uint64_t coded = picturebytes::iso(MappedFile(fileName).bytes());
    Decoder decoder;
    // Reads the file's boxes; the coded image data is not decoded.
    if (avifDecoderSetIOFile(decoder.get(), fileName.c_str()) != AVIF_RESULT_OK)
        raiseCannotOpenFile(fileName);
    check(avifDecoderParse(decoder.get()));
    const std::int64_t width = decoder->image->width;
    const std::int64_t height = decoder->image->height;
    checkDecodedSize(width, height, coded);
    return shownSize(cropOf(decoder->image, width, height), orientationOf(decoder->image));
}

} // namespace tamvid
