// The TIFF row reader against the whole decode: for every layout it reads, the rows of
// decodeRaster's bitmap converted to 32 bits, whatever the batches asked; for damaged
// data the whole decode's error, no later than the band that holds the damage; and
// nothing where the whole decode is to answer.
#include "FormatFixtures.h"
#include "TestSupport.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/model/FileKind.h"
#include "picture/model/RowSource.h"
#include "picture/model/TBitmap.h"
#include "picture/modules/Modules.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tamvid;
using namespace tamvid::fixtures;
using tamvid::test::TempDir;

namespace {

// Compared member by member by the defaulted operator, so two errors count as the same only when
// message, detail and code all agree. A reader that fails with the right message but another
// detail still fails the test.
struct Failure {
    std::string text, detail;
    ErrorCode code = ErrorCode::Unclassified;
    bool operator==(const Failure &) const = default;
};

// googletest prints a Failure through this when a comparison fails. It has to stay in the
// namespace of Failure, where argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &out, const Failure &f)
{
    return out << '"' << f.text << "\" (" << f.detail << ") code " << int(f.code);
}

// decodeRaster's answer, converted to 32 bits.
struct Whole {
    // Empty exactly when the decode threw a PictureError. The tests branch on this, and failure
    // means something only when it is empty.
    std::optional<TBitmap> bitmap;
    Failure failure;
};

// Catches PictureError alone. An exception of another type passes through and fails the test
// instead of being taken for an expected refusal.
Whole decodeWhole(const Bytes &bytes)
{
    Whole w;
    try {
        TBitmap b = decodeRaster(RasterFormat::Tiff, ByteView(bytes.data(), bytes.size()));
        // The row reader gives 4 bytes a pixel, so the bitmap must have the same form before its
        // scan lines can be compared byte for byte. Inside the try, a PictureError from the
        // conversion counts as the whole decode's error too.
        b.convertTo32();
        w.bitmap = std::move(b);
    } catch (const PictureError &e) {
        w.failure = {e.what(), e.detail(), e.code()};
    }
    return w;
}

// openRasterRows takes a path, so the bytes have to be on disk. The stream closes as the function
// returns, which flushes the file before a reader opens it.
void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// What openRasterRows is to answer: Rows for a reader, Whole for a null pointer that leaves the
// picture to decodeRaster.
enum class Expect { Rows, Whole };

// Reads every row of the file in batches of `batch` rows (the last one shorter) and
// compares them with the whole decode, or its error with the whole decode's.
void compareRows(const std::string &path, const Whole &whole, int batch, const std::string &what)
{
    SCOPED_TRACE(what + ", batches of " + std::to_string(batch));
    std::unique_ptr<PictureRows> rows = openRasterRows(RasterFormat::Tiff, path);
    ASSERT_TRUE(rows);
    // A failed whole decode has no size to compare with. The loop then goes by the reader's own
    // width and height.
    if (whole.bitmap) {
        ASSERT_EQ(rows->width(), whole.bitmap->width());
        ASSERT_EQ(rows->height(), whole.bitmap->height());
    }
    const int width = rows->width(), height = rows->height();
    const std::size_t rowBytes = std::size_t(width) * 4;
    // Sized for the largest batch that can be asked for, plus 16 guard bytes. Taking the smaller
    // of batch and height keeps a batch of 1 << 30 from being allocated as such. At 37 pixels wide
    // and batches of 7 this is 148 * 7 + 16 = 1052 bytes.
    std::vector<std::uint8_t> out(rowBytes * std::size_t(std::min(batch, height)) + 16, 0xA5);
    int y = 0;
    try {
        while (y < height) {
            const int n = std::min(batch, height - y);
            // Filled afresh before each batch. Otherwise rows left from the batch before could
            // pass for rows just read, and the guard check after a shorter last batch would find
            // old pixels.
            std::fill(out.begin(), out.end(), 0xA5);
            rows->readRows(n, out.data());
            // The guard begins where the asked rows end, not where the buffer's largest batch
            // ends. With 23 rows in batches of 7, the last batch asks for 2, and the other 5 rows
            // and the 16 bytes, 756 in all, must be untouched.
            for (std::size_t i = rowBytes * std::size_t(n); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xA5) << "written beyond the rows asked for";
            // Where the whole decode fails, the rows above the damage are whatever the
            // file holds: only the error counts.
            if (whole.bitmap) {
                // Each row is looked up with scanLine, so nothing is assumed about how the bitmap
                // lays its rows out in memory.
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ(0, std::memcmp(out.data() + rowBytes * std::size_t(k), whole.bitmap->scanLine(y + k),
                                             rowBytes))
                        << "row " << y + k;
            }
            // Moves on only after a batch has been read and compared, so in the catch block y is
            // the first row of the batch that failed.
            y += n;
        }
        // Reached only when no batch threw. If the whole decode failed, the reader has then missed
        // the damage.
        EXPECT_TRUE(whole.bitmap) << "every row given where the whole decode fails with " << whole.failure;
    } catch (const PictureError &e) {
        ASSERT_FALSE(whole.bitmap) << "rows fail with \"" << e.what() << "\" (" << e.detail() << ") at row " << y;
        // The error must match in full, though not the row at which it comes: that depends on the
        // batch size. DamagedDataGivesTheWholeDecodesErrorAtItsBand checks the place.
        EXPECT_EQ((Failure{e.what(), e.detail(), e.code()}), whole.failure);
    }
}

// Runs the file through one new reader for each batch size. A batch of 0 asks for the whole
// picture in one call: it becomes 1 << 30, which compareRows cuts to the height.
void compareFile(const Bytes &bytes, Expect expect, const std::string &what, std::vector<int> batches = {1, 7, 0})
{
    TempDir dir;
    const std::string path = dir.file("picture.tif");
    writeFile(path, bytes);
    const Whole whole = decodeWhole(bytes);
    // Only the absence of a reader is checked here. Whether the whole decode succeeds or fails
    // makes no difference, since layouts and damaged files both use this value.
    if (expect == Expect::Whole) {
        EXPECT_FALSE(openRasterRows(RasterFormat::Tiff, path)) << what << ": a reader where the whole decode answers";
        return;
    }
    // A fatal assertion in compareRows leaves that function alone, so the remaining batch sizes
    // still run and report.
    for (int batch : batches)
        compareRows(path, whole, batch > 0 ? batch : 1 << 30, what);
}

struct LayoutCase {
    const char *name;
    int width, height;
    TiffLayout layout;
    Pixels pixels;
    Expect expect;
};

// Sets the five fields that nearly every case varies and leaves the rest at TiffLayout's defaults.
// Strips are asked for with tileSide 0; the tiled cases pass a side and 0 for rowsPerStrip.
TiffLayout layoutOf(int bits, int samples, int compression, int rowsPerStrip, int tileSide = 0)
{
    TiffLayout l;
    l.bitsPerSample = bits;
    l.samples = samples;
    l.compression = compression;
    l.rowsPerStrip = rowsPerStrip;
    l.tileSide = tileSide;
    return l;
}

// Gives at most 4 * 3 = 12 different colours, which fit the 16 entries of a 4-bit palette. Pixel
// (5, 4), for example, is red 80, green 100, blue 40. A pattern with more than 16 colours could
// not be stored that way.
Rgba fewColours(int x, int y)
{
    return Rgba{std::uint8_t((x % 4) * 80), std::uint8_t((y % 3) * 100), 40, 255};
}

// The default size of 37 x 23 divides by none of the strip heights from 2 to 8 or by the tile side
// of 16, so such cases end in a partial strip or tile. Strips of 5 rows give four full ones and
// one of 3 rows; tiles of 16 make a grid of 3 by 2.
std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> c;
    // Takes the layout by value, so the blocks below can go on changing the same l after adding a
    // case without altering the cases already in the list.
    auto add = [&](const char *name, TiffLayout l, Pixels p, Expect e = Expect::Rows, int w = 37, int h = 23) {
        c.push_back({name, w, h, l, p, e});
    };
    add("RGB strips of 1 row, uncompressed", layoutOf(8, 3, COMPRESSION_NONE, 1), colourful);
    add("RGB strips of 5 rows, deflate", layoutOf(8, 3, COMPRESSION_ADOBE_DEFLATE, 5), colourful);
    add("RGB one strip, LZW", layoutOf(8, 3, COMPRESSION_LZW, 23), colourful);
    add("RGB strips longer than the picture, PackBits", layoutOf(8, 3, COMPRESSION_PACKBITS, 1000), colourful);
    add("RGB strips of 8 rows, JPEG", layoutOf(8, 3, COMPRESSION_JPEG, 8), colourful);
    add("grey tiles of 16, JPEG", layoutOf(8, 1, COMPRESSION_JPEG, 0, 16), grey);
    add("grey 8-bit strips of 4 rows, PackBits", layoutOf(8, 1, COMPRESSION_PACKBITS, 4), grey);
    add("grey 16-bit strips of 3 rows, deflate", layoutOf(16, 1, COMPRESSION_ADOBE_DEFLATE, 3), grey);
    add("grey with alpha strips of 6 rows", layoutOf(8, 2, COMPRESSION_NONE, 6), greyTranslucent);
    add("RGB 16-bit strips of 2 rows, LZW", layoutOf(16, 3, COMPRESSION_LZW, 2), colourful);
    add("RGBA strips of 7 rows, deflate", layoutOf(8, 4, COMPRESSION_ADOBE_DEFLATE, 7), translucent);
    add("RGBA 16-bit strips of 3 rows", layoutOf(16, 4, COMPRESSION_NONE, 3), translucent);
    {
        // Widths that do not fill their last byte: 45 pixels take 6 bytes with 3 bits unused, and
        // 9 pixels take 2 bytes with 7 unused.
        TiffLayout l = layoutOf(1, 1, COMPRESSION_PACKBITS, 5);
        l.minIsWhite = true;
        add("bilevel min-is-white strips of 5 rows, PackBits", l, grey, Expect::Rows, 45, 19);
        l.minIsWhite = false;
        l.compression = COMPRESSION_NONE;
        l.rowsPerStrip = 1;
        add("bilevel strips of 1 row", l, grey, Expect::Rows, 9, 13);
    }
    {
        TiffLayout l = layoutOf(4, 1, COMPRESSION_LZW, 4);
        l.palette = true;
        add("palette 4-bit strips of 4 rows, LZW", l, fewColours);
        l.bitsPerSample = 8;
        l.compression = COMPRESSION_NONE;
        l.tileSide = 16;
        add("palette 8-bit tiles of 16", l, fewColours);
        l.bitsPerSample = 16;
        l.tileSide = 0;
        add("palette 16-bit: read sample by sample, whole", l, fewColours, Expect::Whole);
    }
    add("RGB tiles of 16 (partial at the edges), LZW", layoutOf(8, 3, COMPRESSION_LZW, 0, 16), colourful);
    add("RGB tiles of 16, uncompressed", layoutOf(8, 3, COMPRESSION_NONE, 0, 16), colourful);
    // One tile covers the whole picture and reaches past it both ways, 11 columns to the right and
    // 13 rows below, so the reader must crop in both directions.
    add("grey tiles of 32 over a smaller picture, deflate", layoutOf(8, 1, COMPRESSION_ADOBE_DEFLATE, 0, 32), grey,
        Expect::Rows, 21, 19);
    add("RGBA tiles of 16, PackBits", layoutOf(8, 4, COMPRESSION_PACKBITS, 0, 16), translucent);
    {
        // With separate planes each sample has its own run of strips: 23 rows in strips of 4 are 6
        // strips a plane and 18 in the file. A band of rows needs the matching strip from each
        // plane.
        TiffLayout l = layoutOf(8, 3, COMPRESSION_ADOBE_DEFLATE, 4);
        l.separatePlanes = true;
        add("RGB separate planes, strips of 4 rows, deflate", l, colourful);
        l.samples = 4;
        l.compression = COMPRESSION_NONE;
        l.rowsPerStrip = 1;
        add("RGBA separate planes, strips of 1 row", l, translucent);
        l.tileSide = 16;
        l.compression = COMPRESSION_LZW;
        add("RGBA separate planes, tiles of 16, LZW", l, translucent);
    }
    {
        TiffLayout l = layoutOf(16, 3, COMPRESSION_NONE, 3);
        l.bigEndian = true;
        add("RGB 16-bit big-endian strips of 3 rows", l, colourful);
    }
    {
        // One l is carried through all these cases, so each add depends on the assignments before
        // it. A case moved or inserted here inherits the compression, tile side and planes set
        // above it.
        TiffLayout l = layoutOf(8, 3, COMPRESSION_LZW, 4);
        l.orientation = ORIENTATION_TOPRIGHT;
        add("RGB mirrored (top-right), strips", l, colourful);
        l.tileSide = 16;
        add("RGB mirrored (top-right), tiles", l, colourful);
        l.orientation = ORIENTATION_LEFTTOP;
        add("RGB left-top (taken as top-left), tiles", l, colourful);
        l.orientation = ORIENTATION_BOTLEFT;
        add("RGB upside down (bottom-left), tiles", l, colourful);
        l.tileSide = 0;
        add("RGB upside down (bottom-left), strips of 4 rows", l, colourful);
        l.orientation = ORIENTATION_BOTRIGHT;
        l.compression = COMPRESSION_ADOBE_DEFLATE;
        l.rowsPerStrip = 1;
        add("RGB turned (bottom-right), strips of 1 row", l, colourful);
        l.orientation = ORIENTATION_LEFTBOT;
        l.separatePlanes = true;
        l.rowsPerStrip = 5;
        add("RGB left-bottom (taken as bottom-left), separate planes", l, colourful);
        l.separatePlanes = false;
        l.orientation = ORIENTATION_BOTLEFT;
        l.compression = COMPRESSION_JPEG;
        // The one upside-down case with JPEG data. It expects no reader at all, while the same
        // orientation with LZW or deflate gives rows.
        l.rowsPerStrip = 8;
        add("RGB upside down, JPEG: whole", l, colourful, Expect::Whole);
    }
    return c;
}

TEST(TiffRows, GiveTheRowsOfTheWholeDecodeForEveryLayoutAndBatch)
{
    for (const LayoutCase &c : layoutCases()) {
        const Bytes bytes = fixtures::tiff(c.width, c.height, c.layout, c.pixels);
        const Whole whole = decodeWhole(bytes);
        // Each layout must decode whole first. Without this, a picture that failed in both ways
        // with the same error would pass compareFile without one row being compared.
        ASSERT_TRUE(whole.bitmap) << c.name << ": " << whole.failure;
        compareFile(bytes, c.expect, c.name);
    }
}

// ---- Damaged files ----

// The classic little-endian directory libtiff writes: an entry's values (count of them,
// each `size` bytes) and where they lie in the file.
struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::size_t at = 0; // the first value's offset
    // Offset of the 12-byte directory entry itself, as against its values; used to overwrite the
    // tag.
    std::size_t entry = 0;
    // Type 3 is TIFF's SHORT of 2 bytes. Anything else is taken as a 4-byte LONG, which holds for
    // the strip and tile tags looked up here but not for types such as BYTE or RATIONAL.
    int size() const { return type == 3 ? 2 : 4; }
};

// Reads through at(), so an offset beyond the data throws std::out_of_range instead of reading
// stray memory. Only the top byte needs the cast: shifted by 24 as an int it could reach the sign
// bit.
std::uint32_t le32(const Bytes &b, std::size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t(b.at(at + 3)) << 24;
}

// Follows the header's offset at byte 4 to the first directory, then steps through its 12-byte
// entries after the 2-byte count. Later directories are not searched, and the file must be
// little-endian.
Entry findEntry(const Bytes &b, std::uint16_t tag)
{
    const std::uint32_t ifd = le32(b, 4);
    const unsigned count = b.at(ifd) | b.at(ifd + 1) << 8;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if ((b.at(e) | b.at(e + 1) << 8) != tag)
            continue;
        Entry entry;
        entry.type = std::uint16_t(b.at(e + 2) | b.at(e + 3) << 8);
        entry.count = le32(b, e + 4);
        entry.entry = e;
        // TIFF keeps values that fit in 4 bytes inside the entry, at its byte 8; otherwise that
        // place holds their offset. Two SHORTs lie in the entry itself, while six LONGs, 24 bytes,
        // lie elsewhere.
        entry.at = std::size_t(entry.count) * std::size_t(entry.size()) <= 4 ? e + 8 : le32(b, e + 8);
        return entry;
    }
    // Marks the test as failed without stopping it; the caller goes on with an Entry of zeros.
    ADD_FAILURE() << "no tag " << tag;
    return {};
}

// i counts from 0 and must be below e.count. The width follows the entry's type, because the same
// tag may be stored as SHORT or LONG.
std::uint32_t valueOf(const Bytes &b, const Entry &e, std::uint32_t i)
{
    const std::size_t at = e.at + std::size_t(i) * std::size_t(e.size());
    return e.size() == 2 ? std::uint32_t(b.at(at) | b.at(at + 1) << 8) : le32(b, at);
}

// Writes v in place, low byte first, without changing the entry's type or count. The value has to
// fit the type: a SHORT entry takes only the low 16 bits.
void setValue(Bytes &b, const Entry &e, std::uint32_t i, std::uint32_t v)
{
    const std::size_t at = e.at + std::size_t(i) * std::size_t(e.size());
    for (int k = 0; k < e.size(); ++k)
        b.at(at + std::size_t(k)) = std::uint8_t(v >> (8 * k));
}

constexpr std::uint16_t kOffsets = TIFFTAG_STRIPOFFSETS, kCounts = TIFFTAG_STRIPBYTECOUNTS;

// Strip (or tile) i's data overwritten with bytes no codec takes.
Bytes garbled(Bytes b, std::uint32_t i, bool tiled = false)
{
    // Tiles have offset and byte count tags of their own, so the caller must say which kind the
    // file holds.
    const Entry offsets = findEntry(b, tiled ? TIFFTAG_TILEOFFSETS : kOffsets);
    const Entry counts = findEntry(b, tiled ? TIFFTAG_TILEBYTECOUNTS : kCounts);
    const std::uint32_t at = valueOf(b, offsets, i), n = valueOf(b, counts, i);
    // Writes 0xFF down to 0xF9 over and over, for exactly the strip's stored length. Offsets and
    // counts stay as they were, so the directory still reads well and only decoding this strip can
    // go wrong.
    for (std::uint32_t k = 0; k < n; ++k)
        b.at(at + k) = std::uint8_t(0xFF - k % 7);
    return b;
}

TiffLayout stripsOf(int compression, int rowsPerStrip)
{
    return layoutOf(8, 3, compression, rowsPerStrip);
}

TEST(TiffRows, DamagedDataGivesTheWholeDecodesErrorAtItsBand)
{
    // 23 rows in strips of 4 make strips 0 to 5, the last with 3 rows. Strip n starts at row 4 *
    // n, which is where the goodRows values below come from.
    const int w = 37, h = 23;
    const Bytes deflate = fixtures::tiff(w, h, stripsOf(COMPRESSION_ADOBE_DEFLATE, 4), colourful);
    const Bytes lzw = fixtures::tiff(w, h, stripsOf(COMPRESSION_LZW, 4), colourful);
    const Bytes plain = fixtures::tiff(w, h, stripsOf(COMPRESSION_NONE, 4), colourful);
    const Bytes packbits = fixtures::tiff(w, h, stripsOf(COMPRESSION_PACKBITS, 4), colourful);
    const Bytes tiles = fixtures::tiff(w, h, layoutOf(8, 3, COMPRESSION_LZW, 0, 16), colourful);

    struct Hostile {
        const char *name;
        Bytes bytes;
        Expect expect;
        int goodRows; // rows above the damage, read without an error (-1: not checked)
    };
    std::vector<Hostile> table;
    table.push_back({"deflate strip 2 garbled", garbled(deflate, 2), Expect::Rows, 8});
    table.push_back({"LZW strip 5 garbled", garbled(lzw, 5), Expect::Rows, 20});
    // PackBits takes the bytes 0xF9 to 0xFF as repeat counts, so the garbled strip can still
    // unpack. There is no sure failure row, hence -1.
    table.push_back({"PackBits strip 3 garbled (decodes to other pixels)", garbled(packbits, 3), Expect::Rows, -1});
    // Index 3 is the first tile of the second row: 37 pixels need 3 tiles across, so tiles 0 to 2
    // hold rows 0 to 15 and the first 16 rows are good.
    table.push_back({"LZW tile 2 garbled (second row of tiles)", garbled(tiles, 3, true), Expect::Rows, 16});
    {
        // Strip 3 runs past the end of the file.
        Bytes b = deflate;
        setValue(b, findEntry(b, kCounts), 3, 1u << 20);
        table.push_back({"deflate strip 3 beyond the file's end", b, Expect::Rows, -1});
        // Each case starts again from an undamaged picture, so that one damage does not add to
        // another.
        b = plain;
        setValue(b, findEntry(b, kCounts), 1, 1u << 20);
        table.push_back({"uncompressed strip 1 beyond the file's end", b, Expect::Rows, -1});
        b = plain;
        // Five bytes are less than two pixels of the strip's first row. Strip 4 begins at row 16,
        // so the 16 rows above it must still come.
        setValue(b, findEntry(b, kCounts), 4, 5);
        table.push_back({"uncompressed strip 4 truncated to 5 bytes", b, Expect::Rows, 16});
        b = deflate;
        setValue(b, findEntry(b, kCounts), 2, 9);
        table.push_back({"deflate strip 2 truncated to 9 bytes", b, Expect::Rows, 8});
    }
    {
        // Strip 2's offset beyond the file's end, or 0.
        Bytes b = lzw;
        setValue(b, findEntry(b, kOffsets), 2, 0x7FFFFFF0u);
        table.push_back({"LZW strip 2 offset beyond the file", b, Expect::Rows, -1});
        b = lzw;
        setValue(b, findEntry(b, kOffsets), 2, 0);
        table.push_back({"LZW strip 2 at offset 0", b, Expect::Rows, -1});
    }
    {
        // No strip offsets at all: libtiff does not open the page.
        Bytes b = deflate;
        // The entry is found first, while its tag can still be recognised. Changing the tag alone
        // keeps the directory's length and the other entries in place.
        const Entry e = findEntry(b, kOffsets);
        b.at(e.entry) = 0xE8; // tag 1000, unknown
        b.at(e.entry + 1) = 0x03;
        table.push_back({"strip offsets missing", b, Expect::Whole, -1});
    }
    {
        Bytes b = deflate;
        b.resize(b.size() / 2);
        table.push_back({"file cut in half (directory lost)", b, Expect::Whole, -1});
    }
    table.push_back({"picture of 100000 x 100000 declared", tiffClaiming(100000, 100000), Expect::Whole, -1});
    table.push_back({"picture of 9000 x 9000 over one byte of strips", tiffClaiming(9000, 9000), Expect::Whole, -1});
    table.push_back({"picture of 0 x 5 declared", tiffClaiming(0, 5), Expect::Whole, -1});

    for (const Hostile &t : table) {
        SCOPED_TRACE(t.name);
        compareFile(t.bytes, t.expect, t.name, {1, 7, 0});
        // Cases without a known failure row, and those that give no reader, are done after
        // compareFile.
        if (t.goodRows < 0 || t.expect != Expect::Rows)
            continue;
        // Makes sure the whole decode fails as well. If the damaged bytes happened to decode, the
        // throws expected below would be wrong.
        ASSERT_FALSE(decodeWhole(t.bytes).bitmap) << "the damage does not show";
        // The rows above the damage come; the next one raises.
        TempDir dir;
        const std::string path = dir.file("damaged.tif");
        writeFile(path, t.bytes);
        std::unique_ptr<PictureRows> rows = openRasterRows(RasterFormat::Tiff, path);
        ASSERT_TRUE(rows);
        std::vector<std::uint8_t> out(std::size_t(w) * 4 * std::size_t(h));
        // Asks for exactly the rows above the damaged band, so the reader must not fail early by
        // decoding ahead. For strip 2 this reads 8 rows, and the next call asks for the other 15.
        EXPECT_NO_THROW(rows->readRows(t.goodRows, out.data()));
        EXPECT_THROW(rows->readRows(h - t.goodRows, out.data()), PictureError);
        // And again, the same error.
        EXPECT_THROW(rows->readRows(1, out.data()), PictureError);
    }
}

// Stored bottom row first, the bottom band is read first: a band that fails leaves the
// answer to the whole decode, which stops at the topmost failure.
TEST(TiffRows, DamagedUpsideDownPageLeavesTheAnswerToTheWholeDecode)
{
    const int w = 37, h = 23;
    TiffLayout l = stripsOf(COMPRESSION_LZW, 4);
    l.orientation = ORIENTATION_BOTLEFT;
    // In a bottom-left page the stored strip 0 is the bottom of the picture. These three strips
    // damage the bottom, the middle and the top; strip 5 holds the rows shown as 0 to 2.
    for (std::uint32_t strip : {0u, 3u, 5u}) {
        SCOPED_TRACE("strip " + std::to_string(strip));
        const Bytes bytes = garbled(fixtures::tiff(w, h, l, colourful), strip);
        ASSERT_FALSE(decodeWhole(bytes).bitmap);
        TempDir dir;
        const std::string path = dir.file("upside-down.tif");
        writeFile(path, bytes);
        std::unique_ptr<PictureRows> rows = openRasterRows(RasterFormat::Tiff, path);
        ASSERT_TRUE(rows);
        std::vector<std::uint8_t> out(std::size_t(w) * 4 * std::size_t(h));
        // The reader does not report the strip's own error here but WholePictureNeeded, which
        // tells the caller to decode the whole picture for the answer. The second call checks that
        // it stays in that state.
        EXPECT_THROW(rows->readRows(h, out.data()), WholePictureNeeded);
        EXPECT_THROW(rows->readRows(1, out.data()), WholePictureNeeded);
    }
}

// A white bilevel picture, deflate, written strip by strip.
Bytes flatBilevel(int width, int height, int rowsPerStrip)
{
    TempDir dir;
    const std::string path = dir.file("flat.tif");
    // The l in the mode forces little-endian output on any machine, which findEntry and setValue
    // need to patch the file later.
    TIFF *t = TIFFOpen(path.c_str(), "wl");
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rowsPerStrip));
    // Eight pixels to a byte, rounded up: 8192 pixels take 1024 bytes. With black as the lowest
    // value, strips filled with 0xFF are white.
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    const std::vector<std::uint8_t> strip(rowBytes * std::size_t(rowsPerStrip), 0xFF);
    for (int top = 0, s = 0; top < height; top += rowsPerStrip, ++s) {
        // The last strip may be shorter, and only its real rows are written. At 8200 rows in
        // strips of 1024 there are eight full strips and a ninth of 8 rows.
        const int rows = std::min(rowsPerStrip, height - top);
        TIFFWriteEncodedStrip(t, std::uint32_t(s), const_cast<std::uint8_t *>(strip.data()),
                              tmsize_t(rowBytes * std::size_t(rows)));
    }
    // Closing writes the directory, so the file can be read back only after this.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A picture beyond the free allowance of pixels whose strips pay for it only with
// padding: decoding refuses it at the padded strip, band by band as whole. With the
// padding short of the allowance, the whole decode refuses it from its header.
TEST(TiffRows, PaddedStripsBeyondTheFreeAllowanceFailAsTheWholeDecode)
{
    const int w = 8192, h = 8200; // just over limits::kFreePixels
    ASSERT_GT(std::uint64_t(w) * h, limits::kFreePixels);
    const Bytes flat = flatBilevel(w, h, 1024);
    // The smallest file size whose bytes times kMaxPixelsPerFileByte exceed the pixel count: the
    // division rounds down and the 1 goes past it.
    const std::uint64_t needed = std::uint64_t(w) * h / limits::kMaxPixelsPerFileByte + 1;
    ASSERT_LT(flat.size(), needed) << "the flat picture pays for itself: pick another";

    // Appends zeros and points strip 3 at them, leaving its real data in the file unused. The old
    // size must be taken before the resize, as it is the offset at which the padding starts.
    auto padded = [&](std::uint32_t padding) {
        Bytes b = flat;
        const std::uint32_t at = std::uint32_t(b.size());
        b.resize(b.size() + padding, 0);
        setValue(b, findEntry(b, kOffsets), 3, at);
        setValue(b, findEntry(b, kCounts), 3, padding);
        return b;
    };
    // The padding alone exceeds the needed size, so the header passes and the failure waits for
    // strip 3, which begins at row 3072. In batches of 1000 rows the fourth one meets it.
    compareFile(padded(std::uint32_t(needed) + 4096), Expect::Rows, "padding beyond the allowance", {1000});
    compareFile(padded(1024), Expect::Whole, "padding short of the allowance");
    compareFile(flat, Expect::Whole, "no padding");
}

TEST(TiffRows, ReadingOnlyTheTopRowsAndLettingGoIsCheap)
{
    TempDir dir;
    const std::string path = dir.file("top.tif");
    const Bytes bytes = fixtures::tiff(300, 200, stripsOf(COMPRESSION_ADOBE_DEFLATE, 8), colourful);
    writeFile(path, bytes);
    const Whole whole = decodeWhole(bytes);
    ASSERT_TRUE(whole.bitmap);
    std::unique_ptr<PictureRows> rows = openRasterRows(RasterFormat::Tiff, path);
    ASSERT_TRUE(rows);
    std::vector<std::uint8_t> out(300 * 4 * 3);
    // Three rows end inside the first strip of 8, so the reader is let go with a band partly
    // handed out and 24 of the 25 strips never asked for.
    rows->readRows(3, out.data());
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(out.data() + 1200 * y, whole.bitmap->scanLine(y), 1200));
    rows.reset(); // mid-picture
}

// ---- By hand: memory and time on a large picture ----
// TAMVID_TIFF_ROWS_FILE=/tmp/big.tif test_formats --gtest_also_run_disabled_tests
//   --gtest_filter='TiffRows.DISABLED_Write*' writes a 16384 x 16384 RGB TIFF, deflate,
// strips of 16 rows (tiles of 256 with TAMVID_TIFF_ROWS_TILED=1); ...Rows reads it row by row, ...Whole decodes it whole (run each
// under /usr/bin/time -v for its peak memory).

std::string bigFile()
{
    // An unset variable gives a null pointer, which must not reach std::string. The empty string
    // it becomes makes the tests below skip.
    const char *name = std::getenv("TAMVID_TIFF_ROWS_FILE");
    return name ? name : "";
}

TEST(TiffRows, DISABLED_WriteLargeDeflateStrips)
{
    const std::string path = bigFile();
    if (path.empty())
        GTEST_SKIP() << "TAMVID_TIFF_ROWS_FILE names no file";
    const std::uint32_t side = 16384;
    // The 8 in the mode asks libtiff for BigTIFF, with 64-bit offsets. The samples come to 16384 *
    // 16384 * 3 = 805306368 bytes before compression.
    TIFF *t = TIFFOpen(path.c_str(), "w8");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The quality tag belongs to the deflate codec, so it has to follow the compression tag. Level
    // 1 is the fastest.
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
    // Only the presence of the variable counts: set to 0, it still selects tiles.
    const std::uint32_t tileSide = std::getenv("TAMVID_TIFF_ROWS_TILED") ? 256 : 0;
    if (tileSide) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tileSide);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tileSide);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
    }
    // Red and green rise by one level every 64 pixels, which spreads 16384 over 0 to 255; blue
    // changes from pixel to pixel within 16 levels. At x = 130, y = 65 the samples are 2, 1 and
    // 195 & 15 = 3.
    auto sample = [](std::uint32_t x, std::uint32_t y, int s) {
        return std::uint8_t(s == 0 ? x >> 6 : s == 1 ? y >> 6 : (x ^ y) & 0x0F);
    };
    if (tileSide) {
        std::vector<std::uint8_t> tile(std::size_t(tileSide) * tileSide * 3);
        // 16384 is 64 tiles of 256 exactly, so each tile is full and needs no padding at the
        // edges.
        for (std::uint32_t ty = 0; ty < side; ty += tileSide)
            for (std::uint32_t tx = 0; tx < side; tx += tileSide) {
                for (std::uint32_t y = 0; y < tileSide; ++y)
                    for (std::uint32_t x = 0; x < tileSide; ++x)
                        for (int s = 0; s < 3; ++s)
                            tile[(std::size_t(y) * tileSide + x) * 3 + std::size_t(s)] = sample(tx + x, ty + y, s);
                ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
            }
    } else {
        std::vector<std::uint8_t> row(std::size_t(side) * 3);
        for (std::uint32_t y = 0; y < side; ++y) {
            for (std::uint32_t x = 0; x < side; ++x)
                for (int s = 0; s < 3; ++s)
                    row[std::size_t(x) * 3 + std::size_t(s)] = sample(x, y, s);
            ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
        }
    }
    TIFFClose(t);
}

TEST(TiffRows, DISABLED_ReadLargeByRows)
{
    const std::string path = bigFile();
    if (path.empty())
        GTEST_SKIP() << "TAMVID_TIFF_ROWS_FILE names no file";
    // Started before the reader is opened, so the cost of opening counts too, as reading the file
    // does in the whole decode's time.
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<PictureRows> rows = openRasterRows(RasterFormat::Tiff, path);
    ASSERT_TRUE(rows);
    // Holds a single row, so the peak memory of this run shows what the reader itself keeps.
    std::vector<std::uint8_t> out(std::size_t(rows->width()) * 4);
    std::uint64_t sum = 0;
    for (int y = 0; y < rows->height(); ++y) {
        rows->readRows(1, out.data());
        // Takes one byte from each row, at a place that moves with y, and prints the total at the
        // end, so the rows read are put to use.
        sum += out[std::size_t(y) % out.size()];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows: %d x %d in %.2f s (sum %llu)\n", rows->width(), rows->height(), seconds,
                (unsigned long long)sum);
}

TEST(TiffRows, DISABLED_ReadLargeWhole)
{
    const std::string path = bigFile();
    if (path.empty())
        GTEST_SKIP() << "TAMVID_TIFF_ROWS_FILE names no file";
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TBitmap b = decodeRaster(RasterFormat::Tiff, ByteView(bytes.data(), bytes.size()));
    // Brings the bitmap to the 4 bytes a pixel that the row reader delivers, so that the two
    // timings cover the same result.
    b.convertTo32();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("whole: %d x %d in %.2f s\n", b.width(), b.height(), seconds);
}

} // namespace
