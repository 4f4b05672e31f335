/*
 * Picks a row reader from the input's identification and opens it on the input's own descriptor; a
 * null result sends the caller to the whole-picture decoder.
 */
#include "picture/open/PictureRows.h"

#include "picture/bmp/BmpCodec.h"
#include "picture/jpeg/JpegRows.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureInput.h"
#include "picture/png/PngRows.h"

namespace tamvid {

std::unique_ptr<PictureRows> openPictureRows(const PictureInput &input)
{
    switch (input.rowReader()) {
    case RowReader::Bitmap: {
        BmpFile file = BmpFile::ofDescriptor(input.descriptor());
        return BmpRowReader::open(file);
    }
    case RowReader::Png: return openPngRows(input.descriptor());
    case RowReader::Jpeg: return openJpegRows(input.descriptor());
    case RowReader::Tiff: return openRasterRows(RasterFormat::Tiff, input.descriptor());
    case RowReader::None: return nullptr;
    }
    // Reached only when the value matches no enumerator; None has already returned above.
    return nullptr;
}

} // namespace tamvid
