/*
 * Decodes one TIFF page into a 32-bit bitmap by unpacking and scaling its samples here instead of
 * through libtiff's RGBA reader. A description of the page is first filled from the directory by a
 * chain of checks, later ones relying on what earlier ones stored, and the first failure ends the
 * chain with its reason. Both entry points use that chain, so asking and decoding reach the same
 * verdict on a directory. Decoding then brings strips or tiles one at a time into reused buffers,
 * converts each into its place in the bitmap, and flips and composites the finished picture last.
 */
#include "picture/formats/TiffSamples.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "base/Limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tamvid::tiffsamples {
namespace {

// Sizes the per-pixel arrays in convert and the per-plane arrays in Block and read, so a new kind
// of picture with more colour channels must raise it.
constexpr int kMaxChannels = 5; // CMYK and alpha

// What the page's directory says of its samples, and how each channel of the picture
// is found among them.
struct Page {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    int colours = 1;          // channels of colour: 1 grey or palette index, 3 RGB, 4 CMYK
    int alphaSample = -1;     // the sample that holds alpha, or -1
    bool associated = false;  // alpha already multiplied into the colours
    bool range = false;       // floating-point samples scaled from smin..smax
    double smin = 0, smax = 1;
    // These point into memory libtiff owns for the current directory. They are not freed here and
    // must not be used after the TIFF is closed or moved to another directory.
    std::uint16_t *palette[3] = {nullptr, nullptr, nullptr};
    bool palette16 = false;   // the palette holds 16-bit values (else 8-bit ones stored in 16)
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    int channels() const { return colours + (alphaSample >= 0 ? 1 : 0); }
    // Channels count the colours first and alpha right after them, wherever alpha lies in the
    // file. For RGB with five samples and alpha in sample 4, channel 3 maps to sample 4 and sample
    // 3 is never looked at.
    int sampleOf(int channel) const { return channel < colours ? channel : alphaSample; }
};

// Each check below returns why the page cannot be read, or empty.

std::string readSampleFields(TIFF *tiff, Page &page)
{
    // Width and height have no default in libtiff, so a missing tag is an error here, while the
    // fields below fall back to the defaults of the format.
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height))
        return "no picture size";
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &page.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &page.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &page.orientation);
    // The photometric tag has no default either, so a page without it is taken as RGB from three
    // samples up and as grey below that.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric))
        page.photometric = page.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return {};
}

std::string checkSampleFormat(const Page &page)
{
    const int bits = page.bits;
    switch (page.format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_INT:
    case SAMPLEFORMAT_VOID:
        // Sizes from 33 to 63 bits are refused. Those up to 32 that are not whole bytes go through
        // bitsAt, and 64 has its own cases in rawSample and normalized.
        if (!((bits >= 1 && bits <= 32) || bits == 64))
            return "integer samples of " + std::to_string(bits) + " bits are not read";
        break;
    case SAMPLEFORMAT_IEEEFP:
        if (bits != 16 && bits != 24 && bits != 32 && bits != 64)
            return "floating-point samples of " + std::to_string(bits) + " bits are not read";
        break;
    default:
        return "complex samples (sample format " + std::to_string(page.format) + ") are not read";
    }
    if (page.planar != PLANARCONFIG_CONTIG && page.planar != PLANARCONFIG_SEPARATE)
        return "planar configuration " + std::to_string(page.planar) + " is not read";
    return {};
}

std::string readPalette(TIFF *tiff, Page &page)
{
    const int bits = page.bits;
    page.colours = 1;
    // A colour map holds 2 to the power of bits entries for each colour, and 16 bits is the
    // largest index accepted. The size is already known to be at least 1, since checkSampleFormat
    // runs before this.
    if (page.format == SAMPLEFORMAT_IEEEFP || bits > 16)
        return "palette indices of " + std::to_string(bits) + " bits are not read";
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &page.palette[0], &page.palette[1], &page.palette[2]))
        return "palette picture without a colour map";
    // A map of 8-bit values stored as 16 (as some writers store them) is taken as 8-bit,
    // as libtiff's RGBA reader takes it.
    const std::size_t entries = std::size_t(1) << bits;
    // One value above 255 in any of the three maps is enough to settle that the map is 16-bit, and
    // the search stops there. A map that never exceeds 255 leaves palette16 false, and its values
    // are then used unscaled.
    for (std::size_t i = 0; i < entries && !page.palette16; ++i)
        page.palette16 = page.palette[0][i] > 255 || page.palette[1][i] > 255 || page.palette[2][i] > 255;
    return {};
}

// How many of the samples are colour, by the photometric interpretation.
std::string readColours(TIFF *tiff, Page &page)
{
    switch (page.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: page.colours = 1; break;
    case PHOTOMETRIC_RGB: page.colours = 3; break;
    case PHOTOMETRIC_PALETTE:
        if (std::string why = readPalette(tiff, page); !why.empty())
            return why;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK)
            return "separated picture of an ink set other than CMYK";
        page.colours = 4;
        break;
    }
    default:
        return "photometric interpretation " + std::to_string(page.photometric) + " is not read at "
            + std::to_string(page.bits) + " bits a sample";
    }
    // Without this, sampleOf could name a colour sample that the pixel does not have, and convert
    // would read into the next pixel or past the row.
    if (page.samples < page.colours)
        return std::to_string(page.samples) + " samples a pixel are too few for its photometric interpretation";
    return {};
}

std::string readAlpha(TIFF *tiff, Page &page)
{
    std::uint16_t extraCount = 0;
    std::uint16_t *extraTypes = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0) {
        // Extra samples come after the colours, so what remains without them must still cover
        // every colour channel.
        if (extraCount > page.samples || page.samples - extraCount < page.colours)
            return "more extra samples than the picture's samples leave";
        for (int i = 0; i < extraCount; ++i) {
            if (extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA) {
                // The first extra sample marked as alpha wins and later ones are ignored. With
                // five samples, two of them extra, and the second marked as alpha, this gives 5 -
                // 2 + 1 = 4.
                page.alphaSample = page.samples - extraCount + i;
                page.associated = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA;
                break;
            }
        }
    } else if (page.photometric == PHOTOMETRIC_RGB && page.samples == 4) {
        // libtiff's RGBA reader takes a fourth sample of unstated kind as associated alpha.
        page.alphaSample = 3;
        page.associated = true;
    }
    return {};
}

void readSampleRange(TIFF *tiff, Page &page)
{
    if (page.format != SAMPLEFORMAT_IEEEFP)
        return;
    double low = 0, high = 0;
    // The range counts only when both ends are stated, finite and in rising order, because
    // normalized divides by their difference. Otherwise the samples are taken as already running
    // from 0 to 1.
    if (TIFFGetField(tiff, TIFFTAG_SMINSAMPLEVALUE, &low) && TIFFGetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, &high)
        && std::isfinite(low) && std::isfinite(high) && high > low) {
        page.range = true;
        page.smin = low;
        page.smax = high;
    }
}

std::string checkCompression(TIFF *tiff)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // Asked before anything is decoded, so that unreadableReason can report a missing codec from
    // the directory alone.
    if (!TIFFIsCODECConfigured(compression))
        return "compression " + std::to_string(compression) + " is not built into libtiff";
    return {};
}

// Reads the directory; returns why the page cannot be read, or empty.
std::string describe(TIFF *tiff, Page &page)
{
    if (std::string why = readSampleFields(tiff, page); !why.empty())
        return why;
    // The sample size must be checked before readColours, because readPalette shifts by it, and
    // readColours must precede readAlpha, which needs the number of colour channels.
    if (std::string why = checkSampleFormat(page); !why.empty())
        return why;
    if (std::string why = readColours(tiff, page); !why.empty())
        return why;
    if (std::string why = readAlpha(tiff, page); !why.empty())
        return why;
    readSampleRange(tiff, page);
    if (std::string why = checkCompression(tiff); !why.empty())
        return why;
    // read relies on a height of at least 1: it computes height - 1 and clamps the rows of a strip
    // between 1 and the height.
    if (page.width == 0 || page.height == 0)
        return "picture of no pixels";
    return {};
}

// Decoded samples of one strip or tile: its rows from row `top`, columns from `left`.
struct Block {
    std::uint32_t left = 0, top = 0, columns = 0, rows = 0;
    std::uint64_t stride = 0; // bytes of a row of one plane
    // Indexed by channel, not by sample. Contiguous data uses entry 0 alone; separate planes fill
    // one entry for each channel. The memory belongs to the buffers in read.
    const std::uint8_t *plane[kMaxChannels] = {};
};

// Gathers count bits from bit position bit of the row, highest first, across byte borders. In the
// bytes 12 34 56 (hexadecimal), the second 12-bit sample starts at bit 12 and comes out as 456.
std::uint64_t bitsAt(const std::uint8_t *row, std::uint64_t bit, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i, ++bit)
        value = value << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    return value;
}

double halfToDouble(std::uint16_t h)
{
    // Five bits of exponent with a bias of 15 and ten of mantissa. 0x3C00 has exponent 15 and
    // mantissa 0, giving 1024 times 2 to the power -10, which is 1. Exponent 0 has no implied
    // leading bit, hence the separate case.
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double v;
    if (exponent == 0)
        v = std::ldexp(mantissa, -24);
    else if (exponent == 31)
        v = mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else
        v = std::ldexp(mantissa + 1024, exponent - 25);
    return (h & 0x8000) ? -v : v;
}

// libtiff's 24-bit floating point: sign, 7 bits of exponent (bias 63), 16 of mantissa.
double float24ToDouble(std::uint32_t f)
{
    // Works as halfToDouble does with wider fields: 0x3F0000 has exponent 63 and mantissa 0,
    // giving 65536 times 2 to the power -16, which is 1.
    const int exponent = (f >> 16) & 0x7F;
    const int mantissa = f & 0xFFFF;
    double v;
    if (exponent == 0)
        v = std::ldexp(mantissa, -62 - 16);
    else if (exponent == 127)
        v = mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else
        v = std::ldexp(mantissa + 65536, exponent - 63 - 16);
    return (f & 0x800000) ? -v : v;
}

// The sample as libtiff decoded it: in the machine's byte order for 16, 24, 32 and 64
// bits (libtiff swaps them), packed from the high bit down for the other sizes.
std::uint64_t rawSample(const std::uint8_t *row, std::uint64_t index, int bits)
{
    // This address serves the whole-byte sizes below. Packed sizes ignore it and count in bits
    // from the start of the row.
    const std::uint8_t *p = row + index * std::uint64_t(bits / 8);
    switch (bits) {
    case 8: return *p;
    case 16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 24: {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 3); // the machine's order: little-endian on the platforms built for
        return v;
    }
    case 32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case 64: { std::uint64_t v; std::memcpy(&v, p, 8); return v; }
    default: return bitsAt(row, index * std::uint64_t(bits), bits);
    }
}

// A sample scaled to 0..1.
double normalized(const Page &page, std::uint64_t raw)
{
    const int bits = page.bits;
    if (page.format == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (bits == 16) {
            v = halfToDouble(std::uint16_t(raw));
        } else if (bits == 24) {
            v = float24ToDouble(std::uint32_t(raw));
        } else if (bits == 32) {
            float f;
            const std::uint32_t w = std::uint32_t(raw);
            std::memcpy(&f, &w, 4);
            v = f;
        } else {
            std::memcpy(&v, &raw, 8);
        }
        // With a stated range of -1 to 3, a sample of 1 becomes (1 + 1) / 4 = 0.5. Values outside
        // the range are clamped just below.
        if (page.range)
            v = (v - page.smin) / (page.smax - page.smin);
        // Written as a negated comparison because every comparison with NaN is false, so NaN ends
        // up as 0 here. Infinity falls through to 1.
        if (!(v > 0)) // NaN too
            return 0;
        return v < 1 ? v : 1;
    }
    // The largest unsigned value of the size, 255 for 8 bits. The 64-bit case is spelled out
    // because shifting a 64-bit value by 64 is undefined.
    const long double top = bits == 64 ? 18446744073709551615.0L : (long double)((std::uint64_t(1) << bits) - 1);
    if (page.format == SAMPLEFORMAT_INT) {
        // Two's complement: the lowest value is 0, the highest 1.
        const std::uint64_t half = std::uint64_t(1) << (bits - 1);
        // At 8 bits, 0x80 (-128) becomes 256 and the mask leaves 0, 0 becomes 128, and 0x7F
        // becomes 255. At 64 bits the addition itself wraps and the mask keeps every bit.
        raw = (raw + half) & (bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1);
    }
    return double((long double)raw / top);
}

// Rounds to the nearest step, so 0.5 gives 128 and 1 gives 255. The argument must lie in 0..1,
// which normalized ensures, or the result would not fit a byte.
std::uint8_t level(double v)
{
    return std::uint8_t(std::floor(v * 255 + 0.5));
}

// Turns the block's pixels into the bitmap's (blue, green, red, alpha).
void convert(const Page &page, const Block &block, TBitmap &bitmap)
{
    const bool contiguous = page.planar == PLANARCONFIG_CONTIG;
    const int channels = page.channels();
    for (std::uint32_t r = 0; r < block.rows; ++r) {
        std::uint8_t *out = bitmap.mutableScanLine(int(block.top + r)) + std::size_t(block.left) * 4;
        for (std::uint32_t c = 0; c < block.columns; ++c, out += 4) {
            std::uint64_t raw[kMaxChannels] = {};
            double v[kMaxChannels] = {};
            for (int ch = 0; ch < channels; ++ch) {
                const int sample = page.sampleOf(ch);
                const std::uint8_t *row = block.plane[contiguous ? 0 : ch] + std::uint64_t(r) * block.stride;
                // Contiguous rows interleave the samples: with five to a pixel, sample 4 of column
                // 2 is at index 2 * 5 + 4 = 14. In a separate plane the column is the index.
                const std::uint64_t index = contiguous ? std::uint64_t(c) * page.samples + std::uint64_t(sample) : c;
                raw[ch] = rawSample(row, index, page.bits);
                v[ch] = normalized(page, raw[ch]);
            }
            std::uint8_t red, green, blue;
            switch (page.photometric) {
            case PHOTOMETRIC_MINISWHITE: red = green = blue = level(1 - v[0]); break;
            case PHOTOMETRIC_MINISBLACK: red = green = blue = level(v[0]); break;
            case PHOTOMETRIC_PALETTE: {
                // The palette is indexed by the unscaled sample, which is below 2 to the power of
                // bits and so stays inside the map.
                const std::uint64_t i = raw[0];
                auto entry = [&](const std::uint16_t *map) {
                    // Scales 0..65535 to 0..255 with rounding: 65535 gives 255 and 32768 gives
                    // 128. The largest intermediate value fits in 32 bits.
                    return page.palette16 ? std::uint8_t((map[i] * 255u + 32767u) / 65535u) : std::uint8_t(map[i]);
                };
                red = entry(page.palette[0]);
                green = entry(page.palette[1]);
                blue = entry(page.palette[2]);
                break;
            }
            case PHOTOMETRIC_SEPARATED: {
                // Black darkens all three colours alike: cyan 0.2 with black 0.5 gives red 0.8 *
                // 0.5 = 0.4, stored as 102.
                const double k = 1 - v[3];
                red = level((1 - v[0]) * k);
                green = level((1 - v[1]) * k);
                blue = level((1 - v[2]) * k);
                break;
            }
            default: red = level(v[0]); green = level(v[1]); blue = level(v[2]); break;
            }
            out[0] = blue;
            out[1] = green;
            out[2] = red;
            // Alpha is the channel right after the colours, hence the index. The colours are left
            // as stored, multiplied by alpha or not, for compositeOnWhite to deal with at the end
            // of read.
            out[3] = page.alphaSample >= 0 ? level(v[page.colours]) : 255;
        }
    }
}

[[noreturn]] void decodeFailed(const std::string &lastError)
{
    raise(errtext::kBitmapNotValid, lastError.empty() ? std::string("libtiff could not decode the picture") : lastError);
}

std::vector<std::uint8_t> buffer(std::uint64_t bytes)
{
    // At most what one allocation of libtiff may take (TiffReader's ceiling).
    const std::uint64_t ceiling = std::min<std::uint64_t>(limits::maxBitmapPixels() * 4, std::uint64_t(1) << 30);
    // Strip and tile sizes come from the file's own tags, so they are bounded before memory is
    // taken. A size of zero is refused in the same way.
    if (bytes == 0 || bytes > ceiling)
        raise(errtext::kOutOfResources);
    try {
        return std::vector<std::uint8_t>(std::size_t(bytes), 0);
    } catch (const std::bad_alloc &) {
        raise(errtext::kOutOfResources);
    }
}

// Flips the picture as libtiff's RGBA reader does for a top-left picture: the orientations
// with the transposed axes are taken as their untransposed kin.
void orient(TBitmap &bitmap, std::uint16_t orientation)
{
    bool horizontally = false, vertically = false;
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP: horizontally = true; break;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT: horizontally = vertically = true; break;
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT: vertically = true; break;
    default: break;
    }
    const int w = bitmap.width(), h = bitmap.height();
    if (horizontally)
        for (int y = 0; y < h; ++y) {
            // Handled as 32-bit words so that the four bytes of a pixel move together and keep
            // their order.
            auto *row = reinterpret_cast<std::uint32_t *>(bitmap.mutableScanLine(y));
            std::reverse(row, row + w);
        }
    if (vertically)
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(bitmap.mutableScanLine(y), bitmap.mutableScanLine(y) + std::size_t(w) * 4,
                             bitmap.mutableScanLine(h - 1 - y));
}

} // namespace

std::string unreadableReason(TIFF *tiff)
{
    Page page;
    // Reads the directory without decoding any strip or tile, so an empty answer does not promise
    // that the picture data will decode.
    return describe(tiff, page);
}

TBitmap read(TIFF *tiff, std::uint64_t fileBytes, const std::string &lastError)
{
    Page page;
    const std::string why = describe(tiff, page);
    if (!why.empty())
        raise(errtext::kBitmapNotValid, why);
    TBitmap bitmap = makeDecodedBitmap(page.width, page.height, fileBytes);
    const bool contiguous = page.planar == PLANARCONFIG_CONTIG;
    // Separate planes are read just for the channels the picture uses, and extra samples other
    // than the chosen alpha are skipped.
    const int planes = contiguous ? 1 : page.channels();
    std::vector<std::uint8_t> data[kMaxChannels];
    Block block;

    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileLength = 0;
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength)
            || tileWidth == 0 || tileLength == 0)
            raise(errtext::kBitmapNotValid, "tiles of no size");
        const std::uint64_t size = TIFFTileSize64(tiff);
        block.stride = TIFFTileRowSize64(tiff);
        // convert steps through the buffer by stride, so the tile must hold that many bytes for
        // each of its rows.
        if (block.stride == 0 || size < block.stride * tileLength)
            decodeFailed(lastError);
        for (int p = 0; p < planes; ++p)
            data[p] = buffer(size);
        for (std::uint32_t y = 0; y < page.height; y += tileLength) {
            for (std::uint32_t x = 0; x < page.width; x += tileWidth) {
                for (int p = 0; p < planes; ++p) {
                    // The buffer is reused, so it is cleared first; bytes the decoder leaves
                    // unwritten then read as 0 and not as samples of the previous tile.
                    std::fill(data[p].begin(), data[p].end(), 0);
                    const std::uint32_t tile = TIFFComputeTile(tiff, x, y, 0, std::uint16_t(contiguous ? 0 : page.sampleOf(p)));
                    if (TIFFReadEncodedTile(tiff, tile, data[p].data(), tmsize_t(size)) < 0)
                        decodeFailed(lastError);
                    block.plane[p] = data[p].data();
                }
                block.left = x;
                block.top = y;
                // Tiles at the right and bottom edges are padded to full size. With a width of 300
                // and tiles of 128, the third tile gives 44 columns, while stride still spans the
                // whole tile.
                block.columns = std::min(tileWidth, page.width - x);
                block.rows = std::min(tileLength, page.height - y);
                convert(page, block, bitmap);
            }
        }
    } else {
        std::uint32_t rowsPerStrip = page.height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // libtiff's default is the largest 32-bit value, meaning one strip for the whole picture,
        // which this brings down to the height. A stated 0 becomes 1, so the division below is
        // defined.
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, page.height);
        block.stride = TIFFScanlineSize64(tiff);
        if (block.stride == 0)
            decodeFailed(lastError);
        const std::uint64_t size = block.stride * rowsPerStrip;
        // Rounds up without a sum that could overflow: 100 rows in strips of 32 give 99 / 32 + 1 =
        // 4 strips, the last one of 4 rows.
        const std::uint32_t stripsPerPlane = (page.height - 1) / rowsPerStrip + 1;
        // Separate planes number their strips through all the samples of the page, including those
        // not read, so the count is taken over samples and not channels.
        if (TIFFNumberOfStrips(tiff) < std::uint64_t(stripsPerPlane) * (contiguous ? 1 : page.samples))
            raise(errtext::kBitmapNotValid, "fewer strips than the picture needs");
        for (int p = 0; p < planes; ++p)
            data[p] = buffer(size);
        for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
            block.top = s * rowsPerStrip;
            block.rows = std::min(rowsPerStrip, page.height - block.top);
            block.columns = page.width;
            for (int p = 0; p < planes; ++p) {
                std::fill(data[p].begin(), data[p].end(), 0);
                // All strips of sample 0 come first, then those of sample 1, and so on. With four
                // strips to a plane, strip 1 of sample 2 is number 2 * 4 + 1 = 9.
                const std::uint32_t strip = contiguous ? s : std::uint32_t(page.sampleOf(p)) * stripsPerPlane + s;
                // Asks for the rows this strip covers, which for the last strip can be fewer than
                // the buffer holds.
                if (TIFFReadEncodedStrip(tiff, strip, data[p].data(), tmsize_t(block.stride * block.rows)) < 0)
                    decodeFailed(lastError);
                block.plane[p] = data[p].data();
            }
            convert(page, block, bitmap);
        }
    }
    // convert places blocks by their stored position, so the flip has to wait until the last of
    // them is in.
    orient(bitmap, page.orientation);
    compositeOnWhite(bitmap, page.associated);
    return bitmap;
}

} // namespace tamvid::tiffsamples
