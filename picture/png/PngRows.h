#pragma once

#include "picture/model/RowSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tamvid {

// The rows of a PNG file as the PNG decoder gives them whole (decodeRaster), read a batch
// at a time; nothing for a file this reader does not take on (opening it whole then
// gives the answer).
std::unique_ptr<PictureRows> openPngRows(const std::string &fileName);
// The same over a descriptor of the file already open, which stays the caller's: the
// reader reads its own duplicate of it by positioned reads (from the file's start).
std::unique_ptr<PictureRows> openPngRows(int fd);

// Whether a PNG file's IDAT bytes, counted as picturebytes::png counts them in the whole
// file, are worth the inflated rows of a width x height picture
// (limits::inflatedPictureWorthData). False for a file that cannot be opened.
bool pngDataWorthPicture(const std::string &fileName, std::uint32_t width, std::uint32_t height,
                         std::uint64_t inflated);
// The same over a descriptor of the file already open (positioned reads).
bool pngDataWorthPicture(int fd, std::uint32_t width, std::uint32_t height, std::uint64_t inflated);

} // namespace tamvid
