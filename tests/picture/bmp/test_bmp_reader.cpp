#include "BmpBytes.h"
#include "base/Limits.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tamvid;
using namespace tamvid::test;

namespace {

const std::string kNotValid = errtext::kBitmapNotValid;
const std::string kReadError = errtext::kStreamRead;

// A 2 x 2 24-bit file: bottom row blue, white; top row red, green.
Bytes tiny24(Info info = {})
{
    info.width = 2;
    info.height = 2;
    info.bits = 24;
    Bytes pixels = {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, // y = 1, padded to 8 bytes
                    0, 0, 0xFF, 0, 0xFF, 0, 0, 0};      // y = 0
    return makeBmp(info, {}, pixels);
}

Bytes withField16(Bytes b, std::size_t at, std::uint16_t v)
{
    b.at(at) = std::uint8_t(v);
    b.at(at + 1) = std::uint8_t(v >> 8);
    return b;
}
Bytes withField32(Bytes b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = std::uint8_t(v >> (8 * i));
    return b;
}
Bytes cut(Bytes b, std::size_t length)
{
    b.resize(length);
    return b;
}

} // namespace

// Verify every malformed header fails with the model's text for its case, and the
// borderline ones that the reader accepts decode.
TEST(BmpReaderErrors, MalformedHeaders)
{
    const Bytes good = tiny24();
    Info bitfields32;
    bitfields32.bits = 32;
    bitfields32.compression = 3;
    Bytes rle8top = makeBmp(Info{.width = 1, .height = -1, .bits = 8, .compression = 1}, table({0}), {0, 1});
    Bytes paletted = makeBmp(Info{.width = 1, .height = 1, .bits = 8, .colorsUsed = 4}, table({1, 2, 3, 4}),
                             {0, 0, 0, 0}, /*offset=*/0);
    struct Row { const char *name; Bytes bytes; std::string error; };
    const Row rows[] = {
        {"one byte", {'B'}, kReadError},
        {"file header cut", cut(good, 13), kReadError},
        {"header size cut", cut(good, 16), kReadError},
        {"info header cut", cut(good, 40), kReadError},
        {"no signature", withField16(good, 0, 0x4142), kNotValid},
        {"jpeg data", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, kNotValid},
        {"header size 16", withField32(good, 14, 16), kNotValid},
        {"header size 0", withField32(good, 14, 0), kNotValid},
        {"header size beyond file", withField32(good, 14, 0x7FFFFFF0), kReadError},
        {"planes 0", withField16(good, 26, 0), kNotValid},
        {"planes 2", withField16(good, 26, 2), kNotValid},
        {"bits 0", withField16(good, 28, 0), kNotValid},
        {"bits 2", withField16(good, 28, 2), kNotValid},
        {"bits 64", withField16(good, 28, 64), kNotValid},
        {"bits 30000", withField16(good, 28, 30000), kNotValid},
        {"jpeg compression", withField32(good, 30, 4), kNotValid},
        {"png compression", withField32(good, 30, 5), kNotValid},
        {"alpha bit fields", withField32(withField16(good, 28, 32), 30, 6), kNotValid},
        {"rle8 at 24 bits", withField32(good, 30, 1), kNotValid},
        {"rle4 at 8 bits", withField32(withField16(good, 28, 8), 30, 2), kNotValid},
        {"bit fields at 24 bits", withField32(good, 30, 3), kNotValid},
        {"bit fields in OS/2 2.x header", makeBmp(Info{.bits = 16, .compression = 3, .headerSize = 64}, {}, {}),
         kNotValid},
        {"negative width", withField32(good, 18, std::uint32_t(-2)), kNotValid},
        {"height INT_MIN", withField32(good, 22, 0x80000000u), kNotValid},
        {"beyond side limit", withField32(good, 18, 1u << 21), kNotValid},
        {"top-down rle", rle8top, kNotValid},
        {"masks cut", cut(makeBmp(bitfields32, {1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}, {}), 14 + 40 + 10), kReadError},
        {"colour table cut, offset bogus", cut(paletted, 14 + 40 + 10), kReadError},
        {"colour table cut, offset beyond file", withField32(cut(paletted, 14 + 40 + 10), 10, 1000), kReadError},
        // Accepted oddities.
        {"header size 66 read as 40", makeBmp(Info{.width = 1, .height = 1, .headerSize = 66}, {}, {1, 2, 3, 0}), ""},
        {"width 0", withField32(good, 18, 0), ""},
        {"no pixel data", cut(good, 54), ""},
        {"file size field wrong", withField32(good, 2, 0xFFFFFFFF), ""},
        {"image size field wrong", withField32(good, 34, 0xFFFFFFFF), ""},
        {"colours used wild, offset right", withField32(withField32(paletted, 46, 0x12345678), 10, 14 + 40 + 16), ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readError(row.bytes), row.error);
    }
}

// Verify a 100-byte file that declares 50000 x 50000 pixels is refused by the storage
// ceiling, which is checked before anything is allocated.
TEST(BmpReaderErrors, HugeDeclaredSizeFailsFast)
{
    Bytes b = makeBmp(Info{.width = 50000, .height = 50000, .bits = 24}, {}, Bytes(46, 0x55));
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ(readError(b), kNotValid);
    // Top-down the same.
    EXPECT_EQ(readError(withField32(b, 22, std::uint32_t(-50000))), kNotValid);
}

// Verify each header form reads the same 2 x 2 picture, row order and colour masks
// included.
TEST(BmpReaderForms, HeaderFormsAgree)
{
    const ColorValue expect[2][2] = {{makeColor(255, 0, 0), makeColor(0, 255, 0)},
                                     {makeColor(0, 0, 255), makeColor(255, 255, 255)}};
    // 32-bit pixels, top row first in memory order, as B G R X.
    const Bytes top32 = {0, 0, 0xFF, 9, 0, 0xFF, 0, 9};
    const Bytes bottom32 = {0xFF, 0, 0, 9, 0xFF, 0xFF, 0xFF, 9};
    auto rows32 = [&](bool topDown) {
        Bytes p = topDown ? top32 : bottom32;
        append(p, topDown ? bottom32 : top32);
        return p;
    };
    // Bit fields with red in the low byte: X B G R in memory.
    Bytes swapped;
    for (std::uint8_t v : rows32(false))
        swapped.push_back(v);
    for (std::size_t i = 0; i < swapped.size(); i += 4)
        std::swap(swapped[i], swapped[i + 2]);
    const Bytes masksRbg = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0};

    Bytes core = {'B', 'M'};
    put32(core, 26 + 16);
    put32(core, 0);
    put32(core, 26);
    put32(core, 12);
    put16(core, 2);
    put16(core, 2);
    put16(core, 1);
    put16(core, 32);
    append(core, rows32(false));

    Bytes v5 = makeBmp(Info{.width = 2, .height = 2, .bits = 32, .compression = 3, .headerSize = 124}, {},
                       swapped);
    for (std::size_t i = 0; i < masksRbg.size(); ++i)
        v5[14 + 40 + i] = masksRbg[i];

    struct Row { const char *name; Bytes bytes; PixelFormat format; bool topDown; bool os2; };
    const Row rows[] = {
        {"40 bottom-up", tiny24(), PixelFormat::Bit24, false, false},
        {"40 top-down", makeBmp(Info{.width = 2, .height = -2, .bits = 32}, {}, rows32(true)), PixelFormat::Bit32,
         true, false},
        {"core", core, PixelFormat::Bit32, false, true},
        {"40 + masks", makeBmp(Info{.width = 2, .height = 2, .bits = 32, .compression = 3}, masksRbg, swapped),
         PixelFormat::Custom, false, false},
        {"V5 masks inside", v5, PixelFormat::Custom, false, false},
        {"OS/2 2.x 64 bytes", makeBmp(Info{.width = 2, .height = 2, .bits = 32, .headerSize = 64}, {}, rows32(false)),
         PixelFormat::Bit32, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TBitmap bmp = readBytes(row.bytes);
        ASSERT_EQ(bmp.width(), 2);
        ASSERT_EQ(bmp.height(), 2);
        EXPECT_EQ(bmp.pixelFormat(), row.format);
        EXPECT_EQ(bmp.fileValues().topDown, row.topDown);
        EXPECT_EQ(bmp.fileValues().os2Core, row.os2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(bmp.pixel(x, y), expect[y][x]) << x << "," << y;
    }
}

// Verify the pixel format chosen for each bit depth and mask layout.
TEST(BmpReaderForms, PixelFormatPerLayout)
{
    auto masks = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        Bytes m;
        put32(m, r);
        put32(m, g);
        put32(m, b);
        return m;
    };
    struct Row { const char *name; Bytes bytes; PixelFormat format; std::optional<ColorMasks> masks; };
    const Row rows[] = {
        {"16 plain", makeBmp(Info{.bits = 16}, {}, {0xFF, 0x7F, 0, 0}), PixelFormat::Bit15, std::nullopt},
        {"16 fields 555", makeBmp(Info{.bits = 16, .compression = 3}, masks(0x7C00, 0x3E0, 0x1F), {0, 0, 0, 0}),
         PixelFormat::Bit15, kMasks555},
        {"16 fields 565", makeBmp(Info{.bits = 16, .compression = 3}, masks(0xF800, 0x7E0, 0x1F), {0, 0, 0, 0}),
         PixelFormat::Bit16, kMasks565},
        {"16 fields 444", makeBmp(Info{.bits = 16, .compression = 3}, masks(0xF00, 0xF0, 0xF), {0, 0, 0, 0}),
         PixelFormat::Custom, ColorMasks{0xF00, 0xF0, 0xF}},
        {"32 plain", makeBmp(Info{.bits = 32}, {}, {0, 0, 0, 0}), PixelFormat::Bit32, std::nullopt},
        {"32 default fields", makeBmp(Info{.bits = 32, .compression = 3}, masks(0xFF0000, 0xFF00, 0xFF), {0, 0, 0, 0}),
         PixelFormat::Custom, ColorMasks{0xFF0000, 0xFF00, 0xFF}},
        {"8", makeBmp(Info{.bits = 8, .colorsUsed = 1}, table({7}), {0, 0, 0, 0}), PixelFormat::Bit8, std::nullopt},
        {"4", makeBmp(Info{.bits = 4, .colorsUsed = 1}, table({7}), {0, 0, 0, 0}), PixelFormat::Bit4, std::nullopt},
        {"1", makeBmp(Info{.bits = 1, .colorsUsed = 1}, table({7}), {0, 0, 0, 0}), PixelFormat::Bit1, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TBitmap bmp = readBytes(row.bytes);
        EXPECT_EQ(bmp.pixelFormat(), row.format);
        EXPECT_EQ(bmp.masks(), row.masks);
    }
    // 0x7FFF in 5-5-5 is white at full range, not 248.
    EXPECT_EQ(readBytes(rows[0].bytes).pixel(0, 0), kWhite);
}

// Verify the colour table: colours-used 0 means every index, the pixel offset cuts a
// table that is longer than the room before the pixels (OS/2 files do this), a table
// beyond 256 entries is cut to 256, and a bogus offset puts the pixels after the table.
TEST(BmpReaderForms, ColourTableLengthAndPixelOffset)
{
    Info info{.width = 4, .height = 1, .bits = 8};
    const Bytes pixels = {0, 1, 2, 3};
    Bytes full;
    for (int i = 0; i < 256; ++i)
        append(full, table({makeColor(i, 0, 0)}));

    TBitmap all = readBytes(makeBmp(info, full, pixels));
    EXPECT_EQ(all.palette().size(), 256u);
    EXPECT_EQ(all.pixel(3, 0), makeColor(3, 0, 0));

    // Colours used 0 but only 3 entries before the pixel offset: index 3 is beyond.
    Bytes three(full.begin(), full.begin() + 12);
    TBitmap shortTable = readBytes(makeBmp(info, three, pixels));
    EXPECT_EQ(shortTable.palette().size(), 3u);
    EXPECT_EQ(shortTable.pixel(2, 0), makeColor(2, 0, 0));
    EXPECT_EQ(shortTable.pixel(3, 0), 0u);

    // 300 entries declared and present: 256 kept, pixels found by the offset.
    Bytes large = full;
    append(large, Bytes(44 * 4, 0x77));
    Info many = info;
    many.colorsUsed = 300;
    TBitmap capped = readBytes(makeBmp(many, large, pixels));
    EXPECT_EQ(capped.palette().size(), 256u);
    EXPECT_EQ(capped.pixel(1, 0), makeColor(1, 0, 0));

    // Unused bytes between table and pixels are skipped by the offset; an offset of 0
    // or beyond the file is not believed and the pixels follow the table.
    Bytes gap = full;
    append(gap, Bytes(10, 0xEE));
    EXPECT_EQ(readBytes(makeBmp(info, gap, pixels)).pixel(1, 0), makeColor(1, 0, 0));
    for (long offset : {0L, 5000L}) {
        SCOPED_TRACE(offset);
        TBitmap bogus = readBytes(makeBmp(info, full, pixels, offset));
        EXPECT_EQ(bogus.pixel(2, 0), makeColor(2, 0, 0));
    }

    // A 24-bit file with a table keeps it as its palette; pixels are unaffected.
    TBitmap truecolour = readBytes(makeBmp(Info{.width = 1, .height = 1, .bits = 24, .colorsUsed = 2},
                                           table({5, 6}), {1, 2, 3, 0}));
    EXPECT_EQ(truecolour.palette(), (std::vector<ColorValue>{5, 6}));
    EXPECT_EQ(truecolour.pixel(0, 0), makeColor(3, 2, 1));
}

// Verify pixel data shorter than declared keeps what is there and leaves the rest zero,
// a partial row included.
TEST(BmpReaderForms, ShortPixelDataLeavesZeros)
{
    Bytes full = makeBmp(Info{.width = 3, .height = 3, .bits = 24}, {},
                         Bytes(36, 0x11)); // rows of 12 bytes: 9 pixel bytes + 3 padding
    Bytes shortFile = cut(full, full.size() - 36 + 12 + 4); // bottom row and a pixel and a bit
    TBitmap bmp = readBytes(shortFile);
    ASSERT_EQ(bmp.height(), 3);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(bmp.pixel(x, 2), 0x111111u);
    EXPECT_EQ(bmp.pixel(0, 1), 0x111111u);
    EXPECT_EQ(bmp.pixel(1, 1), makeColor(0, 0, 0x11)); // one byte of three: blue only
    EXPECT_EQ(bmp.pixel(2, 1), 0u);
    EXPECT_EQ(bmp.pixel(0, 0), 0u);
}

// Verify a 0-byte file is an empty bitmap without error.
TEST(BmpReaderForms, EmptyFile)
{
    TBitmap bmp = readBytes({});
    EXPECT_TRUE(bmp.empty());
    EXPECT_EQ(bmp.width(), 0);
    EXPECT_EQ(bmp.height(), 0);
}

namespace {

const ColorValue kA = makeColor(10, 20, 30);
const ColorValue kB = makeColor(40, 50, 60);
const ColorValue kC = makeColor(70, 80, 90);
const ColorValue kD = makeColor(100, 110, 120);

} // namespace

// Verify run-length data of 8 bits: runs, literal groups with padding, end of line,
// delta and end of bitmap, into the device format with unreached pixels black.
TEST(BmpReaderRle, Rle8Codes)
{
    const Bytes data = {
        3, 1, 1, 2,          // file row 0 (bottom): B B B C
        0, 0,                // end of line
        0, 3, 2, 3, 1, 0,    // literal C D B, padded to an even count
        0, 2, 0, 1,          // delta: right 0, up 1 -> (3, file row 2)
        1, 3,                // D
        0, 1,                // end of bitmap
        5, 0,                // never read
    };
    Bytes file = makeBmp(Info{.width = 4, .height = 3, .bits = 8, .compression = 1, .colorsUsed = 4},
                         table({kA, kB, kC, kD}), data);
    TBitmap bmp = readBytes(file);
    EXPECT_EQ(bmp.pixelFormat(), PixelFormat::Device);
    EXPECT_EQ(bmp.palette().size(), 4u);
    const ColorValue expect[3][4] = {{0, 0, 0, kD}, {kC, kD, kB, 0}, {kB, kB, kB, kC}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bmp.pixel(x, y), expect[y][x]) << x << "," << y;
    ASSERT_NE(bmp.rleFileBytes(), nullptr);
    EXPECT_EQ(*bmp.rleFileBytes(), file);
}

// Verify run-length data of 4 bits: alternating runs, odd literal groups, padding.
TEST(BmpReaderRle, Rle4Codes)
{
    const Bytes data = {
        5, 0x12,          // B C B C B
        0, 0,             // end of line
        0, 3, 0x30, 0x10, // literal D A B (two bytes, already even)
        0, 1,
    };
    TBitmap bmp = readBytes(makeBmp(Info{.width = 5, .height = 2, .bits = 4, .compression = 2, .colorsUsed = 4},
                                    table({kA, kB, kC, kD}), data));
    const ColorValue expect[2][5] = {{kD, kA, kB, 0, 0}, {kB, kC, kB, kC, kB}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bmp.pixel(x, y), expect[y][x]) << x << "," << y;
}

// Verify hostile run-length codes stay inside the bitmap: runs and literal groups past
// the right edge are cut there and do not spill into the next row, deltas past the
// edges and data that ends in the middle of a code stop cleanly (the sanitizer build
// catches any write outside the storage).
TEST(BmpReaderRle, HostileCodesStayInside)
{
    struct Row { const char *name; Bytes data; bool fourBits; };
    const Row rows[] = {
        {"long run", {255, 1, 255, 1, 0, 1}, false},
        {"long literal", {0, 255, 1}, false}, // literal of 255 with 1 byte present
        {"delta far right then run", {0, 2, 255, 0, 9, 1, 0, 0, 3, 2}, false},
        {"delta far up", {0, 2, 0, 255, 9, 1}, false},
        {"cut inside delta", {0, 2, 1}, false},
        {"odd run 4 bits", {255, 0x12, 7, 0x21}, true},
        {"literal 4 bits cut", {0, 200, 0x12}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Info info{.width = 3, .height = 2, .bits = std::uint16_t(row.fourBits ? 4 : 8),
                  .compression = std::uint32_t(row.fourBits ? 2 : 1), .colorsUsed = 4};
        TBitmap bmp = readBytes(makeBmp(info, table({kA, kB, kC, kD}), row.data));
        ASSERT_EQ(bmp.width(), 3);
        // The top row is untouched by anything that started on the bottom row, unless
        // an end of line or delta moved there.
        if (std::string(row.name) == "long run" || std::string(row.name) == "long literal") {
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bmp.pixel(x, 0), 0u);
        }
    }
}

// Verify top-down run-length data is refused, as the platform does.
TEST(BmpReaderRle, TopDownRefused)
{
    Bytes file = makeBmp(Info{.width = 1, .height = -1, .bits = 4, .compression = 2, .colorsUsed = 1}, table({kA}),
                         {1, 0, 0, 1});
    EXPECT_EQ(readError(file), kNotValid);
}
