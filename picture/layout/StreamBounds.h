#pragma once

#include "base/ByteReader.h"
#include "base/FileIO.h"
#include "picture/model/FileKind.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tamvid {

// How many bytes of a pipe or device whose first bytes are `start` its picture can need
// at most (limits::kMaxStreamMetadataBytes): the reader of the kind the signature names
// gets no more. Called again as more bytes arrive; each answer holds for the bytes it
// was given. kind is the kind the signature names (pictureContentOf).
std::uint64_t streamByteBound(ExtensionKind kind, std::optional<RasterFormat> raster, ByteView start);
// The bound above for a pipe or device of that kind.
StreamBound streamBoundFor(ExtensionKind kind, std::optional<RasterFormat> raster = std::nullopt);

// Reads a picture file of the kind given whole, as readWholeFile does; a pipe or device
// no further than streamByteBound allows.
FileBytes readPictureFile(const std::string &fileName, ExtensionKind kind,
                          std::optional<RasterFormat> raster = std::nullopt);

} // namespace tamvid
