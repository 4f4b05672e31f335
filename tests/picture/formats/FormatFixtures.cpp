/*
 * Builds small pictures in memory as encoded file bytes, reading each pixel from a function of its
 * coordinates, so one pattern can be written in several formats and layouts. A builder asks that
 * function for colours, packs or indexes them as the format needs, passes them to the format's
 * library and copies the result into a Bytes. TIFF takes a detour through a temporary file that is
 * read back and removed; the other libraries hand over their output in memory. Failures that are
 * detected become a runtime_error, but HEIC and AVIF return empty bytes when no encoder is
 * available. writeSeeds runs the builders over many layouts and stores the results in one folder
 * per target, skipping empty ones.
 */
#include "FormatFixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <avif/avif.h>
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace tamvid::fixtures {

// The casts wrap modulo 256, so any size of picture works. Green depends on y alone while red and
// blue change with both, so swapped channels, rows or columns give visibly different pixels. At
// (1, 2) the result is red 37 + 22 = 59, green 106 + 7 = 113, blue 87 + 100 = 187.
Rgba colourful(int x, int y)
{
    return Rgba{std::uint8_t(x * 37 + y * 11), std::uint8_t(y * 53 + 7), std::uint8_t((x + y) * 29 + 100), 255};
}

// Alpha follows the column alone, repeating 255, 0, 128, 64. Columns 1, 5, 9 are fully transparent
// yet keep a colour underneath. x must not be negative, because it indexes the table.
Rgba translucent(int x, int y)
{
    static const std::uint8_t kAlpha[4] = {255, 0, 128, 64};
    Rgba c = colourful(x, y);
    c.a = kAlpha[x % 4];
    return c;
}

// The three channels are equal, so png and tiff can store just the red value for grey layouts and
// lose nothing. At (3, 5) the sum 69 + 205 = 274 wraps to 18.
Rgba grey(int x, int y)
{
    const auto v = std::uint8_t(x * 23 + y * 41);
    return Rgba{v, v, v, 255};
}

Rgba greyTranslucent(int x, int y)
{
    Rgba c = grey(x, y);
    c.a = translucent(x, y).a;
    return c;
}

namespace {

// Does not return, so the code after a call can rely on the condition just checked.
[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string("fixture: ") + what);
}

// ---- PNG ----
void pngWrite(png_structp png, png_bytep data, png_size_t size)
{
    // The pointer is the Bytes that pngStage registered; libpng delivers the file in order, so
    // appending is enough.
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// An empty function instead of null, because libpng replaces a null flush with its stdio one,
// which would treat the Bytes pointer as a FILE.
void pngFlush(png_structp) {}

// Holds the libpng calls that write the picture, since libpng reports errors with longjmp. This
// frame has plain parameters and no local with a destructor; the vectors belong to png, so the
// jump back does not skip their clean-up. Keep C++ objects out of here.
bool pngStage(png_structp png, png_infop info, Bytes *out, int width, int height, int colourType, int depth,
              bool interlaced, png_colorp palette, int paletteSize, png_bytep alphas, int alphaCount,
              png_bytepp rows)
{
    // An error in any call below lands here a second time with a nonzero value, and the caller
    // sees false. It has to come before those calls.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes the chunks that
    // precede the image data. The other colour types carry alpha, if they have it, in the samples
    // themselves.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, paletteSize);
        if (alphaCount > 0)
            png_set_tRNS(png, info, alphas, alphaCount, nullptr);
    }
    png_write_info(png, info);
    // Takes full rows even for an interlaced picture; libpng picks the pixels of each Adam7 pass
    // itself, so png packs rows the same way in both cases.
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

} // namespace

// colourType is PNG's own number: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. PNG allows
// depths below 8 just for types 0 and 3, and 16 for all but 3. Rows are packed completely, and the
// palette gathered on the way, before libpng is started.
Bytes png(int width, int height, int colourType, int depth, bool interlaced, const Pixels &pixels)
{
    const int channels = colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::map<std::uint32_t, int> index;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height));
    // Rounds up to whole bytes, as each PNG row starts on a byte: 23 pixels of 4 bits are 92 bits,
    // giving 12 bytes.
    const std::size_t rowBytes = (std::size_t(width) * channels * depth + 7) / 8;
    for (int y = 0; y < height; ++y) {
        auto &row = rows[std::size_t(y)];
        // The zeros matter below 8 bits, where samples are merged into a byte with OR.
        row.assign(rowBytes, 0);
        for (int x = 0; x < width; ++x) {
            const Rgba c = pixels(x, y);
            std::vector<unsigned> samples;
            if (colourType == 3) {
                // Alpha is part of the key because tRNS gives one alpha per palette entry; the
                // same colour with two alphas needs two entries.
                const std::uint32_t key = std::uint32_t(c.r) | c.g << 8 | c.b << 16 | std::uint32_t(c.a) << 24;
                auto it = index.find(key);
                if (it == index.end()) {
                    // Indices follow the order in which colours are first met. palette and alphas
                    // grow together, so one index fits both.
                    it = index.emplace(key, int(palette.size())).first;
                    palette.push_back(png_color{c.r, c.g, c.b});
                    alphas.push_back(c.a);
                }
                samples = {unsigned(it->second)};
            } else {
                const unsigned all[4] = {c.r, c.g, c.b, c.a};
                if (colourType == 0)
                    samples = {c.r};
                else if (colourType == 4)
                    samples = {c.r, c.a};
                else
                    samples.assign(all, all + channels);
            }
            for (int s = 0; s < channels; ++s) {
                const unsigned v = samples[std::size_t(s)];
                // Position of the sample in the row, counted in bits: for x = 2, sample 1 of 3 at
                // 8 bits it is 7 * 8 = 56, which is byte 7.
                const std::size_t bit = (std::size_t(x) * channels + s) * depth;
                if (depth == 16) {
                    // The added 128 makes a reader's way of reducing 16 bits to 8 matter. For 200
                    // the sample is 51400 + 128 = 51528, or 0xC948: dividing by 257 with rounding
                    // gives 200 back, but taking the high byte gives 201. The cap affects just
                    // 255, which would pass 65535.
                    const unsigned wide = v * 257 + 128 > 65535 ? 65535 : v * 257 + 128;
                    // PNG stores 16-bit samples high byte first, whatever the machine's order.
                    row[bit / 8] = png_byte(wide >> 8);
                    row[bit / 8 + 1] = png_byte(wide);
                } else if (depth == 8) {
                    row[bit / 8] = png_byte(v);
                } else {
                    // Grey below 8 bits keeps the top bits of the value; an index as it is.
                    const unsigned sample = colourType == 3 ? v : v >> (8 - depth);
                    // The leftmost pixel takes the highest bits. At depth 2, x = 5 starts at bit
                    // 10, so it goes into byte 1, shifted left by 8 - 2 - 2 = 4.
                    row[bit / 8] |= png_byte(sample << (8 - depth - bit % 8));
                }
            }
        }
    }
    // Comes after packing, where an index too big for the depth has already spilled into
    // neighbouring bits, but before any libpng object exists, so the rows are simply dropped.
    if (colourType == 3 && palette.size() > (std::size_t(1) << depth))
        fail("too many colours for the palette");
    // tRNS needs only the entries up to the last one that is not opaque.
    int alphaCount = 0;
    // Ends one past the last entry that is not opaque: alphas 255, 0, 255 give 2, and an
    // all-opaque palette gives 0, which leaves tRNS out.
    for (std::size_t i = 0; i < alphas.size(); ++i)
        if (alphas[i] != 255)
            alphaCount = int(i) + 1;
    std::vector<png_bytep> pointers;
    for (auto &row : rows)
        pointers.push_back(row.data());
    Bytes out;
    png_structp pngp = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(pngp);
    const bool ok = pngStage(pngp, info, &out, width, height, colourType, depth, interlaced, palette.data(),
                             int(palette.size()), alphas.data(), alphaCount, pointers.data());
    // Released before the result is looked at, so a refused picture frees the libpng structures
    // too.
    png_destroy_write_struct(&pngp, &info);
    if (!ok)
        fail("libpng refused the picture");
    return out;
}

// ---- TIFF ----
namespace {

// The process number keeps test programs running at the same time apart, and the counter keeps
// calls within one process apart.
std::string tempPath(const char *suffix)
{
    static int counter = 0;
    return "/tmp/tamvid-fixture-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
}

// A file that cannot be opened gives empty bytes, which tiff treats as a failure. The path is
// unlinked either way.
Bytes slurpAndRemove(const std::string &path)
{
    Bytes bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    ::unlink(path.c_str());
    return bytes;
}

// A nonzero return tells libtiff the message has been dealt with, so its global handlers stay
// silent. Failures are noticed through return values instead.
int quietTiff(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// The handlers belong to this one file and leave the process-wide ones alone. The caller owns the
// returned handle and must close it before reading the file.
TIFF *openTiffForWriting(const std::string &path, bool bigEndian)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiff, nullptr);
    // The second mode letter fixes the byte order: b for big-endian, l for little-endian.
    TIFF *tiff = TIFFOpenExt(path.c_str(), bigEndian ? "wb" : "wl", options);
    // The options are needed just for the open call, so they can go before the result is checked.
    TIFFOpenOptionsFree(options);
    if (!tiff)
        fail("libtiff cannot write");
    return tiff;
}

} // namespace

TiffLayout tiffLayout(int bits, int samples, int rowsPerStrip, int compression,
                      const std::function<void(TiffLayout &)> &more)
{
    TiffLayout layout;
    layout.bitsPerSample = bits;
    layout.samples = samples;
    layout.rowsPerStrip = rowsPerStrip;
    layout.compression = compression;
    // Runs last, so the callback can override the four values above as well as set other fields.
    // An empty function is skipped, since calling it would throw.
    if (more)
        more(layout);
    return layout;
}

// Sets the tags first, because libtiff derives strip and tile sizes from them once pixel data
// arrives. Then it writes tiles or scanlines, closes the file and reads it back. Write errors are
// gathered in ok and raised at the end.
Bytes tiff(int width, int height, const TiffLayout &layout, const Pixels &pixels)
{
    const std::string path = tempPath(".tif");
    TIFF *t = openTiffForWriting(path, layout.bigEndian);
    const int bits = layout.bitsPerSample;
    const int samples = layout.samples;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    std::vector<std::uint16_t> red, green, blue;
    std::map<std::uint32_t, int> index;
    // Palette pictures need a pass over all pixels first: it numbers the colours in index, which
    // sampleOf looks up again when the rows are packed.
    if (layout.palette) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        // A TIFF colour map has exactly 2 to the power of bits entries per channel, 16 for 4 bits;
        // unused ones stay black.
        const std::size_t n = std::size_t(1) << bits;
        red.assign(n, 0);
        green.assign(n, 0);
        blue.assign(n, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgba c = pixels(x, y);
                // Alpha is left out because a TIFF colour map has no place for it, so pixels
                // differing just in alpha share an entry.
                const std::uint32_t key = c.r | c.g << 8 | c.b << 16;
                if (index.count(key))
                    continue;
                const int i = int(index.size());
                if (std::size_t(i) >= n)
                    fail("too many colours for the palette");
                index[key] = i;
                // Colour map values have 16 bits; multiplying by 257 maps 0 to 0, 80 to 20560 and
                // 255 to 65535.
                red[std::size_t(i)] = std::uint16_t(c.r * 257);
                green[std::size_t(i)] = std::uint16_t(c.g * 257);
                blue[std::size_t(i)] = std::uint16_t(c.b * 257);
            }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    } else if (samples < 3) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    // With two or four samples the last one is alpha. It is declared unassociated because the
    // colours are stored without being multiplied by it.
    if (samples == 4 || samples == 2) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Zero leaves the tag out. The tag changes how the rows are to be shown, not how they are
    // written: row 0 of pixels still goes first into the file.
    if (layout.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, layout.orientation);
    // A nonzero side selects tiles, and rowsPerStrip then has no effect. TIFF wants tile sides
    // that are multiples of 16.
    if (layout.tileSide) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(layout.tileSide));
        TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(layout.tileSide));
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(layout.rowsPerStrip));
    }

    // The samples of one plane (or all, interleaved) of the whole picture, packed rows.
    auto sampleOf = [&](const Rgba &c, int s) -> unsigned {
        // The lookup yields 0 for a colour the first pass did not meet, which can happen with the
        // filler pixels of a tile.
        if (layout.palette)
            return unsigned(index[c.r | c.g << 8 | c.b << 16]);
        unsigned v = samples < 3 ? (s == 0 ? c.r : c.a) : (s == 0 ? c.r : s == 1 ? c.g : s == 2 ? c.b : c.a);
        // Zero means white here, so brightness is inverted: 255 becomes 0. Alpha in a second
        // sample keeps its sense.
        if (layout.minIsWhite && s == 0)
            v = 255 - v;
        return v;
    };
    // Separate planes turn an RGBA picture into four planes of one sample per pixel; otherwise
    // there is one plane with all samples side by side. Both numbers must follow the same choice,
    // as packRow sizes its rows from perPixel.
    const int planes = layout.separatePlanes ? samples : 1;
    const int perPixel = layout.separatePlanes ? 1 : samples;
    // Packs count pixels from column x0 into row, replacing what it held. Positions beyond the
    // picture get a default Rgba, so tiles at the right and bottom edges come out full size, as
    // libtiff expects.
    auto packRow = [&](int y, int plane, int x0, int count, std::vector<std::uint8_t> &row) {
        const std::size_t bytes = (std::size_t(count) * perPixel * bits + 7) / 8;
        row.assign(bytes, 0);
        for (int i = 0; i < count; ++i) {
            const int x = x0 + i;
            const Rgba c = x < width && y < height ? pixels(x, y) : Rgba{};
            for (int s = 0; s < perPixel; ++s) {
                const unsigned v = sampleOf(c, layout.separatePlanes ? plane : s);
                const std::size_t bit = (std::size_t(i) * perPixel + s) * bits;
                if (bits == 16) {
                    const unsigned wide = layout.palette ? v : v * 257; // an index stays itself
                    // Written in the machine's order; libtiff swaps for a big-endian file.
                    std::memcpy(&row[bit / 8], &wide, 2);
                } else if (bits == 8) {
                    row[bit / 8] = std::uint8_t(v);
                } else {
                    // A grey or colour value keeps its top bits, so 200 becomes 1 in a one-bit
                    // picture, while a palette index must stay unshifted to remain valid.
                    const unsigned sample = layout.palette ? v : v >> (8 - bits);
                    row[bit / 8] |= std::uint8_t(sample << (8 - bits - bit % 8));
                }
            }
        }
    };
    std::vector<std::uint8_t> row;
    bool ok = true;
    if (layout.tileSide) {
        const int side = layout.tileSide;
        // Tiles start at multiples of the side. A 20 by 18 picture with side 16 has two by two,
        // and the right-hand ones cover columns 16 to 31, of which 20 to 31 are filler.
        for (int plane = 0; plane < planes; ++plane)
            for (int ty = 0; ty < height; ty += side)
                for (int tx = 0; tx < width; tx += side) {
                    std::vector<std::uint8_t> tile;
                    for (int y = ty; y < ty + side; ++y) {
                        packRow(y, plane, tx, side, row);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    const std::uint32_t number = TIFFComputeTile(t, std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(plane));
                    // After the first failure the short circuit skips the remaining writes and
                    // keeps ok false.
                    ok = ok && TIFFWriteEncodedTile(t, number, tile.data(), tmsize_t(tile.size())) >= 0;
                }
    } else {
        // The plane loop is outside so that the rows of each plane arrive in sequence, which
        // libtiff requires for compressed strips.
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                packRow(y, plane, 0, width, row);
                ok = ok && TIFFWriteScanline(t, row.data(), std::uint32_t(y), std::uint16_t(plane)) >= 0;
            }
    }
    // Closing writes out the last strip and the directory, so the file is complete, and readable
    // for slurpAndRemove, from here on.
    TIFFClose(t);
    Bytes bytes = slurpAndRemove(path);
    // Checked after the read, so a picture libtiff refused while writing leaves no temporary file
    // behind.
    if (!ok || bytes.empty())
        fail("libtiff refused the picture");
    return bytes;
}

// Gives a file whose header states any size while it holds the data of a single pixel, so huge
// dimensions cost no memory to produce. libtiff writes a real 1 by 1 picture, and the two size
// entries are then overwritten in its bytes.
Bytes tiffClaiming(std::uint32_t width, std::uint32_t height)
{
    const std::string path = tempPath(".tif");
    TIFF *t = openTiffForWriting(path, false);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    std::uint8_t pixel = 7;
    TIFFWriteScanline(t, &pixel, 0, 0);
    TIFFClose(t);
    Bytes bytes = slurpAndRemove(path);
    // Patch the width and length entries of the one directory (short or long values).
    const std::uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t(bytes[7]) << 24;
    const unsigned count = bytes[ifd] | bytes[ifd + 1] << 8;
    for (unsigned i = 0; i < count; ++i) {
        // A two-byte count is followed by 12-byte entries: tag, type, value count, then the value
        // at byte 8. Entry 2 therefore starts 26 bytes into the directory.
        std::uint8_t *e = bytes.data() + ifd + 2 + 12 * i;
        const unsigned tag = e[0] | e[1] << 8;
        if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH)
            continue;
        const std::uint32_t value = tag == TIFFTAG_IMAGEWIDTH ? width : height;
        // The entry may have been stored as a 16-bit SHORT, which could not hold a large size. The
        // value count stays 1, so a LONG still fits in the entry itself.
        e[2] = 4; // LONG
        e[3] = 0;
        std::memcpy(e + 8, &value, 4);
    }
    return bytes;
}

// ---- WebP ----
namespace {
// Rows follow each other without padding, which is why the callers pass width * 4 as the stride.
std::vector<std::uint8_t> rgbaOf(int width, int height, const Pixels &pixels)
{
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = pixels(x, y);
            rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
        }
    return rgba;
}
} // namespace

Bytes webpLossless(int width, int height, const Pixels &pixels)
{
    const std::vector<std::uint8_t> rgba = rgbaOf(width, height, pixels);
    std::uint8_t *out = nullptr;
    // Lossless covers the visible pixels: with its default settings libwebp may change the colour
    // under alpha 0, so those pixels should not be compared by colour. A size of 0 signals
    // failure.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    if (!size)
        fail("libwebp refused the picture");
    Bytes bytes(out, out + size);
    // The buffer was allocated by libwebp, so it goes back through WebPFree once copied.
    WebPFree(out);
    return bytes;
}

Bytes webpLossy(int width, int height, const Pixels &pixels)
{
    const std::vector<std::uint8_t> rgba = rgbaOf(width, height, pixels);
    std::uint8_t *out = nullptr;
    // Quality 95 of 100 keeps colours close to the source, but not exact.
    const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 95, &out);
    if (!size)
        fail("libwebp refused the picture");
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// Encodes each frame as a still picture first, lossy or lossless as the frame asks, then wraps the
// stills into one animation. ok carries the first muxer failure through to the end, where the
// muxer is released before the exception.
Bytes webpAnimation(int canvasWidth, int canvasHeight, const std::vector<WebpFrame> &frames)
{
    WebPMux *mux = WebPMuxNew();
    bool ok = mux && WebPMuxSetCanvasSize(mux, canvasWidth, canvasHeight) == WEBP_MUX_OK;
    const WebPMuxAnimParams params{0xFFFFFFFF, 0}; // white background, loops for ever
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    for (const WebpFrame &f : frames) {
        const Bytes still = f.lossy ? webpLossy(f.width, f.height, f.pixels) : webpLossless(f.width, f.height, f.pixels);
        WebPMuxFrameInfo info{};
        info.bitstream = WebPData{still.data(), still.size()};
        // WebP stores frame offsets halved, so just even values are kept exactly.
        info.x_offset = f.left;
        info.y_offset = f.top;
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        // Together with no disposal, blending lets the earlier frames show through the transparent
        // parts of this one.
        info.blend_method = WEBP_MUX_BLEND;
        // The muxer must take a copy, because still is destroyed at the end of this round and the
        // file is assembled after the loop.
        ok = ok && WebPMuxPushFrame(mux, &info, /*copy_data=*/1) == WEBP_MUX_OK;
    }
    WebPData assembled{nullptr, 0};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    Bytes out;
    if (ok)
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    if (!ok)
        fail("libwebpmux refused the animation");
    return out;
}

// ---- GIF ----
namespace {
// Returning the full size reports success; giflib takes a smaller number as a write error.
int gifWrite(GifFileType *gif, const GifByteType *data, int size)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}
} // namespace

// Indexes all pixels into one global colour table, then writes the frame at (left, top) on the
// screen, and a second one if asked. The interlaced row order is produced here, since giflib
// writes lines in the order it receives them.
Bytes gif(int width, int height, const Pixels &pixels, bool interlaced, int left, int top, int screenWidth,
          int screenHeight, bool twoFrames)
{
    std::map<std::uint32_t, int> index;
    std::vector<GifColorType> colours;
    int transparent = -1;
    std::vector<GifPixelType> indices(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = pixels(x, y);
            // GIF has a single transparent index, so fully transparent pixels share one key
            // whatever their colour. Colour keys use 24 bits, so the set top byte keeps this key
            // apart from opaque black. Any other alpha counts as opaque.
            const std::uint32_t key = c.a == 0 ? 0xFF000000u : std::uint32_t(c.r | c.g << 8 | c.b << 16);
            auto it = index.find(key);
            if (it == index.end()) {
                it = index.emplace(key, int(colours.size())).first;
                colours.push_back(GifColorType{c.r, c.g, c.b});
                if (c.a == 0)
                    transparent = it->second;
            }
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = GifPixelType(it->second);
        }
    // Indices above 255 have wrapped in the cast by now, but they are discarded with the
    // exception.
    if (colours.size() > 256)
        fail("too many colours for a GIF");
    // GIF colour tables have a power of two as size, at least 2. Five colours need 3 bits, so the
    // table is filled up to 8 entries, which GifMakeMapObject then reads.
    int bits = 1;
    while ((1 << bits) < int(colours.size()))
        ++bits;
    colours.resize(std::size_t(1) << bits, GifColorType{0, 0, 0});
    Bytes out;
    int error = 0;
    GifFileType *g = EGifOpen(&out, gifWrite, &error);
    ColorMapObject *map = GifMakeMapObject(1 << bits, colours.data());
    // Selects GIF89a, the version that has the graphics control extension used for transparency.
    EGifSetGifVersion(g, true);
    bool ok = EGifPutScreenDesc(g, std::max(screenWidth, 0), std::max(screenHeight, 0), bits, 0, map) == GIF_OK;
    auto putFrame = [&](const std::vector<GifPixelType> &frame) {
        // The extension applies to the image that follows, so it is written again before each
        // frame. Without transparent pixels it is left out.
        if (transparent >= 0) {
            GraphicsControlBlock control{};
            control.TransparentColor = transparent;
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            GifByteType extension[4];
            const std::size_t n = EGifGCBToExtension(&control, extension);
            ok = ok && EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), extension) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(g, left, top, width, height, interlaced, nullptr) == GIF_OK;
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        // Interlaced rows go in four passes. For height 10 they are 0, 8, then 4, then 2, 6, then
        // 1, 3, 5, 7, 9.
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
            for (int y = interlaced ? kStart[pass] : 0; y < height; y += interlaced ? kStep[pass] : 1)
                ok = ok && EGifPutLine(g, const_cast<GifPixelType *>(&frame[std::size_t(y) * std::size_t(width)]), width) == GIF_OK;
    };
    putFrame(indices);
    // Index 0 belongs to pixel (0, 0), the first one indexed, so the second frame is one flat
    // colour, or wholly transparent if that pixel is.
    if (twoFrames) {
        std::vector<GifPixelType> second(indices.size(), GifPixelType(0));
        putFrame(second);
    }
    // The close call stands first so that it runs even after an earlier failure; swapped, the
    // short circuit would leave the file object open.
    ok = EGifCloseFile(g, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok)
        fail("giflib refused the picture");
    return out;
}

// ---- HEIC ----
namespace {
heif_error heifWrite(heif_context *, const void *data, size_t size, void *userdata)
{
    auto *out = static_cast<Bytes *>(userdata);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}
} // namespace

// Drops alpha, as the image has just three interleaved channels. Empty bytes mean that libheif has
// no HEVC encoder here; other failures throw.
Bytes heic(int width, int height, const Pixels &pixels)
{
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image *image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = pixels(x, y);
            // libheif may pad its rows, so the address uses the stride it reported, not width * 3.
            std::uint8_t *p = plane + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 3;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    heif_encoding_options *options = heif_encoding_options_alloc();
    const bool ok = heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok;
    heif_encoding_options_free(options);
    Bytes out;
    // The 1 is the version of the writer interface, followed by the callback that appends to out.
    heif_writer writer{1, heifWrite};
    const bool written = ok && heif_context_write(context, &writer, &out).code == heif_error_Ok;
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    if (!written)
        fail("libheif refused the picture");
    return out;
}

// ---- AVIF ----
Bytes avif(int width, int height, const Pixels &pixels, bool withAlpha, int quarterTurns, int mirror)
{
    // YUV444 keeps chroma at full resolution, so neighbouring pixels with very different colours
    // do not blend.
    avifImage *image = avifImageCreate(std::uint32_t(width), std::uint32_t(height), 8, AVIF_PIXEL_FORMAT_YUV444);
    std::vector<std::uint8_t> rgba = rgbaOf(width, height, pixels);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = rgba.data();
    rgb.rowBytes = std::uint32_t(width * 4);
    // Decides whether the conversion gives the image an alpha plane; without one the file is
    // opaque even if pixels returns other alphas.
    rgb.ignoreAlpha = !withAlpha;
    if (avifImageRGBToYUV(image, &rgb) != AVIF_RESULT_OK) {
        avifImageDestroy(image);
        fail("libavif refused the picture");
    }
    // Rotation and mirroring are recorded as properties for the reader to apply; the coded pixels
    // stay as they are. The angle counts anticlockwise quarter turns, from 0 to 3.
    if (quarterTurns != 0) {
        image->transformFlags |= AVIF_TRANSFORM_IROT;
        image->irot.angle = std::uint8_t(quarterTurns);
    }
    // A negative value stands for no mirroring, because 0 is itself one of the two valid modes.
    if (mirror >= 0) {
        image->transformFlags |= AVIF_TRANSFORM_IMIR;
        image->imir.mode = std::uint8_t(mirror);
    }
    avifEncoder *encoder = avifEncoderCreate();
    encoder->speed = AVIF_SPEED_FASTEST;
    // Equal limits pin the quantizer to a low value, so colours are nearly exact; alpha is coded
    // without loss.
    encoder->minQuantizer = encoder->maxQuantizer = 4;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = avifEncoderWrite(encoder, image, &output);
    Bytes out;
    if (result == AVIF_RESULT_OK)
        out.assign(output.data, output.data + output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    // As in heic, a library built without an encoder gives empty bytes instead of an exception.
    // The result was kept in a variable so everything could be freed first.
    if (result == AVIF_RESULT_NO_CODEC_AVAILABLE)
        return {};
    if (result != AVIF_RESULT_OK)
        fail("libavif refused the picture");
    return out;
}

// ---- Seeds ----
namespace {

// High byte first, as PNG stores lengths and checksums: 17 becomes 0, 0, 0, 17.
void putBe32(Bytes &b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(std::uint8_t(v >> shift));
}

// The PNG file with its image data cut into IDAT chunks of at most piece bytes.
Bytes pngWithDataInPieces(const Bytes &file, std::size_t piece)
{
    // PNG readers join the contents of all IDAT chunks into one stream, so the picture stays the
    // same wherever it is cut. head collects the chunks before the image data, tail those after
    // it.
    Bytes head, data, tail;
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: length, type and checksum with no content. The walk
    // starts after the 8-byte signature and stops at a chunk that would run past the end.
    while (at + 12 <= file.size()) {
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16
            | std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (at + 12 + length > file.size())
            break;
        const bool idat = std::memcmp(file.data() + at + 4, "IDAT", 4) == 0;
        Bytes &into = idat ? data : data.empty() ? head : tail;
        // IDAT gives up just its content, since its length and checksum will no longer fit; other
        // chunks are copied whole and keep theirs.
        into.insert(into.end(), file.begin() + std::ptrdiff_t(at + (idat ? 8 : 0)),
                    file.begin() + std::ptrdiff_t(at + (idat ? 8 + length : 12 + length)));
        at += 12 + length;
    }
    Bytes out(file.begin(), file.begin() + 8);
    out.insert(out.end(), head.begin(), head.end());
    // 40 bytes in pieces of 17 make chunks of 17, 17 and 6. piece must not be 0, or the loop would
    // not advance.
    for (std::size_t from = 0; from < data.size(); from += piece) {
        const std::size_t n = std::min(piece, data.size() - from);
        putBe32(out, std::uint32_t(n));
        const std::size_t typeAt = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + n));
        // The checksum covers type and content but not the length, so it starts at typeAt.
        putBe32(out, std::uint32_t(crc32(0, out.data() + typeAt, uInt(out.size() - typeAt))));
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace

void writeSeeds(const std::string &folder)
{
    // Empty bytes come from heic or avif without an encoder and produce no file. The folders are
    // made on each call, because the two row targets are not in the list below; mkdir on an
    // existing folder fails without effect.
    auto put = [&](const std::string &target, const std::string &name, const Bytes &bytes) {
        if (bytes.empty())
            return;
        const std::string dir = folder + "/" + target;
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        if (std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    };
    ::mkdir(folder.c_str(), 0755);
    // Made in advance so that these folders exist even if their encoder is missing and nothing is
    // put there.
    for (const char *target : {"fuzz_png", "fuzz_tiff", "fuzz_webp", "fuzz_gif", "fuzz_heif", "fuzz_avif"})
        ::mkdir((folder + "/" + target).c_str(), 0755);
    // Keeps the colour count low: 4 by 4 pixels give 16 colours, just filling a 4-bit palette, and
    // the GIF sizes stay under 256. The diagonal is fully transparent.
    auto few = [](int x, int y) { return Rgba{std::uint8_t(x * 80), std::uint8_t(y * 80), 40, std::uint8_t(x == y ? 0 : 255)}; };
    // Hides the function of the same name within writeSeeds, so the grey pictures here use this
    // pattern.
    auto grey = [](int x, int y) { const auto v = std::uint8_t(x * 40 + y * 7); return Rgba{v, v, v, 255}; };
    struct PngCase { int type, depth; bool interlaced; };
    const PngCase pngCases[] = {{0, 1, false}, {0, 2, true}, {0, 4, false}, {0, 8, true}, {0, 16, false},
                                {2, 8, false}, {2, 16, true}, {3, 1, false}, {3, 2, false}, {3, 4, true},
                                {3, 8, false}, {4, 8, false}, {4, 16, true}, {6, 8, true}, {6, 16, false}};
    for (const PngCase &c : pngCases) {
        auto two = [](int x, int y) { return (x + y) % 2 ? Rgba{200, 10, 90, 255} : Rgba{5, 60, 250, 255}; };
        auto three = [](int x, int y) {
            static const Rgba kColours[3] = {{200, 10, 90, 255}, {5, 60, 250, 255}, {90, 90, 0, 255}};
            return x == y ? Rgba{0, 0, 0, 0} : kColours[(x + y) % 3];
        };
        // The pattern must fit the palette: two colours fit depth 1, while the other has three
        // colours plus a transparent entry and is used from depth 4 up.
        const Pixels pixels = c.type == 3 ? (c.depth <= 2 ? Pixels(two) : Pixels(three))
            : c.type == 0 || c.type == 4 ? Pixels(grey) : Pixels(translucent);
        put("fuzz_png", "t" + std::to_string(c.type) + "-d" + std::to_string(c.depth) + (c.interlaced ? "-i" : "") + ".png",
            png(9, 7, c.type, c.depth, c.interlaced, pixels));
    }
    TiffLayout strips;
    put("fuzz_tiff", "rgb-strips.tif", tiff(13, 9, strips, colourful));
    TiffLayout tiles;
    tiles.tileSide = 16;
    tiles.compression = 5;
    put("fuzz_tiff", "rgb-tiles-lzw.tif", tiff(20, 18, tiles, colourful));
    TiffLayout planes;
    planes.separatePlanes = true;
    planes.samples = 4;
    planes.compression = 8;
    put("fuzz_tiff", "rgba-planes-deflate.tif", tiff(11, 6, planes, translucent));
    TiffLayout sixteen;
    sixteen.bitsPerSample = 16;
    sixteen.bigEndian = true;
    put("fuzz_tiff", "rgb16-big-endian.tif", tiff(7, 5, sixteen, colourful));
    TiffLayout bilevel;
    // One bit per pixel leaves just the top bit after the inversion: a grey of 134 becomes 121 and
    // is stored as 0. Rows of 19 pixels take 3 bytes.
    bilevel.bitsPerSample = 1;
    bilevel.samples = 1;
    bilevel.minIsWhite = true;
    bilevel.compression = 32773;
    put("fuzz_tiff", "bilevel-packbits.tif", tiff(19, 5, bilevel, grey));
    TiffLayout palette;
    palette.samples = 1;
    palette.palette = true;
    palette.bitsPerSample = 4;
    put("fuzz_tiff", "palette4.tif", tiff(4, 4, palette, few));
    put("fuzz_webp", "lossless.webp", webpLossless(12, 9, translucent));
    put("fuzz_webp", "lossy.webp", webpLossy(12, 9, colourful));
    put("fuzz_webp", "lossy-alpha.webp", webpLossy(12, 9, translucent));
    put("fuzz_webp", "animation.webp",
        webpAnimation(14, 10, {{2, 4, 8, 5, translucent}, {0, 0, 14, 10, colourful}}));
    put("fuzz_webp", "animation-lossy.webp",
        webpAnimation(14, 10, {{0, 2, 12, 6, translucent, true}, {4, 0, 10, 10, colourful, true}}));
    put("fuzz_gif", "plain.gif", gif(9, 7, few, false));
    // The 9 by 10 frame at (2, 3) ends at column 11 and row 13, inside the 12 by 14 screen, and
    // has rows for all four interlace passes.
    put("fuzz_gif", "interlaced-offset.gif", gif(9, 10, few, true, 2, 3, 12, 14, true));
    put("fuzz_heif", "picture.heic", heic(16, 12, colourful));
    put("fuzz_avif", "picture.avif", avif(12, 9, colourful, false));
    put("fuzz_avif", "alpha.avif", avif(12, 9, translucent, true));
    put("fuzz_avif", "turned.avif", avif(12, 9, colourful, false, 3, 0));

    // The row readers' targets: files they read themselves, with enough rows for several
    // batches. PNG: every colour type and depth, plain and interlaced, each also with the
    // image data in many small chunks; TIFF: strips and tiles, each codec, a page stored
    // bottom row first.
    for (const PngCase &c : pngCases) {
        // Replaces the case's own interlaced flag, so each type and depth is written both ways.
        for (const bool interlaced : {false, true}) {
            const std::string name = "t" + std::to_string(c.type) + "-d" + std::to_string(c.depth) + (interlaced ? "-i" : "");
            auto two = [](int x, int y) { return (x + y) % 2 ? Rgba{200, 10, 90, 255} : Rgba{5, 60, 250, 255}; };
            auto three = [](int x, int y) { return x == y ? Rgba{0, 0, 0, 0} : (x + y) % 2 ? Rgba{90, 90, 0, 255} : Rgba{5, 60, 250, 255}; };
            // This version of the second pattern has two colours and a transparent entry, three in
            // all, so it already fits depth 2.
            const Pixels pixels = c.type == 3 ? (c.depth == 1 ? Pixels(two) : Pixels(three))
                : c.type == 0 || c.type == 4 ? Pixels(grey) : Pixels(translucent);
            const Bytes file = png(23, 19, c.type, c.depth, interlaced, pixels);
            put("fuzz_png_rows", name + ".png", file);
            put("fuzz_png_rows", name + "-pieces.png", pngWithDataInPieces(file, 17));
        }
    }
    const struct {
        const char *name;
        TiffLayout layout;
    } tiffRowCases[] = {
        {"rgb-strips.tif", {}},
        {"rgb-strips-lzw.tif", [] { TiffLayout l; l.compression = 5; l.rowsPerStrip = 4; return l; }()},
        {"rgb-tiles-deflate.tif", [] { TiffLayout l; l.tileSide = 16; l.compression = 8; return l; }()},
        {"rgba-strips-packbits.tif", [] { TiffLayout l; l.samples = 4; l.compression = 32773; return l; }()},
        {"grey16-strips.tif", [] { TiffLayout l; l.samples = 1; l.bitsPerSample = 16; l.rowsPerStrip = 1; return l; }()},
        {"bottom-up-strips.tif", [] { TiffLayout l; l.orientation = 4; return l; }()},
        {"bottom-up-tiles-lzw.tif", [] { TiffLayout l; l.orientation = 4; l.tileSide = 16; l.compression = 5; return l; }()},
    };
    // 35 rows do not divide evenly: strips of 4 make nine, the last with 3 rows, and tiles of side
    // 16 make three rows of two, with filler at the right and bottom.
    for (const auto &c : tiffRowCases)
        put("fuzz_tiff_rows", c.name, tiff(21, 35, c.layout, colourful));
}

} // namespace tamvid::fixtures
