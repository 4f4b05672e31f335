#pragma once

#include "base/Limits.h"
#include "picture/metafile/MetafileFormat.h"

#include <optional>
#include <vector>

namespace tamvid::metafile {

// Colour use of a DIB's table: RGB quads, or 16-bit indices into the logical palette
// selected when the DIB is drawn.
inline constexpr std::uint32_t kDibRgbColors = 0, kDibPalColors = 1;

// The colours of a logical palette, index by index (0xAARRGGBB, as QRgb holds them).
using PaletteColors = std::vector<std::uint32_t>;

// Bytes of a packed DIB's info header plus colour table (and masks), or nothing when the
// header is not one we know or does not fit.
std::optional<std::size_t> dibHeaderAndTableSize(ByteView dib, std::uint32_t usage);

// The largest DIB area the player decodes (pixels); a larger one draws nothing.
inline constexpr std::int64_t kMaxDibPixels = limits::kMaxMetafileDibPixels;

} // namespace tamvid::metafile
