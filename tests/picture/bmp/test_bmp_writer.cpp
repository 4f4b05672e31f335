#include "BmpBytes.h"
#include "TestSupport.h"
#include "base/AtomicFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

std::vector<ColorValue> rampPalette(int n)
{
    std::vector<ColorValue> palette;
    for (int i = 0; i < n; ++i)
        palette.push_back(makeColor(i * 255 / std::max(n - 1, 1), (i * 37) & 0xFF, 255 - i * 255 / std::max(n - 1, 1)));
    return palette;
}

TBitmap gradient(PixelFormat format, int w, int h, std::vector<ColorValue> palette = {},
                 std::optional<ColorMasks> masks = std::nullopt, int customBits = 32)
{
    TBitmap bmp = TBitmap::create(format, w, h, std::move(palette), masks, customBits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.setPixel(x, y, gradientColor(x, y));
    return bmp;
}

void expectSamePixels(const TBitmap &a, const TBitmap &b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

// Remembers the size of every write.
class RecordingSink : public ByteSink {
public:
    void write(const void *, std::size_t size) override
    {
        sizes.push_back(size);
        total += size;
    }
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
};

} // namespace

// Verify the 3 x 2 target after embedding gives the 78-byte file byte for byte: 40-byte
// header, bottom row first, pixels blue, green, red, 0.
TEST(BmpWriterTarget, ThreeByTwoIs78Bytes)
{
    TBitmap original = TBitmap::create(PixelFormat::Bit24, 3, 2);
    const ColorValue top[3] = {makeColor(1, 2, 3), makeColor(4, 5, 6), makeColor(7, 8, 9)};
    const ColorValue bottom[3] = {makeColor(10, 11, 12), makeColor(13, 14, 15), makeColor(16, 17, 18)};
    for (int x = 0; x < 3; ++x) {
        original.setPixel(x, 0, top[x]);
        original.setPixel(x, 1, bottom[x]);
    }
    TBitmap target(original);
    target.convertTo32();
    target.setPixel(0, 0, target.pixel(0, 0) ^ 1); // the embedding flips bit 0 of red

    const Bytes expected = {
        'B', 'M', 78, 0, 0, 0, // signature, file size
        0, 0, 0, 0,           // reserved
        54, 0, 0, 0,          // pixel data offset
        40, 0, 0, 0,          // info header size
        3, 0, 0, 0,           // width
        2, 0, 0, 0,           // height, bottom row first
        1, 0, 32, 0,          // planes, bits per pixel
        0, 0, 0, 0,           // no compression
        24, 0, 0, 0,          // image size 4 * 3 * 2
        0, 0, 0, 0, 0, 0, 0, 0, // resolution
        0, 0, 0, 0, 0, 0, 0, 0, // colours used, important
        12, 11, 10, 0, 15, 14, 13, 0, 18, 17, 16, 0, // y = 1
        3, 2, 0, 0, 6, 5, 4, 0, 9, 8, 7, 0,          // y = 0, red of (0, 0) flipped
    };
    ASSERT_EQ(expected.size(), 78u);
    EXPECT_EQ(writeToBytes(target), expected);
}

// Verify a target made from an 8-bit original with a 256-colour table carries the
// table: colours used 256, pixel data at 1078, 32 bits per pixel.
TEST(BmpWriterTarget, PaletteTravelsIntoTarget)
{
    const int w = 5, h = 3;
    TBitmap original = readBytes(writeToBytes(gradient(PixelFormat::Bit8, w, h, rampPalette(256))));
    ASSERT_EQ(original.pixelFormat(), PixelFormat::Bit8);
    TBitmap target(original);
    target.convertTo32();
    const Bytes file = writeToBytes(target);
    ASSERT_EQ(file.size(), 1078u + 4 * w * h);
    EXPECT_EQ(get32(file, 2), file.size());
    EXPECT_EQ(get32(file, 10), 1078u);
    EXPECT_EQ(get16(file, 28), 32u);
    EXPECT_EQ(get32(file, 34), std::uint32_t(4 * w * h));
    EXPECT_EQ(get32(file, 46), 256u);
    const auto palette = rampPalette(256);
    for (int i = 0; i < 256; ++i) {
        const std::size_t at = 54 + 4 * std::size_t(i);
        ASSERT_EQ(makeColor(file[at + 2], file[at + 1], file[at]), palette[std::size_t(i)]) << i;
        ASSERT_EQ(file[at + 3], 0);
    }
    // Pixel bytes bottom row first, blue, green, red, 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = 1078 + 4 * (std::size_t(h - 1 - y) * w + x);
            EXPECT_EQ(makeColor(file[at + 2], file[at + 1], file[at]), original.pixel(x, y));
            EXPECT_EQ(file[at + 3], 0);
        }
    expectSamePixels(readBytes(file), original);
}

// Verify every format written and read back gives the same format, palette, masks and
// pixels, in every row order and header form, and that writing the read bitmap again
// gives the same bytes. The 47-pixel width leaves every format a padded row.
TEST(BmpWriterRoundTrip, EveryFormat)
{
    const int w = 47, h = 33;
    struct Row { const char *name; TBitmap bmp; PixelFormat readsAs; };
    std::vector<Row> rows = {
        {"1", gradient(PixelFormat::Bit1, w, h, {0, kWhite}), PixelFormat::Bit1},
        {"4", gradient(PixelFormat::Bit4, w, h, rampPalette(16)), PixelFormat::Bit4},
        {"4 short table", gradient(PixelFormat::Bit4, w, h, rampPalette(5)), PixelFormat::Bit4},
        {"8", gradient(PixelFormat::Bit8, w, h, rampPalette(256)), PixelFormat::Bit8},
        {"15", gradient(PixelFormat::Bit15, w, h), PixelFormat::Bit15},
        {"15 masks", gradient(PixelFormat::Bit15, w, h, {}, kMasks555), PixelFormat::Bit15},
        {"16", gradient(PixelFormat::Bit16, w, h), PixelFormat::Bit16},
        {"custom 16", gradient(PixelFormat::Custom, w, h, {}, ColorMasks{0xF00, 0xF0, 0xF}, 16), PixelFormat::Custom},
        {"24", gradient(PixelFormat::Bit24, w, h), PixelFormat::Bit24},
        {"24 with table", gradient(PixelFormat::Bit24, w, h, rampPalette(3)), PixelFormat::Bit24},
        {"32", gradient(PixelFormat::Bit32, w, h), PixelFormat::Bit32},
        {"custom 32", gradient(PixelFormat::Custom, w, h, {}, ColorMasks{0x3FF00000, 0xFFC00, 0x3FF}), PixelFormat::Custom},
        {"device", gradient(PixelFormat::Device, w, h), PixelFormat::Bit32},
    };
    enum class Form { BottomUp, TopDown, Os2 };
    for (Row &row : rows) {
        for (Form form : {Form::BottomUp, Form::TopDown, Form::Os2}) {
            SCOPED_TRACE(testing::Message() << row.name << " form " << int(form));
            TBitmap bmp(row.bmp);
            BitmapFileValues values;
            values.topDown = form == Form::TopDown;
            values.os2Core = form == Form::Os2;
            values.xPelsPerMeter = 3780;
            values.yPelsPerMeter = 1890;
            bmp.setFileValues(values);
            const bool core = form == Form::Os2 && !bmp.masks();

            const Bytes file = writeToBytes(bmp);
            EXPECT_EQ(get32(file, 14), core ? 12u : 40u);
            EXPECT_EQ(get32(file, 2), file.size());
            TBitmap back = readBytes(file);
            EXPECT_EQ(back.pixelFormat(), row.readsAs);
            EXPECT_EQ(back.masks(), bmp.masks());
            EXPECT_EQ(back.fileValues().topDown, form == Form::TopDown);
            EXPECT_EQ(back.fileValues().os2Core, core);
            if (!core) {
                EXPECT_EQ(back.fileValues().xPelsPerMeter, 3780);
                EXPECT_EQ(back.fileValues().yPelsPerMeter, 1890);
            }
            // The core form fills the table up to every index with black.
            std::vector<ColorValue> palette = bmp.palette();
            if (core && bmp.bitsPerPixel() <= 8)
                palette.resize(std::size_t(1) << bmp.bitsPerPixel(), 0);
            else if (core)
                palette.clear();
            EXPECT_EQ(back.palette(), palette);
            expectSamePixels(back, bmp);
            EXPECT_EQ(writeToBytes(back), file);
        }
    }
}

// Verify the OS/2 form: a never-converted paletted bitmap writes the core header with
// RGB triples, and a 32-bit bitmap converted from it writes the 26-byte header and no
// colour table even though it carries the palette.
TEST(BmpWriterOs2, CoreHeaderForms)
{
    Bytes core = {'B', 'M'};
    put32(core, 26 + 48 + 4 * 2);
    put32(core, 0);
    put32(core, 26 + 48);
    put32(core, 12);
    put16(core, 3); // width
    put16(core, 2); // height
    put16(core, 1);
    put16(core, 4);
    const auto palette = rampPalette(16);
    for (ColorValue c : palette) {
        core.push_back(std::uint8_t(blueOf(c)));
        core.push_back(std::uint8_t(greenOf(c)));
        core.push_back(std::uint8_t(redOf(c)));
    }
    append(core, {0x12, 0x30, 0, 0, 0xFE, 0xD0, 0, 0});
    ASSERT_EQ(core.size(), 26u + 48 + 8);

    TBitmap original = readBytes(core);
    EXPECT_TRUE(original.fileValues().os2Core);
    EXPECT_EQ(original.palette(), palette);
    EXPECT_EQ(original.pixel(1, 1), palette[2]);
    EXPECT_EQ(original.pixel(0, 0), palette[15]);
    EXPECT_EQ(writeToBytes(original), core);

    TBitmap target(original);
    target.convertTo32();
    EXPECT_TRUE(target.fileValues().os2Core);
    const Bytes file = writeToBytes(target);
    ASSERT_EQ(file.size(), 26u + 4 * 3 * 2);
    EXPECT_EQ(get32(file, 2), file.size());
    EXPECT_EQ(get32(file, 10), 26u);
    EXPECT_EQ(get32(file, 14), 12u);
    EXPECT_EQ(get16(file, 18), 3u);
    EXPECT_EQ(get16(file, 20), 2u);
    EXPECT_EQ(get16(file, 22), 1u);
    EXPECT_EQ(get16(file, 24), 32u);
    // First pixel of the bottom row, then the rest.
    EXPECT_EQ(makeColor(file[28], file[27], file[26]), palette[1]);
    EXPECT_EQ(file[29], 0);
    expectSamePixels(readBytes(file), original);
}

// Verify a bitmap read from run-length data writes the file's bytes back unchanged, a
// copy of it does the same, and the first pixel write drops them on that bitmap only.
TEST(BmpWriterRle, BytesBackUntilFirstChange)
{
    const Bytes data = {2, 1, 0, 0, 1, 0, 1, 1, 0, 1};
    const Bytes file = makeBmp(Info{.width = 2, .height = 2, .bits = 8, .compression = 1, .colorsUsed = 2},
                               table({makeColor(9, 9, 9), makeColor(200, 100, 50)}), data);
    TBitmap bmp = readBytes(file);
    EXPECT_EQ(writeToBytes(bmp), file);

    TBitmap copy(bmp);
    EXPECT_EQ(writeToBytes(copy), file);
    copy.setPixel(0, 0, makeColor(1, 2, 3));
    EXPECT_EQ(copy.rleFileBytes(), nullptr);
    EXPECT_EQ(writeToBytes(bmp), file);

    const Bytes changed = writeToBytes(copy);
    EXPECT_EQ(get16(changed, 28), 32u);
    EXPECT_EQ(get32(changed, 30), 0u);
    EXPECT_EQ(get32(changed, 46), 2u); // the colour table travels
    TBitmap back = readBytes(changed);
    EXPECT_EQ(back.pixel(0, 0), makeColor(1, 2, 3));
    EXPECT_EQ(back.pixel(1, 0), makeColor(200, 100, 50));
    EXPECT_EQ(back.pixel(0, 1), makeColor(200, 100, 50));
}

// Verify a 32-bit original passes every header value through while no pixel changed,
// fourth bytes included, and after a write recomputes the image size and important
// colours but keeps the resolution, row order and untouched fourth bytes.
TEST(BmpWriterUnchanged, ThirtyTwoBitHeaderPassesThrough)
{
    const Bytes pixels = {1, 2, 3, 0xAA, 4, 5, 6, 0xBB, // top row first
                          7, 8, 9, 0xCC, 10, 11, 12, 0xDD};
    const Bytes file = makeBmp(Info{.width = 2, .height = -2, .bits = 32, .imageSize = 0,
                                    .xPelsPerMeter = 2835, .yPelsPerMeter = -7, .colorsUsed = 1,
                                    .colorsImportant = 9},
                               table({makeColor(1, 1, 1)}), pixels);
    TBitmap bmp = readBytes(file);
    EXPECT_EQ(writeToBytes(bmp), file);

    bmp.setPixel(1, 1, makeColor(0, 0, 0));
    const Bytes changed = writeToBytes(bmp);
    ASSERT_EQ(changed.size(), file.size());
    EXPECT_EQ(std::int32_t(get32(changed, 22)), -2);
    EXPECT_EQ(get32(changed, 34), 16u);
    EXPECT_EQ(get32(changed, 38), 2835u);
    EXPECT_EQ(std::int32_t(get32(changed, 42)), -7);
    EXPECT_EQ(get32(changed, 46), 1u);
    EXPECT_EQ(get32(changed, 50), 0u);
    const std::size_t at = get32(changed, 10);
    EXPECT_EQ(Bytes(changed.begin() + at, changed.end()),
              (Bytes{1, 2, 3, 0xAA, 4, 5, 6, 0xBB, 7, 8, 9, 0xCC, 0, 0, 0, 0}));
}

// Verify an empty bitmap writes nothing, whatever its reported size.
TEST(BmpWriterTarget, EmptyWritesNothing)
{
    TBitmap empty;
    empty.setHeight(120);
    EXPECT_TRUE(writeToBytes(empty).empty());
    EXPECT_TRUE(writeToBytes(TBitmap()).empty());
}

// Verify rows reach the sink one at a time: no write is larger than the headers or one
// row, so a large picture is never copied whole.
TEST(BmpWriterTarget, StreamsRows)
{
    const int w = 301, h = 97;
    for (bool topDown : {false, true}) {
        TBitmap bmp = gradient(PixelFormat::Bit32, w, h, rampPalette(256));
        BitmapFileValues values;
        values.topDown = topDown;
        bmp.setFileValues(values);
        RecordingSink sink;
        writeBmp(bmp, sink);
        EXPECT_EQ(sink.total, 1078u + 4 * w * h);
        EXPECT_LE(*std::max_element(sink.sizes.begin(), sink.sizes.end()), std::size_t(4 * w));
    }
}

// Verify rows asked for top row first (the order decoders give them) make writeBmp's
// file byte for byte, whatever order the file keeps and whichever sink takes them: a
// bottom-up file has its rows placed where it keeps them, in memory, in a new file, and
// in a file rewritten in place (two hard links), small and large; every batch is asked
// for in order, the top row first.
TEST(BmpWriterTopFirst, SameBytesOverEverySink)
{
    struct Case {
        const char *name;
        int width, height;
        bool topDown, os2Core;
        int paletteSize;
    };
    const Case cases[] = {
        {"one row", 5, 1, false, false, 0},
        {"two rows", 3, 2, false, false, 0},
        {"several batches of narrow rows", 3, 3000, false, false, 0},
        {"several batches of wide rows, beyond a MiB", 3001, 200, false, false, 0},
        {"top-down file", 301, 97, true, false, 0},
        {"OS/2 core header", 17, 40, false, true, 0},
        {"a colour table kept with 32 bits", 33, 9, false, false, 236},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bmp = gradient(PixelFormat::Bit32, c.width, c.height, rampPalette(c.paletteSize));
        BitmapFileValues values;
        values.topDown = c.topDown;
        values.os2Core = c.os2Core;
        bmp.setFileValues(values);
        MemorySink reference;
        writeBmp(bmp, reference);

        int next = 0;
        const BmpRowSource source = [&](const int *ys, int count, const std::uint8_t **rows) {
            for (int k = 0; k < count; ++k) {
                EXPECT_EQ(ys[k], next + k);
                rows[k] = bmp.scanLine(ys[k]);
            }
            next += count;
        };
        MemorySink memory;
        writeBmpTopFirst(bmp, memory, {}, source);
        EXPECT_EQ(memory.bytes, reference.bytes);

        TempDir dir;
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "rewritten in place" : "new file");
            const std::string file = dir.file(inPlace ? "linked.bmp" : "new.bmp");
            if (inPlace) {
                writeFile(file, std::vector<std::uint8_t>(reference.bytes.size() + 7000, 0xEE));
                ASSERT_EQ(::link(file.c_str(), dir.file("second.bmp").c_str()), 0);
            }
            next = 0;
            AtomicFileWriter writer(file);
            writeBmpTopFirst(bmp, writer, {}, source);
            writer.commit();
            EXPECT_EQ(readFile(file), reference.bytes);
            EXPECT_EQ(next, c.height);
        }
    }
}

// Verify a sink that only takes bytes in order refuses a bottom-up file asked for top
// row first before it has taken a byte, and takes a top-down one.
TEST(BmpWriterTopFirst, StreamsOnlyInTheFilesOrder)
{
    TBitmap bmp = gradient(PixelFormat::Bit32, 4, 3);
    const BmpRowSource source = [&](const int *ys, int count, const std::uint8_t **rows) {
        for (int k = 0; k < count; ++k)
            rows[k] = bmp.scanLine(ys[k]);
    };
    RecordingSink sink;
    EXPECT_THROW(writeBmpTopFirst(bmp, sink, {}, source), PictureError);
    EXPECT_EQ(sink.total, 0u);

    BitmapFileValues values;
    values.topDown = true;
    bmp.setFileValues(values);
    MemorySink reference;
    writeBmp(bmp, reference);
    writeBmpTopFirst(bmp, sink, {}, source);
    EXPECT_EQ(sink.total, reference.bytes.size());
}
