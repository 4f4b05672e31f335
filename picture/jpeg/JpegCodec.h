#pragma once

#include "base/ByteReader.h"
#include "picture/model/TBitmap.h"

#include <functional>
#include <optional>
#include <string>

namespace tamvid {

// What the header of a JPEG file says.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool grayscale = false; // one component
    bool progressive = false;
};

// Reads the header of the JPEG file in bytes. Raises "JPEG error #%d" with libjpeg's
// message code when the decoder refuses it (an empty file and a file that is not a
// JPEG file included). Decoder warnings are dropped.
JpegHeader readJpegHeader(ByteView bytes);

struct JpegDecodeResult {
    // What decoding got. Empty when the decoder stopped before the image size was known;
    // otherwise of the image's full size, white wherever no row was decoded.
    TBitmap bitmap;
    // libjpeg's message code when the decoder stopped with an error.
    std::optional<int> errorCode;
    // The decoder's own words for it (format_message).
    std::string errorText;
};

// Decodes a whole JPEG file at full size with the floating-point inverse DCT, smooth
// chroma upsampling and block smoothing. One component gives an 8-bit bitmap with the
// grey palette of the quantizer (236 levels, Floyd-Steinberg dithering); three give a
// 24-bit bitmap, or an 8-bit one with a palette of at most 236 colours from the
// two-pass quantizer when quantizeColour is set (a display of 8 or fewer bits per
// pixel). Four components (CMYK, or YCCK that libjpeg turns into CMYK) are converted to
// a 24-bit RGB bitmap: with an Adobe marker the samples are Adobe's inverted ones and
// red = C * K / 255; without it, red = (255 - C) * (255 - K) / 255 (green with M, blue
// with Y; rounded to nearest); they are never quantized. Other component counts are
// refused by the decoder ("Unsupported color conversion request").
// Raises the bitmap ceiling's text ("Out of system resources") when the image is too
// large to be stored; decoder errors come back in the result instead.
JpegDecodeResult decodeJpeg(ByteView bytes, bool quantizeColour);

// Told of the rows decodeJpeg has decoded so far, for a progress bar (tamvid-cli's);
// one observer for the whole program, none by default, an empty one removes it.
void setJpegRowObserver(std::function<void(int rows, int height)> observer);

// The red, green or blue of a decoded CMYK sample pair (C with K, M with K, Y with K).
inline constexpr int cmykToRgbChannel(int ink, int black, bool adobeInverted)
{
    if (!adobeInverted) {
        ink = 255 - ink;
        black = 255 - black;
    }
    return (ink * black + 127) / 255;
}

} // namespace tamvid
