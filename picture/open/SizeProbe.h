#pragma once

#include "picture/model/ProbedSize.h"
#include "picture/open/OriginalRoutes.h"

#include <string>

namespace tamvid {

// The size of the bitmap view of a picture opened by openOriginal(route, fileName),
// read from the file's headers, so it costs the same for any picture size: a bitmap
// file's headers, a JPEG file's header (read until its first scan), a metafile's or an
// icon's loading (which draws nothing). A graphic that is not a bitmap gives 0 x 0, as
// its bitmap view is empty. Raises the errors that opening raises from those headers
// (unknown extension, missing file, refused header, the storage ceilings); errors that
// only decoding or drawing the whole picture finds (damaged JPEG data, a refusal of
// memory) are not seen; a TIFF picture beyond the free allowance (limits::kFreePixels)
// is decoded, as only its strips can show that they hold it. A pipe or device gives
// what a regular file of its bytes gives, read no further than the answer needs: its
// first bytes, and then twice as many each time, until its headers answer (bitmap,
// JPEG, icon, PNG, GIF, WebP), or as far as its header lets the picture need for a kind
// whose answer needs the whole data (metafile, TIFF, HEIC, AVIF).
ProbedSize probeOriginalSize(OpenRoute route, const std::string &fileName);

} // namespace tamvid
