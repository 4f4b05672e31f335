/*
 * Chooses between the PNG and bitmap file writers by output name, and saves a picture's bitmap as
 * PNG through an atomic replacement.
 */
#include "picture/open/TargetWriter.h"

#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/png/PngWriter.h"

namespace tamvid {

void writeTarget(const TBitmap &bitmap, const std::string &fileName, ByteSink &sink, const RowProgress &progress,
                 const BmpRowSource &source, SourceOrder order)
{
    // Tested first, so order has no effect on a PNG file.
    if (namesPngFile(fileName))
        writePng(bitmap, sink, progress, source);
    else if (order == SourceOrder::TopFirst)
        writeBmpTopFirst(bitmap, sink, progress, source);
    else
        writeBmp(bitmap, sink, progress, source);
}

void savePictureAsPng(const TPicture &picture, const std::string &fileName, const RowProgress &progress)
{
    const TGraphic *graphic = picture.graphic();
    // Refused before the writer exists, so a graphic of the wrong kind leaves the target alone;
    // this check also makes the cast below valid.
    if (graphic && !graphic->empty() && graphic->kind() != GraphicKind::Bitmap)
        raise(errtext::kBitmapNotValid);
    AtomicFileWriter writer(fileName);
    if (graphic && !graphic->empty())
        writePng(static_cast<const TBitmap &>(*graphic), writer, progress);
    writer.commit();
}

} // namespace tamvid
