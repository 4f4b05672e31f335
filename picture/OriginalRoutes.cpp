/*
 * Opens an original by the chosen route: through the picture's own loader, or by way of a local
 * bitmap that is assigned to the picture last, so an error raised before that leaves the picture
 * as it was.
 */
#include "OriginalRoutes.h"

#include "Errors.h"
#include "Limits.h"
#include "TBitmap.h"
#include "TJPEGImage.h"
#include "TPicture.h"
#include "metafile/TMetafile.h"

#include <algorithm>
#include <cstdint>

namespace tamvid {

void loadJpegOriginal(TPicture &original, const std::string &fileName)
{
    TJPEGImage jpeg;
    jpeg.loadFromFile(fileName);
    TBitmap bitmap(jpeg.bitmap());
    original.assign(bitmap);
}

void loadMetafileOriginal(TPicture &original, const std::string &fileName)
{
    TMetafile metafile;
    metafile.loadFromFile(fileName);
    // Negative sides count as 0 and the product is taken in 64 bits: 70000 x 70000 gives
    // 4,900,000,000 instead of wrapping.
    if (std::uint64_t(std::max(metafile.width(), 0)) * std::uint64_t(std::max(metafile.height(), 0))
        > limits::kMaxMetafileRenderPixels)
        raise(errtext::kOutOfResources);
    TBitmap bitmap;
    bitmap.setHeight(metafile.height());
    bitmap.setWidth(metafile.width());
    bitmap.draw(0, 0, metafile);
    original.assign(bitmap);
}

void openOriginal(TPicture &original, OpenRoute route, const std::string &fileName)
{
    switch (route) {
    case OpenRoute::ByExtension: original.loadFromFile(fileName); return;
    case OpenRoute::Jpeg: loadJpegOriginal(original, fileName); return;
    case OpenRoute::Metafile: loadMetafileOriginal(original, fileName); return;
    }
}

} // namespace tamvid
