// The PNG writer: the file libpng reads back holds the colours the bitmap's pixel reads
// give, in 8-bit RGB; a target's red bytes are those of its 32-bit bitmap file, so the
// message reads the same from either; rows from a source give the same file; failures
// of the sink reach the caller. The writer's own chunks and its deflate stream, made of
// pieces compressed apart on two threads, are checked against libpng and zlib reading
// them, at every shape of batches and pieces, and against pngcheck and PIL.

#include "../engine/EngineTestSupport.h"

#include "picture/bmp/BmpCodec.h"
#include "engine/Engine.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "TestSupport.h"
#include "picture/open/PictureFormats.h"
#include "picture/png/PngWriter.h"

#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamvid::test {
namespace {

std::vector<std::uint8_t> pngOf(const TBitmap &bitmap)
{
    MemorySink sink;
    writePng(bitmap, sink);
    return sink.bytes;
}

std::vector<std::uint8_t> pngOf(const TBitmap &bitmap, const PngWriteSettings &settings)
{
    MemorySink sink;
    writePng(bitmap, sink, {}, {}, settings);
    return sink.bytes;
}

// A 32-bit bitmap of grain over a gradient (as a photograph compresses: mostly literals,
// short matches), with a flat band (long matches) and single pixels of extreme colours.
TBitmap grainBitmap(int width, int height, std::uint32_t seed = 1)
{
    TBitmap bitmap = TBitmap::create(PixelFormat::Bit32, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 27) - 16;
            const auto clip = [](int v) { return std::clamp(v, 0, 255); };
            ColorValue colour = makeColor(clip(255 * x / width + grain), clip(255 * y / std::max(height, 1) + grain),
                                          clip((x + y) % 256 + grain));
            if (y % 11 == 5)
                colour = makeColor(10, 200, 30);
            if ((x * 7 + y * 3) % 97 == 0)
                colour = seed & 0x10000 ? makeColor(255, 255, 255) : makeColor(0, 0, 0);
            bitmap.setPixel(x, y, colour);
        }
    }
    return bitmap;
}

std::uint32_t big32(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// What is wrong with the file's structure, read without libpng: the signature; IHDR
// first (8-bit RGB, deflate, filter method 0, not interlaced, the bitmap's size); the
// IDAT chunks one after the other; IEND last and empty; every chunk's CRC (zlib's);
// the IDAT data one zlib stream that ends exactly where the data ends, its checksum
// right; the inflated rows, each a filter type of 0 to 4 and 3 bytes a pixel. Empty
// when nothing is. idatChunks gets how many IDAT chunks there were.
std::string structureFault(const std::vector<std::uint8_t> &png, int width, int height, int *idatChunks = nullptr)
{
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0)
        return "no PNG signature";
    std::vector<std::string> types;
    std::vector<std::uint8_t> idat;
    bool idatEnded = false;
    std::size_t at = 8;
    while (at < png.size()) {
        if (png.size() - at < 12)
            return "a chunk cut short at " + std::to_string(at);
        const std::uint32_t length = big32(png, at);
        if (length > 0x7FFFFFFF || png.size() - at - 12 < length)
            return "a chunk's length beyond the file at " + std::to_string(at);
        const std::string type(reinterpret_cast<const char *>(png.data() + at + 4), 4);
        const uLong crc = crc32(0, png.data() + at + 4, uInt(length + 4));
        if (crc != big32(png, at + 8 + length))
            return "a wrong CRC in " + type + " at " + std::to_string(at);
        if (type == "IDAT") {
            if (idatEnded)
                return "IDAT chunks apart";
            idat.insert(idat.end(), png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length));
        } else if (!types.empty() && types.back() == "IDAT") {
            idatEnded = true;
        }
        if (type == "IHDR") {
            if (!types.empty() || length != 13)
                return "IHDR not first or not 13 bytes";
            const std::uint8_t *h = png.data() + at + 8;
            if (big32(png, at + 8) != std::uint32_t(width) || big32(png, at + 12) != std::uint32_t(height))
                return "IHDR's size is not the bitmap's";
            if (h[8] != 8 || h[9] != 2 || h[10] != 0 || h[11] != 0 || h[12] != 0)
                return "IHDR is not 8-bit RGB, deflate, filter method 0, not interlaced";
        }
        types.push_back(type);
        at += 12 + length;
        if (type == "IEND") {
            if (length != 0)
                return "IEND not empty";
            break;
        }
    }
    if (at != png.size())
        return "bytes after IEND";
    if (types.empty() || types.front() != "IHDR" || types.back() != "IEND")
        return "IHDR not first or IEND not last";
    if (idatChunks)
        *idatChunks = int(std::count(types.begin(), types.end(), "IDAT"));

    const std::size_t rowBytes = std::size_t(width) * 3 + 1;
    std::vector<std::uint8_t> rows(rowBytes * std::size_t(height) + 1);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return "no inflater";
    stream.next_in = idat.data();
    stream.avail_in = uInt(idat.size());
    stream.next_out = rows.data();
    stream.avail_out = uInt(rows.size());
    const int status = inflate(&stream, Z_FINISH);
    const std::size_t inflated = stream.total_out;
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return "the IDAT data is not one whole zlib stream (" + std::to_string(status) + ")";
    if (left != 0)
        return "data after the zlib stream's end";
    if (inflated != rowBytes * std::size_t(height))
        return "the stream holds " + std::to_string(inflated) + " bytes, not " +
               std::to_string(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y)
        if (rows[std::size_t(y) * rowBytes] > 4)
            return "row " + std::to_string(y) + " has filter type " + std::to_string(rows[std::size_t(y) * rowBytes]);
    return {};
}

// Every pixel libpng reads from the file is the bitmap's; libpng warns of nothing.
void expectDecodesTo(const std::vector<std::uint8_t> &png, const TBitmap &bitmap)
{
    EXPECT_EQ(structureFault(png, bitmap.width(), bitmap.height()), "");
    const PngContent content = readPngForTest(png);
    ASSERT_TRUE(content.ok);
    EXPECT_EQ(content.warnings, 0);
    ASSERT_EQ(content.colorType, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(content.bitDepth, 8);
    ASSERT_EQ(content.width, bitmap.width());
    ASSERT_EQ(content.height, bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            ASSERT_EQ(content.pixels[std::size_t(y) * std::size_t(bitmap.width()) + std::size_t(x)], bitmap.pixel(x, y))
                << x << "," << y;
}

// The rows of bitmap as a source hands them over (a copy of the batch, reused): what the
// streaming hide gives the writer.
BmpRowSource copyingSource(const TBitmap &bitmap, std::vector<std::uint8_t> &buffer)
{
    return [&bitmap, &buffer](const int *ys, int count, const std::uint8_t **rows) {
        buffer.assign(std::size_t(count) * bitmap.stride(), 0xA5);
        for (int k = 0; k < count; ++k) {
            std::memcpy(buffer.data() + std::size_t(k) * bitmap.stride(), bitmap.scanLine(ys[k]), bitmap.stride());
            rows[k] = buffer.data() + std::size_t(k) * bitmap.stride();
        }
    };
}

// Every format the model stores, at widths around the row padding and a single pixel:
// the PNG is 8-bit RGB and each pixel is the colour the bitmap reads.
TEST(PngWriter, PixelsAreTheBitmapsColours)
{
    struct Row {
        const char *name;
        TBitmap bitmap;
    };
    TBitmap masked = TBitmap::create(PixelFormat::Custom, 7, 3, {}, ColorMasks{0x000003FF, 0x000FFC00, 0x3FF00000});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            masked.setPixel(x, y, makeColor(x * 40, y * 90, 200 - x * 20));
    // A 32-bit bitmap whose fourth bytes are not zero (as a file may hold them): they
    // carry no alpha and do not make the PNG transparent.
    TBitmap fourth = patternBitmap(PixelFormat::Bit32, 5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            fourth.mutableScanLine(y)[4 * x + 3] = std::uint8_t(x * 50 + y);
    const Row rows[] = {
        {"1-bit", patternBitmap(PixelFormat::Bit1, 9, 3)},
        {"4-bit", patternBitmap(PixelFormat::Bit4, 5, 2)},
        {"8-bit", patternBitmap(PixelFormat::Bit8, 3, 5)},
        {"5-5-5", patternBitmap(PixelFormat::Bit15, 6, 2)},
        {"5-6-5", patternBitmap(PixelFormat::Bit16, 3, 3)},
        {"24-bit", patternBitmap(PixelFormat::Bit24, 1, 1)},
        {"24-bit odd", patternBitmap(PixelFormat::Bit24, 13, 7)},
        {"32-bit", patternBitmap(PixelFormat::Bit32, 300, 2)},
        {"device", patternBitmap(PixelFormat::Device, 4, 9)},
        {"10-10-10 masks", masked},
        {"32-bit, fourth bytes set", fourth},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const PngContent png = readPngForTest(pngOf(row.bitmap));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png.bitDepth, 8);
        ASSERT_EQ(png.width, row.bitmap.width());
        ASSERT_EQ(png.height, row.bitmap.height());
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                ASSERT_EQ(png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)], row.bitmap.pixel(x, y))
                    << x << "," << y;
    }
}

TEST(PngWriter, EmptyBitmapWritesNothing)
{
    EXPECT_TRUE(pngOf(TBitmap()).empty());
}

// A target made as Encrypt Image makes it: its PNG's red bytes are the red bytes of
// its 32-bit bitmap file, and the message compares out of the PNG unchanged.
TEST(PngWriter, TargetRevealsTheSameMessageAsItsBitmapFile)
{
    const TBitmap original = patternBitmap(PixelFormat::Bit24, 61, 23);
    TBitmap target = original;
    target.convertTo32();
    const std::string message = "PNG or BMP, \xE9\x80 the same \x01\xFF bytes";
    NullProgress progress;
    hideMessageBits(message, target, progress);

    MemorySink bmp;
    writeBmp(target, bmp);
    const PngContent png = readPngForTest(pngOf(target));
    ASSERT_TRUE(png.ok);
    const std::size_t offset = get32(bmp.bytes, 10);
    for (int y = 0; y < target.height(); ++y) {
        const std::size_t fileRow = offset + std::size_t(target.height() - 1 - y) * target.stride();
        for (int x = 0; x < target.width(); ++x) {
            const std::uint32_t colour = png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)];
            ASSERT_EQ(redOf(colour), bmp.bytes[fileRow + 4 * std::size_t(x) + 2]) << x << "," << y;
        }
    }

    TBitmap fromPng = TBitmap::create(PixelFormat::Bit32, png.width, png.height);
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            fromPng.setPixel(x, y, png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)]);
    TPicture fromPngPicture;
    fromPngPicture.assign(fromPng);
    TPicture fromBmpPicture;
    fromBmpPicture.assign(readBmp(ByteView(bmp.bytes.data(), bmp.bytes.size())));
    std::string viaPng, viaBmp;
    extractMessageBits(original, fromPngPicture, progress, viaPng, true);
    extractMessageBits(original, fromBmpPicture, progress, viaBmp, true);
    EXPECT_EQ(viaPng, message);
    EXPECT_EQ(viaBmp, message);
}

// Rows handed over by a source (the streaming hide) give the file the bitmap's own rows
// give; the source is asked for each row once, top row first.
TEST(PngWriter, RowSourceGivesTheSameFile)
{
    for (int height : {1, 7, 300}) {
        SCOPED_TRACE(height);
        const TBitmap bitmap = patternBitmap(PixelFormat::Bit32, 1111, height, height);
        std::vector<int> asked;
        std::vector<std::uint8_t> copy;
        const BmpRowSource source = [&](const int *ys, int count, const std::uint8_t **rows) {
            copy.assign(std::size_t(count) * bitmap.stride(), 0);
            for (int k = 0; k < count; ++k) {
                asked.push_back(ys[k]);
                std::memcpy(copy.data() + std::size_t(k) * bitmap.stride(), bitmap.scanLine(ys[k]), bitmap.stride());
                rows[k] = copy.data() + std::size_t(k) * bitmap.stride();
            }
        };
        MemorySink streamed;
        std::vector<std::pair<int, int>> reports;
        writePng(TBitmap::create(PixelFormat::Bit32, 1111, height), streamed,
                 [&](int done, int rows) { reports.emplace_back(done, rows); }, source);
        EXPECT_TRUE(samePngContent(streamed.bytes, pngOf(bitmap)));
        std::vector<int> expected(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            expected[std::size_t(y)] = y;
        EXPECT_EQ(asked, expected);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(height, height));
    }
}

// A sink that takes `limit` bytes, then fails with "Stream write error".
class FailingSink : public ByteSink {
public:
    // Fails the write that would take it past limit bytes; kAtTheLastWrite: the file's
    // last write, the end chunk's check value (a count of bytes from another run could
    // miss it: the deflate bytes may differ by a few, samePngContent).
    static constexpr std::size_t kAtTheLastWrite = SIZE_MAX;
    explicit FailingSink(std::size_t limit) : m_limit(limit) {}
    void write(const void *data, std::size_t size) override
    {
        if (m_limit == kAtTheLastWrite) {
            if (m_endChunk)
                raise(errtext::kStreamWrite);
            m_endChunk = size >= 8 && std::memcmp(static_cast<const std::uint8_t *>(data) + 4, "IEND", 4) == 0;
            return;
        }
        if (size > m_limit)
            raise(errtext::kStreamWrite);
        m_limit -= size;
    }

private:
    std::size_t m_limit;
    bool m_endChunk = false;
};

// A sink that fails part-way: its error reaches the caller, from inside the compressor's
// output as well as from the header.
TEST(PngWriter, SinkFailureReachesTheCaller)
{
    const TBitmap bitmap = patternBitmap(PixelFormat::Bit24, 400, 400);
    const std::size_t whole = pngOf(bitmap).size();
    ASSERT_GT(whole, 1000u);
    for (std::size_t limit : {std::size_t(0), std::size_t(40), whole / 2, FailingSink::kAtTheLastWrite}) {
        SCOPED_TRACE(limit);
        FailingSink sink(limit);
        EXPECT_EQ(errorOf([&] { writePng(bitmap, sink); }), errtext::kStreamWrite);
    }
}

// The differential test of the writer against libpng and zlib reading its files: widths
// of 1, odd and even; one row, one batch, batches of one row (a piece each), heights that
// are and are not a multiple of the batch; one thread and two. Each file decodes to the
// bitmap; the file is the same on one thread and two, with the plain filter loop as with
// its SIMD form (widths below and off its four pixels), and from a row source (the
// streaming hide) as from the bitmap's storage.
TEST(PngWriter, EveryShapeOfBatchesAndPiecesDecodesToTheBitmap)
{
    struct Shape {
        int width, height, rowsPerBatch;
    };
    const Shape shapes[] = {
        {1, 1, 0},   {1, 1, 1},   {1, 2, 1},   {1, 300, 7},  {1, 1000, 0}, {2, 5, 2},     {3, 1, 0},
        {7, 13, 3},  {7, 13, 13}, {7, 13, 14}, {8, 16, 4},   {13, 9, 1},   {257, 33, 5},  {1111, 3, 2},
        {640, 61, 8}, {99, 300, 0}, {5000, 7, 0}, {333, 3, 1},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", batch " +
                     std::to_string(shape.rowsPerBatch));
        const TBitmap bitmap = grainBitmap(shape.width, shape.height, std::uint32_t(shape.width * 31 + shape.height));
        const std::vector<std::uint8_t> one = pngOf(bitmap, {shape.rowsPerBatch, 1});
        expectDecodesTo(one, bitmap);
        EXPECT_TRUE(samePngContent(pngOf(bitmap, {shape.rowsPerBatch, 2}), one)) << "two threads";
        EXPECT_TRUE(samePngContent(pngOf(bitmap, {shape.rowsPerBatch, 1, true}), one)) << "the plain filter loop";

        std::vector<std::uint8_t> buffer;
        for (int threads : {1, 2}) {
            MemorySink streamed;
            writePng(TBitmap::create(PixelFormat::Bit32, shape.width, shape.height), streamed, {},
                     copyingSource(bitmap, buffer), {shape.rowsPerBatch, threads});
            EXPECT_TRUE(samePngContent(streamed.bytes, one)) << "row source, threads " << threads;
        }
    }
}

// A 32-bit bitmap whose every filtered byte but the first pixel's is 255: each colour
// one less than the pixel to its left, so that the sums of the check value are as large
// as rows can make them.
TBitmap descendingBitmap(int width, int height)
{
    TBitmap bitmap = TBitmap::create(PixelFormat::Bit32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.setPixel(x, y, makeColor((y - x) & 0xFF, (2 * y - x) & 0xFF, (3 * y - x) & 0xFF));
    return bitmap;
}

// The filter's SIMD forms (eight pixels at a time with AVX2, which also takes the zlib
// stream's Adler-32 as it goes, four with SSSE3, where the processor has them) give the
// plain loop's rows and check value at every width around their vectors, in pieces of
// one row and of several, so that no wide store past a row's end is left in the file;
// rows of over 8192 pixels reduce the check value's sums within the row, and rows of
// bytes of 255 give the largest sums.
TEST(PngWriter, FilterFormsGiveThePlainLoopsRows)
{
    struct Row {
        std::string name;
        TBitmap bitmap;
    };
    std::vector<Row> rows;
    for (int width : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 33, 1000, 1001})
        rows.push_back({std::to_string(width) + " pixels of grain", grainBitmap(width, 9, std::uint32_t(width))});
    for (int width : {8192, 8199, 8200, 8300, 20000})
        rows.push_back({std::to_string(width) + " pixels of 255", descendingBitmap(width, 3)});
    rows.push_back({"8300 pixels of grain", grainBitmap(8300, 3, 11)});
    for (const Row &row : rows) {
        for (int rowsPerBatch : {2, 9}) {
            SCOPED_TRACE(row.name + ", batch " + std::to_string(rowsPerBatch));
            const std::vector<std::uint8_t> plain = pngOf(row.bitmap, {rowsPerBatch, 1, /*plainFilter=*/true});
            expectDecodesTo(plain, row.bitmap);
            EXPECT_TRUE(samePngContent(pngOf(row.bitmap, {rowsPerBatch, 1}), plain)) << "the widest form";
            EXPECT_TRUE(samePngContent(pngOf(row.bitmap, {rowsPerBatch, 1, false, /*narrowFilter=*/true}), plain))
                << "four pixels at a time";
        }
    }
}

// A picture large enough for the helper thread by default, in many batches: the file is
// the one a single thread writes, a zlib stream of IDAT chunks (two pieces to a batch)
// that decodes to the bitmap; rows of another format are decoded before filtering.
TEST(PngWriter, DefaultSettingsOnAPictureOfManyBatches)
{
    const TBitmap bitmap = grainBitmap(700, 530, 7); // 1.1 MB of rows, 256 rows a batch
    const std::vector<std::uint8_t> png = pngOf(bitmap);
    EXPECT_TRUE(samePngContent(png, pngOf(bitmap, {0, 1})));
    expectDecodesTo(png, bitmap);
    int chunks = 0;
    EXPECT_EQ(structureFault(png, 700, 530, &chunks), "");
    EXPECT_EQ(chunks, 6); // three batches (256, 256 and 18 rows) of two pieces

    TBitmap bit24 = TBitmap::create(PixelFormat::Bit24, 701, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 701; ++x)
            bit24.setPixel(x, y, bitmap.pixel(x % 700, (y * 7) % 530) ^ 0x010203);
    const std::vector<std::uint8_t> fromBit24 = pngOf(bit24);
    EXPECT_TRUE(samePngContent(fromBit24, pngOf(bit24, {0, 1})));
    expectDecodesTo(fromBit24, bit24);
}

// What fails while the helper thread works reaches the caller, and the helper stops: the
// sink at every stage, a row source part-way.
TEST(PngWriter, FailuresWithTheHelperThread)
{
    const TBitmap bitmap = grainBitmap(301, 120, 3);
    const std::size_t whole = pngOf(bitmap, {8, 2}).size();
    ASSERT_GT(whole, 4000u);
    for (std::size_t limit :
         {std::size_t(0), std::size_t(40), whole / 3, whole / 2, whole - 200, FailingSink::kAtTheLastWrite}) {
        SCOPED_TRACE(limit);
        FailingSink sink(limit);
        EXPECT_EQ(errorOf([&] { writePng(bitmap, sink, {}, {}, {8, 2}); }), errtext::kStreamWrite);
    }

    std::vector<std::uint8_t> buffer;
    const BmpRowSource rows = copyingSource(bitmap, buffer);
    int batches = 0;
    const BmpRowSource failing = [&](const int *ys, int count, const std::uint8_t **out) {
        if (++batches == 4)
            raise(errtext::kStreamRead);
        rows(ys, count, out);
    };
    MemorySink sink;
    EXPECT_EQ(errorOf([&] { writePng(TBitmap::create(PixelFormat::Bit32, 301, 120), sink, {}, failing, {8, 2}); }),
              errtext::kStreamRead);
}

// Other readers take the file: pngcheck finds nothing wrong, and PIL reads the bitmap's
// colours. Each is skipped where it is not installed.
TEST(PngWriter, OtherReadersTakeTheFile)
{
    const TBitmap bitmap = grainBitmap(1001, 77, 5);
    TempDir dir;
    writeFile(dir.file("grain.png"), pngOf(bitmap, {16, 2}));
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const ColorValue c = bitmap.pixel(x, y);
            rgb.insert(rgb.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        }
    }
    const auto run = [](const std::string &command) {
        const int status = std::system(command.c_str());
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    bool ran = false;
    if (run("command -v pngcheck >/dev/null 2>&1") == 0) {
        EXPECT_EQ(run("pngcheck -q '" + dir.file("grain.png") + "'"), 0);
        ran = true;
    }
    if (run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
        const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                   "assert im.mode == 'RGB', im.mode\nopen(sys.argv[2], 'wb').write(im.tobytes())\n";
        writeFile(dir.file("read.py"), std::vector<std::uint8_t>(script.begin(), script.end()));
        ASSERT_EQ(run("/usr/bin/python3 '" + dir.file("read.py") + "' '" + dir.file("grain.png") + "' '" +
                      dir.file("grain.rgb") + "'"),
                  0);
        EXPECT_TRUE(readFile(dir.file("grain.rgb")) == rgb) << "PIL reads other colours";
        ran = true;
    }
    if (!ran)
        GTEST_SKIP() << "neither pngcheck nor Python's PIL is installed";
}

// The comparison the tests above make between files of the writer: the same chunks and
// rows pass whatever deflate bytes carry them; a changed row, a wrong check value or a
// chunk more do not.
TEST(PngWriter, FilesAreComparedByTheirChunksAndRows)
{
    const std::vector<std::uint8_t> file = pngOf(grainBitmap(37, 1, 5)); // one row: one IDAT
    auto be32 = [](const std::uint8_t *p) {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    auto put32 = [](std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
    };
    const std::size_t idat = 33; // after the signature and IHDR
    ASSERT_EQ(std::string(file.begin() + idat + 4, file.begin() + idat + 8), "IDAT");
    const std::size_t length = be32(file.data() + idat);
    std::vector<std::uint8_t> rows(std::size_t(37) * 3 + 1);
    uLongf rowsSize = uLongf(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, file.data() + idat + 8, uLong(length)), Z_OK);
    // The file with its IDAT holding these rows deflated by zlib at its best level.
    auto withRows = [&](const std::vector<std::uint8_t> &filtered) {
        uLongf size = compressBound(uLong(filtered.size()));
        std::vector<std::uint8_t> stream(size);
        EXPECT_EQ(compress2(stream.data(), &size, filtered.data(), uLong(filtered.size()), 9), Z_OK);
        std::vector<std::uint8_t> b(file.begin(), file.begin() + std::ptrdiff_t(idat));
        b.resize(idat + 8 + size + 4);
        put32(b, idat, std::uint32_t(size));
        std::memcpy(b.data() + idat + 4, "IDAT", 4);
        std::memcpy(b.data() + idat + 8, stream.data(), size);
        put32(b, idat + 8 + size, std::uint32_t(crc32(0, b.data() + idat + 4, uInt(4 + size))));
        b.insert(b.end(), file.end() - 12, file.end());
        return b;
    };
    const std::vector<std::uint8_t> recompressed = withRows(rows);
    ASSERT_NE(recompressed, file);
    EXPECT_TRUE(samePngContent(recompressed, file));
    rows[5] ^= 1;
    EXPECT_FALSE(samePngContent(withRows(rows), file)) << "a row";

    std::vector<std::uint8_t> wrongCheck = file;
    wrongCheck[idat + 8 + length] ^= 0x40;
    EXPECT_FALSE(samePngContent(wrongCheck, file)) << "a check value";
    std::vector<std::uint8_t> extra = file;
    const std::uint8_t text[] = {0, 0, 0, 1, 't', 'E', 'X', 't', 'a', 0, 0, 0, 0};
    extra.insert(extra.end() - 12, std::begin(text), std::end(text));
    put32(extra, extra.size() - 16, std::uint32_t(crc32(0, extra.data() + extra.size() - 21, 5)));
    EXPECT_FALSE(samePngContent(extra, file)) << "a chunk more";
    EXPECT_FALSE(samePngContent(std::vector<std::uint8_t>(file.begin(), file.end() - 5), file)) << "cut short";
}

TEST(PngWriter, NamesPngFile)
{
    const std::pair<const char *, bool> rows[] = {
        {"a.png", true}, {"dir.bmp/A.PNG", true}, {".png", true}, {"a.png.bmp", false},
        {"apng", false}, {"a.pn", false}, {"", false}, {"-", false},
    };
    for (const auto &[name, png] : rows)
        EXPECT_EQ(namesPngFile(name), png) << name;
}

} // namespace
} // namespace tamvid::test
