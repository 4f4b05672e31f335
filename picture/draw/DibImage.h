#pragma once

// The DIBs of a metafile as the player draws them: Qt images.

#include "picture/metafile/Dib.h"

class QImage;

namespace tamvid::metafile {

// The system's default palette: its twenty static colours, which a device context holds
// until a metafile selects a palette of its own.
const PaletteColors &defaultPalette();

// How decodeDib reads its pixels.
struct DibDecodeOptions {
    // The palette that a table of indices (DIB_PAL_COLORS) refers to; the default
    // palette when none is given. An index beyond the palette gives black.
    const PaletteColors *palette = nullptr;
    // A 32-bit DIB without bit fields keeps its fourth byte as the pixel's alpha (the
    // colours premultiplied by it, as AlphaBlend reads them); otherwise pixels are opaque.
    bool keepAlpha = false;
};

// Decodes a DIB given as its info header (with colour table) and its bits into a 32-bit
// image, top row first. Uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, bit fields,
// and run-length-encoded 4 and 8 bits are read; anything else, a size above the ceiling
// give a null image; rows missing from short bits stay black.
QImage decodeDib(ByteView info, ByteView bits, std::uint32_t usage, const DibDecodeOptions &options = {});
// The same, except that a one-bit DIB is read by its bit values whatever its colour table
// holds: 0 black, 1 white (a monochrome brush's pattern, coloured later by the text and
// background colours). Other depths decode as decodeDib does.
QImage decodeDibBitValues(ByteView info, ByteView bits, std::uint32_t usage, const PaletteColors *palette = nullptr);

} // namespace tamvid::metafile
