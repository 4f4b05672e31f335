#pragma once

// Small pictures of every format the decoding libraries read, made with the libraries'
// own encoders, for the tests and the fuzz targets' seeds.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamvid::fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba &) const = default;
};
using Pixels = std::function<Rgba(int x, int y)>;

// A colourful opaque picture with neighbours that differ in every channel.
Rgba colourful(int x, int y);
// The same with alpha 255, 0, 128 and 64 in turn along each row.
Rgba translucent(int x, int y);
// An opaque grey that changes along both axes.
Rgba grey(int x, int y);
// The same grey with the alpha of translucent.
Rgba greyTranslucent(int x, int y);

// PNG of a colour type (0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA) and depth.
// Grey takes the red channel; a palette is made of the picture's colours (alpha through
// tRNS), at most 2^depth of them. 16-bit samples are value * 257 + 128.
Bytes png(int width, int height, int colourType, int depth, bool interlaced, const Pixels &pixels);

struct TiffLayout {
    int bitsPerSample = 8;
    int samples = 3;          // 1 grey (or palette), 3 RGB, 4 RGBA (unassociated alpha)
    bool palette = false;
    bool minIsWhite = false;  // grey stored inverted
    bool separatePlanes = false;
    int tileSide = 0;         // 0: strips
    int rowsPerStrip = 3;
    int compression = 1;      // COMPRESSION_NONE, _LZW (5), _ADOBE_DEFLATE (8), _PACKBITS (32773)
    bool bigEndian = false;
    int orientation = 0;      // the Orientation tag when not 0
};
// 16-bit samples are value * 257 (palette indices are themselves); 1-bit grey is value
// >= 128.
Bytes tiff(int width, int height, const TiffLayout &layout, const Pixels &pixels);
// A layout of the given depth, samples, strip height and compression, changed further by
// more where it is given.
TiffLayout tiffLayout(int bits, int samples, int rowsPerStrip, int compression,
                      const std::function<void(TiffLayout &)> &more = {});
// A TIFF whose directory claims width x height over one tiny strip.
Bytes tiffClaiming(std::uint32_t width, std::uint32_t height);

Bytes webpLossless(int width, int height, const Pixels &pixels);
Bytes webpLossy(int width, int height, const Pixels &pixels);
// An animated WebP (libwebpmux) on a canvas of canvasWidth x canvasHeight, its frames
// each at its place (even offsets), blended over what came before.
struct WebpFrame {
    int left = 0, top = 0, width = 0, height = 0;
    Pixels pixels; // of the frame, from its own top-left corner
    bool lossy = false; // lossless by default; lossy keeps alpha in its own chunk
};
Bytes webpAnimation(int canvasWidth, int canvasHeight, const std::vector<WebpFrame> &frames);

// GIF of the picture's colours (at most 256), the first frame at (left, top) on a
// screen of screenWidth x screenHeight; a pixel of alpha 0 uses the transparent colour.
// A second frame follows when twoFrames is set (it must not show).
Bytes gif(int width, int height, const Pixels &pixels, bool interlaced, int left = 0, int top = 0,
          int screenWidth = 0, int screenHeight = 0, bool twoFrames = false);

// HEIC (x265) and AVIF (aom), lossy at high quality: compare with a tolerance. Empty
// when the library has no encoder for the format.
Bytes heic(int width, int height, const Pixels &pixels);
// The AVIF may carry a rotation property (quarterTurns anticlockwise, 1 to 3) and a mirror
// property (0 exchanges top and bottom, 1 left and right); the coded picture is the same.
Bytes avif(int width, int height, const Pixels &pixels, bool withAlpha, int quarterTurns = 0, int mirror = -1);

// Writes every fixture kind into folder/<target>/ for the fuzz seeds.
void writeSeeds(const std::string &folder);

} // namespace tamvid::fixtures
