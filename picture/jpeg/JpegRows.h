#pragma once

#include "picture/model/RowSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tamvid {

// The rows of a file opened by the JPEG route (loadJpegOriginal), read a batch at a
// time: decoded with decodeJpeg's settings through a buffer over the file (a few rows of
// the picture in memory), so that reading the top rows only decodes them. A decoder
// error is raised ("JPEG error #%d", as the route raises it) when the rows reach it, at
// the latest with the last row; a file that ends early decodes grey where its data ends,
// told (noteShortData) once its last row is read. Nothing for a file this reader does
// not take on, whose opening raises or reads the picture whole first (opening it whole
// then gives the answer): a file that cannot be opened, a header the decoder refuses,
// a picture beyond the bitmap ceiling or not worth its file's bytes, and a colour
// picture for a display of 8 or fewer bits (the two-pass quantizer).
std::unique_ptr<PictureRows> openJpegRows(const std::string &fileName);
// The same over a descriptor of the file already open, which stays the caller's: the
// reader reads its own duplicate of it by positioned reads (from the file's start).
std::unique_ptr<PictureRows> openJpegRows(int fd);

// Whether the entropy-coded bytes of the JPEG file open on fd (size bytes), counted as
// picturebytes::jpeg counts them in the whole file, may ask for a width x height picture
// (limits::pictureWorthFile). Read through a buffer, not a mapping, and only until they
// may: a real photograph answers within its first scan's opening bytes. False when the
// file cannot be read.
bool jpegDataWorthPicture(int fd, std::uint64_t size, int width, int height);

} // namespace tamvid
