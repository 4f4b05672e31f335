// The readers of the formats decoded through their libraries, as one table: linked into
// the window, the tests and the fuzz targets (library pictureformats), and built as the
// module tamvid-formats.so that tamvid-cli loads on first use (see modules/Modules.h).

#include "picture/modules/Modules.h"
#include "base/Errors.h"
#include "picture/model/FileKind.h"
#include "picture/formats/AvifReader.h"
#include "picture/formats/GifReader.h"
#include "picture/formats/HeifReader.h"
#include "picture/formats/PngReader.h"
#include "picture/formats/RasterRows.h"
#include "picture/formats/TiffReader.h"
#include "picture/formats/WebpReader.h"

namespace tamvid {
namespace {

TBitmap decode(RasterFormat format, ByteView bytes)
{
    switch (format) {
    case RasterFormat::Png: return decodePng(bytes);
    case RasterFormat::Tiff: return decodeTiff(bytes);
    case RasterFormat::Webp: return decodeWebp(bytes);
    case RasterFormat::Gif: return decodeGif(bytes);
    case RasterFormat::Heic: return decodeHeif(bytes);
    case RasterFormat::Avif: return decodeAvif(bytes);
    }
    raise(errtext::kBitmapNotValid);
}

ProbedSize probe(RasterFormat format, const std::string &fileName)
{
    switch (format) {
    case RasterFormat::Png: return probePngFile(fileName);
    case RasterFormat::Tiff: return probeTiffFile(fileName);
    case RasterFormat::Webp: return probeWebpFile(fileName);
    case RasterFormat::Gif: return probeGifFile(fileName);
    case RasterFormat::Heic: return probeHeifFile(fileName);
    case RasterFormat::Avif: return probeAvifFile(fileName);
    }
    raise(errtext::kBitmapNotValid);
}

} // namespace
} // namespace tamvid

extern "C" __attribute__((visibility("default"))) const tamvid::FormatFunctions *tamvid_format_functions()
{
    static const tamvid::FormatFunctions functions{tamvid::decode, tamvid::probe, tamvid::decodePngKeepingAlpha,
                                                    tamvid::openRasterFileRows};
    return &functions;
}
