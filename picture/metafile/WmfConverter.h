#pragma once

#include "picture/metafile/EmfDocument.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tamvid::metafile {

// The 22-byte header in front of a placeable Windows metafile.
struct PlaceableHeader {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint16_t inch = 0;
};

// The header when the bytes start with the key and the checksum (exclusive-or of the
// first ten 16-bit words) matches; nothing otherwise.
std::optional<PlaceableHeader> readPlaceableHeader(ByteView bytes);
// The 22 header bytes, checksum included.
std::vector<std::uint8_t> makePlaceableHeader(const PlaceableHeader &header);

// The picture frame (0.01 mm) of a placeable metafile's box: its inch value, or 96
// units per inch when it is 0.
IntSize placeableFrameSize(const PlaceableHeader &header);

// The enhanced metafile that a Windows metafile made from one carries in its escapes
// (MFCOMMENT comments "WMFC" of type 1, the metafile split over one or more of them):
// the concatenated chunks when they are all there, in order, each naming the same count
// and total size, the sizes adding up, and the result starting as an enhanced metafile
// does; nothing otherwise. file starts with the placeable header. The chunks' checksum
// is not checked: the result is read as any other hostile enhanced metafile.
std::optional<std::vector<std::uint8_t>> embeddedEmf(ByteView file);

// Converts the Windows metafile after a placeable header into enhanced-metafile bytes,
// record by record, each Windows record to its enhanced counterpart. The reference
// device of the result has logicalDpi pixels per inch exactly, so its size in pixels is
// the frame at that resolution. Raises "Metafile is not valid" when the Windows
// metafile header is not there; records after one that does not fit are dropped. When
// the file carries a whole enhanced metafile in its escapes (embeddedEmf) that reads
// as one, that metafile is returned instead, as the system plays it.
std::vector<std::uint8_t> convertWmfToEmf(ByteView file, const PlaceableHeader &header, int logicalDpi);

} // namespace tamvid::metafile
