#pragma once

#include "base/ByteReader.h"

#include "picture/open/SizeProbe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamvid {

class TBitmap;
struct IconImage;
enum class RasterFormat;
namespace metafile {
class EmfDocument;
}

// The work that needs Qt's painter and image readers: playing a metafile into a bitmap,
// converting it into a Windows metafile, and decoding the PNG images inside icons.
// Everything else in the picture model needs no Qt, so a program that opens bitmaps and
// JPEG files (tamvid-cli) does not pay for loading Qt's libraries at every start.
//
// A program that links the picturedraw library has these built in. Any other program
// loads them on first use from the module tamvid-draw.so, which lies beside the
// executable (in the build tree) or in the installed library folder, and takes the
// picture model's own functions from the executable.
struct DrawingFunctions {
    // Plays the enhanced metafile into target's pixels, its frame mapped onto the
    // rectangle (x, y, width, height). Raises "Out of system resources" when no painter
    // can be opened on the target.
    void (*playMetafile)(const metafile::EmfDocument &emf, TBitmap &target, int x, int y, int width,
                         int height);
    // A placeable Windows metafile of the same picture (see metafile/EmfToWmf.h).
    std::vector<std::uint8_t> (*convertEmfToWmf)(const metafile::EmfDocument &emf, int width, int height,
                                                 int logicalDpi);
    // Decodes the PNG image of an icon entry; raises "Icon image is not valid" when it
    // cannot be read or a side is beyond the icon ceiling.
    IconImage (*decodePng)(ByteView data);
    // Qt's own diagnostics (platform start-up, font look-ups) are not a command-line
    // program's to show: only fatal ones reach standard error, as "program: text".
    // Called once by the loader, never for a program that links the functions in.
    void (*quietDiagnostics)(const char *program);
};

// The functions, loaded on first use. Raises "Cannot load the drawing module (%s)" with
// the loader's reason when the module is missing or does not fit the program.
const DrawingFunctions &drawing();

// The readers of the formats decoded through their libraries (RasterFormats.h), loaded
// the same way from the module tamvid-formats.so, or built in where the program links
// the library pictureformats: their libraries (and the codecs those load) then cost a
// program's start-up nothing until a picture of such a format is opened.
struct FormatFunctions {
    TBitmap (*decodeRaster)(RasterFormat format, ByteView bytes);
    ProbedSize (*probeRasterFile)(RasterFormat format, const std::string &fileName);
    TBitmap (*decodePngWithAlpha)(ByteView bytes);
};
// Raises "Cannot load the picture format module (%s)" with the loader's reason.
const FormatFunctions &formatFunctions();

} // namespace tamvid
