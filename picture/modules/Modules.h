#pragma once

#include "base/ByteReader.h"

#include "picture/model/FileKind.h"
#include "picture/model/ProbedSize.h"
#include "picture/model/RowSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tamvid {

class TBitmap;
struct IconImage; // icon/IconCodec.h
namespace metafile {
class EmfDocument;
}

// The function tables of the two modules a program loads on first use, and their loader,
// below every layer that calls them: a codec calls through a table without including
// the layer that implements it (draw/ for the first, formats/ for the second).
//
// The work that needs Qt's painter and image readers: playing a metafile into a bitmap,
// converting it into a Windows metafile, and decoding the PNG images inside icons.
// Everything else in the picture model needs no Qt, so a program that opens bitmaps and
// JPEG files (tamvid-cli) does not pay for loading Qt's libraries at every start.
//
// A program that links the picturedraw library (draw/) has these built in. Any other program
// loads them on first use from the module tamvid-draw.so, which lies beside the
// executable (in the build tree) or in the installed library folder, and takes the
// picture model's own functions from the executable.
struct DrawingFunctions {
    // Plays the enhanced metafile into target's pixels, its frame mapped onto the
    // rectangle (x, y, width, height). Raises "Out of system resources" when no painter
    // can be opened on the target.
    void (*playMetafile)(const metafile::EmfDocument &emf, TBitmap &target, int x, int y, int width,
                         int height);
    // A placeable Windows metafile of the same picture (see draw/EmfToWmf.h).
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

// The readers of the formats decoded through their libraries (formats/), loaded the same
// way from the module tamvid-formats.so, or built in where the program links the library
// pictureformats: their libraries (and the codecs those load) then cost a program's
// start-up nothing until a picture of such a format is opened.
struct FormatFunctions {
    TBitmap (*decodeRaster)(RasterFormat format, ByteView bytes);
    ProbedSize (*probeRasterFile)(RasterFormat format, const std::string &fileName);
    TBitmap (*decodePngWithAlpha)(ByteView bytes);
    std::unique_ptr<PictureRows> (*openRasterRows)(RasterFormat format, int fd);
};
// Raises "Cannot load the picture format module (%s)" with the loader's reason.
const FormatFunctions &formatFunctions();

// The format module's functions as plain calls (formatFunctions() first):

// Decodes a whole file. Raises "Bitmap image is not valid" when the library refuses the
// file (damaged, truncated, not of the format, a kind of the format not read), and
// "Out of system resources" when the picture is beyond the bitmap ceilings
// (limits::bitmapSizeAllowed, limits::pictureWorthFile) or its memory cannot be had.
TBitmap decodeRaster(RasterFormat format, ByteView bytes);

// A PNG's pixels as blue, green, red and alpha, not composited: the images inside icons
// keep their transparency. Raises as decodeRaster does.
TBitmap decodePngWithAlpha(ByteView bytes);

// The size decodeRaster gives for the file, read from its headers where the library
// allows; raises the errors those headers raise (with "Cannot open file %s" for a file
// that cannot be opened).
ProbedSize probeRasterFile(RasterFormat format, const std::string &fileName);

// The rows of the file as decodeRaster gives them whole, read a batch at a time
// (model/RowSource.h); nothing for a file the library reads only whole (a format or a
// kind of it without a row reader) and for one whose headers decodeRaster would refuse:
// opening it whole then gives the answer.
std::unique_ptr<PictureRows> openRasterRows(RasterFormat format, const std::string &fileName);
// The same over a descriptor of the file already open, which stays the caller's.
std::unique_ptr<PictureRows> openRasterRows(RasterFormat format, int fd);

} // namespace tamvid
