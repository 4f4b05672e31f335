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
// memory) are not seen. A pipe opened by its content cannot be read twice: it is opened
// whole, as the route opens it, and gives that bitmap's size and errors.
ProbedSize probeOriginalSize(OpenRoute route, const std::string &fileName);

} // namespace tamvid
