#pragma once

#include "picture/model/RowSource.h"

#include <memory>
#include <string>

namespace tamvid {

// The rows of a TIFF file's first page as decodeTiff gives them whole (then converted
// to 32 bits, which leaves them as they are), read one band at a time: one strip, or
// one row of tiles, through libtiff's RGBA reader, exactly the calls the whole decode
// makes for that band. A page stored bottom row first is read from its bottom band up
// when its codec decodes each strip or tile on its own (none, LZW, deflate, PackBits);
// a band that fails then raises WholePictureNeeded, as the whole decode stops at the
// topmost failure. Nothing (the whole decode answers) for a file libtiff does not open,
// a page the RGBA reader does not take (the kinds read sample by sample), a page stored
// bottom row first with another codec, a picture beyond the bitmap ceilings or worth
// more than its strips, and bands of over 100 MB where there are several (libtiff judges
// the byte count of the first strip or tile of each read of that size, so band by band
// it would judge more of them than the whole decode does).
// fd is a descriptor of the file, which stays the caller's (the reader maps it).
std::unique_ptr<PictureRows> openTiffRows(int fd);

} // namespace tamvid
