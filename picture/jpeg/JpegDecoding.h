#pragma once

// What the whole-picture decoder (decodeJpeg, JpegCodec.cpp) and the row reader
// (openJpegRows, JpegRows.cpp) share, so that both decode a file with the same settings
// and stop on the same errors. Internal to picture/jpeg.

#include "picture/model/TBitmap.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <vector>

#include <jpeglib.h>

namespace tamvid::jpegdecoding {

// Told (noteShortData) once a file that ended early is decoded.
inline constexpr const char *kShortDataNote = "Premature end of JPEG file; the missing rows are grey";

// A fatal libjpeg error longjmps to jump, with the message code and the decoder's own
// words for it.
struct ErrorManager : jpeg_error_mgr {
    std::jmp_buf jump;
    int code;
    char text[JMSG_LENGTH_MAX];
};

// The error_exit hook for an ErrorManager.
[[noreturn]] void errorExit(j_common_ptr cinfo);

// The work of the scans read so far, in 8 x 8 blocks visited (limits::kMaxJpegPasses).
struct ScanWork : jpeg_progress_mgr {
    int lastScan;
    std::uint64_t blockVisits;
};

// Makes work the created object's progress monitor: it ends a file whose scans ask for
// more passes over the picture than limits::kMaxJpegPasses allows, or that has more
// than limits::kMaxJpegScans scans, as a fatal error of the decoder (the object's error
// manager must be an ErrorManager): JERR_BAD_PROGRESSION, with words that say which
// ceiling, how far the file's scans go beyond it, and what to do.
void useScanWork(jpeg_decompress_struct &cinfo, ScanWork &work);

// How the decoded samples are stored.
enum class Output {
    Indexed, // one sample a pixel: the quantizer's colour map index
    Bgr,     // blue, green, red (JCS_EXT_BGR)
    Cmyk,    // four samples a pixel, converted by cmykRowToBgr
};

// Sets the decompression parameters of a file whose header is read: full size, the
// floating-point inverse DCT, smooth upsampling, block smoothing, and the output for
// its component count (quantizeColour: a display of 8 or fewer bits per pixel).
Output useDecodeSettings(jpeg_decompress_struct &cinfo, bool quantizeColour);

// The samples a pixel of the output holds.
int outputComponents(Output output);

// Called right after jpeg_start_decompress (inside the caller's setjmp): refuses an
// output that is not the image's size or not of the components expected.
void checkOutput(j_decompress_ptr cinfo, int expectedComponents);

// The stages that both decoders run alike, each a libjpeg call inside its own setjmp
// (err is cinfo's error manager); false when the library stopped on an error.
// Starts decompression (for multi-scan files this reads all their data, and the two-pass
// quantizer makes its colour map here), then checks the output (checkOutput).
bool startDecompress(jpeg_decompress_struct &cinfo, ErrorManager &err, int expectedComponents);
// Reads up to the end-of-image marker.
bool finishDecompress(jpeg_decompress_struct &cinfo, ErrorManager &err);

// The palette of an indexed output, from the quantizer's colour map.
std::vector<ColorValue> quantizerPalette(const jpeg_decompress_struct &cinfo);

// One row of CMYK samples to blue, green, red (cmykToRgbChannel).
void cmykRowToBgr(const JSAMPLE *in, std::uint8_t *out, JDIMENSION width, bool adobeInverted);

} // namespace tamvid::jpegdecoding
