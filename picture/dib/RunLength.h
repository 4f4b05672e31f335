#pragma once

// The one decoder of run-length-encoded DIB pixels (RLE8 and RLE4), for bitmap files and
// the bitmaps inside metafiles.

#include "base/ByteReader.h"

#include <algorithm>
#include <cstdint>

namespace tamvid::dib {

// What becomes of a literal group whose bytes the data cuts off.
enum class CutLiteral {
    // Its pixels that are there are set. A bitmap file keeps every pixel its file holds,
    // as it does for uncompressed rows that end early.
    KeepPixels,
    // None of it is set. The metafile player has always dropped the group, and the
    // renders of metafiles stay as they were.
    Drop,
};

// Decodes run-length data of 8 bits per pixel (fourBits false) or 4 of a picture width
// pixels wide and height rows high into 32-bit rows: a pixel of index i becomes
// colours[i]. rowAt(y) gives the storage of the file's row y (0 is the bottom row,
// the file's first), or nullptr for a row that has none (its codes are read and
// dropped). Every write is checked against the row and the picture: runs and literal
// groups that cross the right edge are cut there, deltas may move anywhere, and the data
// may end at any byte. Pixels no code reaches are left as they are.
template <class RowAt>
void decodeRunLength(ByteView in, std::int64_t width, std::int64_t height, bool fourBits,
                     const std::uint32_t (&colours)[256], CutLiteral cut, RowAt &&rowAt)
{
    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;
    while (y < height && in.size() - pos >= 2) {
        const std::uint8_t count = in[pos];
        const std::uint8_t value = in[pos + 1];
        pos += 2;
        if (count > 0) {
            // A run of count pixels: one index, or two alternating ones for 4 bits.
            const std::int64_t n = std::min<std::int64_t>(count, width - x);
            std::uint32_t *const line = n > 0 ? rowAt(y) : nullptr;
            if (line) {
                std::uint32_t *out = line + x;
                if (!fourBits) {
                    std::fill(out, out + n, colours[value]);
                } else {
                    const std::uint32_t pair[2] = {colours[value >> 4], colours[value & 0x0F]};
                    for (std::int64_t i = 0; i < n; ++i)
                        out[i] = pair[i & 1];
                }
            }
            x = std::min(x + count, width);
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta: right and up (the file's rows run bottom to top)
            if (in.size() - pos < 2)
                return;
            x = std::min<std::int64_t>(x + in[pos], width);
            y += in[pos + 1];
            pos += 2;
            break;
        default: {
            // value literal indices, their bytes padded to a 16-bit boundary.
            const std::size_t bytes = fourBits ? (std::size_t(value) + 1) / 2 : value;
            const std::size_t avail = std::min(bytes, in.size() - pos);
            if (avail < bytes && cut == CutLiteral::Drop)
                return;
            const std::uint8_t *src = in.data() + pos;
            const std::int64_t n = std::min<std::int64_t>(value, width - x);
            std::uint32_t *const line = n > 0 ? rowAt(y) : nullptr;
            if (line) {
                std::uint32_t *out = line + x;
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::size_t b = fourBits ? std::size_t(i) / 2 : std::size_t(i);
                    if (b >= avail)
                        break;
                    const std::uint8_t index = !fourBits ? src[b] : (i & 1) ? (src[b] & 0x0F) : (src[b] >> 4);
                    out[i] = colours[index];
                }
            }
            x = std::min<std::int64_t>(x + value, width);
            pos += std::min(bytes + (bytes & 1), in.size() - pos);
            break;
        }
        }
    }
}

} // namespace tamvid::dib
