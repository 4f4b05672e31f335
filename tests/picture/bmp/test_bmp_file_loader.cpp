// The file loader (rows read straight from the file into the storage, or converted to
// 32 bits while they are read) against the reference it must equal: readBmp over the
// file's bytes, followed by convertTo32. Every pixel format, every row order, short and
// damaged files, headers beyond the first bytes read, run-length files, pictures larger
// than one read, and the BMP Suite.

#include "BmpBytes.h"
#include "base/FileIO.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using namespace tamvid;
using namespace tamvid::test;

namespace {

struct Outcome {
    std::optional<TBitmap> bitmap;
    std::string error;
};

Outcome attempt(const std::function<TBitmap()> &load)
{
    Outcome o;
    try {
        o.bitmap = load();
    } catch (const PictureError &e) {
        o.error = e.what();
    }
    return o;
}

Bytes savedBytes(const TBitmap &bmp)
{
    MemorySink sink;
    writeBmp(bmp, sink);
    return sink.bytes;
}

// Everything a caller can see of a bitmap: its fields, every pixel read, and the file
// Save Image would write from it.
void expectSameBitmap(const TBitmap &got, const TBitmap &want)
{
    ASSERT_EQ(got.width(), want.width());
    ASSERT_EQ(got.height(), want.height());
    EXPECT_EQ(got.empty(), want.empty());
    EXPECT_EQ(got.pixelFormat(), want.pixelFormat());
    EXPECT_EQ(got.bitsPerPixel(), want.bitsPerPixel());
    EXPECT_EQ(got.palette(), want.palette());
    EXPECT_EQ(got.masks(), want.masks());
    const BitmapFileValues &g = got.fileValues(), &w = want.fileValues();
    EXPECT_EQ(g.os2Core, w.os2Core);
    EXPECT_EQ(g.topDown, w.topDown);
    EXPECT_EQ(g.xPelsPerMeter, w.xPelsPerMeter);
    EXPECT_EQ(g.yPelsPerMeter, w.yPelsPerMeter);
    ASSERT_EQ(g.unchanged.has_value(), w.unchanged.has_value());
    if (g.unchanged) {
        EXPECT_EQ(g.unchanged->imageSize, w.unchanged->imageSize);
        EXPECT_EQ(g.unchanged->colorsUsed, w.unchanged->colorsUsed);
        EXPECT_EQ(g.unchanged->colorsImportant, w.unchanged->colorsImportant);
    }
    EXPECT_EQ(got.rleFileBytes() != nullptr, want.rleFileBytes() != nullptr);
    if (!got.empty()) {
        std::vector<std::uint32_t> row(std::size_t(got.width()));
        int wrong = 0;
        for (int y = 0; y < got.height() && wrong < 5; ++y) {
            got.readRowBgrx(y, row.data());
            for (int x = 0; x < got.width(); ++x) {
                if (got.pixel(x, y) != want.pixel(x, y) || bgrxFromColor(want.pixel(x, y)) != row[std::size_t(x)]) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                    if (++wrong == 5)
                        break;
                }
            }
        }
    }
    EXPECT_EQ(savedBytes(got), savedBytes(want));
}

// Both modes of the loader equal the reference for the file at path.
void expectLoaderMatches(const std::string &path)
{
    const Bytes bytes = readFile(path);
    const Outcome stored = attempt([&] { return loadBmpFile(path, BmpLoad::AsStored); });
    const Outcome storedRef = attempt([&] { return readBmp(bytes); });
    EXPECT_EQ(stored.error, storedRef.error);
    if (stored.bitmap && storedRef.bitmap) {
        SCOPED_TRACE("as stored");
        expectSameBitmap(*stored.bitmap, *storedRef.bitmap);
    }

    int rowsReported = -1;
    const Outcome converted = attempt([&] {
        return loadBmpFile(path, BmpLoad::Converted32, [&](int done, int rows) {
            EXPECT_GT(done, rowsReported) << "progress goes forward";
            EXPECT_LE(done, rows);
            rowsReported = done;
        });
    });
    const Outcome convertedRef = attempt([&] {
        TBitmap bmp = readBmp(bytes);
        bmp.convertTo32();
        return bmp;
    });
    EXPECT_EQ(converted.error, convertedRef.error);
    if (converted.bitmap && convertedRef.bitmap) {
        SCOPED_TRACE("converted");
        expectSameBitmap(*converted.bitmap, *convertedRef.bitmap);
    }
    if (!convertedRef.bitmap)
        return;

    // A few rows at a time, as hide writes a target: the converted bitmap's file, byte
    // for byte, from the row reader's shape and rows.
    std::unique_ptr<BmpRowReader> reader;
    const Outcome opened = attempt([&] {
        reader = BmpRowReader::open(path);
        return TBitmap();
    });
    EXPECT_EQ(opened.error, "");
    if (reader) {
        SCOPED_TRACE("row by row");
        std::vector<std::uint8_t> rows;
        MemorySink streamed, whole;
        writeBmp(reader->shape(), streamed, {}, [&](const int *ys, int count, const std::uint8_t **pointers) {
            rows.resize(std::size_t(count) * reader->shape().stride());
            reader->readRows(ys, count, rows.data());
            for (int k = 0; k < count; ++k)
                pointers[k] = rows.data() + std::size_t(k) * reader->shape().stride();
        });
        writeBmp(*convertedRef.bitmap, whole);
        EXPECT_EQ(streamed.bytes, whole.bytes);
    }

    // The top rows alone, as reveal reads them first: the picture's first rows, for
    // every kind of file (run-length data included).
    if (storedRef.bitmap && !storedRef.bitmap->empty()) {
        SCOPED_TRACE("top rows");
        const int wanted = storedRef.bitmap->height() / 2 + 1;
        const Outcome top = attempt([&] { return BmpFile(path).readTopRows(wanted, BmpLoad::AsStored); });
        ASSERT_TRUE(top.bitmap) << top.error;
        ASSERT_EQ(top.bitmap->height(), std::min(wanted, storedRef.bitmap->height()));
        ASSERT_EQ(top.bitmap->width(), storedRef.bitmap->width());
        EXPECT_EQ(top.bitmap->pixelFormat(), storedRef.bitmap->pixelFormat());
        for (int y = 0; y < top.bitmap->height(); ++y)
            for (int x = 0; x < top.bitmap->width(); ++x)
                ASSERT_EQ(top.bitmap->pixel(x, y), storedRef.bitmap->pixel(x, y)) << x << "," << y;
    }
}

Bytes pixelBytes(std::size_t count, std::uint32_t seed)
{
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = std::uint8_t(seed >> 24);
    }
    return b;
}

Bytes greyTable(int entries)
{
    Bytes t;
    for (int i = 0; i < entries; ++i) {
        const auto v = std::uint8_t(i * 255 / std::max(entries - 1, 1));
        t.insert(t.end(), {v, std::uint8_t(255 - v), std::uint8_t(i * 7), 0});
    }
    return t;
}

Bytes masks(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    Bytes m;
    put32(m, r);
    put32(m, g);
    put32(m, b);
    return m;
}

std::size_t strideOf(int width, int bits)
{
    return ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4;
}

struct Case {
    const char *name;
    std::function<Bytes()> make;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

Bytes plain(int width, int height, int bits, const Bytes &between = {}, std::uint32_t compression = 0)
{
    Info info;
    info.width = width;
    info.height = height;
    info.bits = std::uint16_t(bits);
    info.compression = compression;
    info.xPelsPerMeter = 3780;
    info.yPelsPerMeter = 2835;
    info.imageSize = std::uint32_t(strideOf(width, bits) * std::size_t(std::abs(height)));
    return makeBmp(info, between, pixelBytes(strideOf(width, bits) * std::size_t(std::abs(height)), 7u * width + bits));
}

Bytes os2Core(int width, int height, int bits)
{
    Bytes b{'B', 'M'};
    const int entries = bits <= 8 ? 1 << bits : 0;
    const std::size_t offset = 14 + 12 + 3 * std::size_t(entries);
    const std::size_t data = strideOf(width, bits) * std::size_t(height);
    put32(b, std::uint32_t(offset + data));
    put32(b, 0);
    put32(b, std::uint32_t(offset));
    put32(b, 12);
    put16(b, std::uint32_t(width));
    put16(b, std::uint32_t(height));
    put16(b, 1);
    put16(b, std::uint32_t(bits));
    for (int i = 0; i < entries; ++i)
        b.insert(b.end(), {std::uint8_t(i), std::uint8_t(3 * i), std::uint8_t(255 - i)});
    append(b, pixelBytes(data, 99));
    return b;
}

const Case kCases[] = {
    {"1-bit", [] { return plain(37, 9, 1, greyTable(2)); }},
    {"4-bit", [] { return plain(13, 7, 4, greyTable(16)); }},
    {"8-bit, short table", [] {
         Info info;
         info.width = 21;
         info.height = 5;
         info.bits = 8;
         info.colorsUsed = 40;
         return makeBmp(info, greyTable(40), pixelBytes(strideOf(21, 8) * 5, 3));
     }},
    {"16-bit 5-5-5", [] { return plain(11, 6, 16); }},
    {"16-bit 5-6-5 masks", [] { return plain(11, 6, 16, masks(0xF800, 0x07E0, 0x001F), 3); }},
    {"16-bit odd masks", [] { return plain(9, 4, 16, masks(0x0F00, 0x00F0, 0x000F), 3); }},
    {"24-bit bottom-up", [] { return plain(31, 17, 24); }},
    {"24-bit top-down", [] { return plain(31, -17, 24); }},
    {"24-bit with palette", [] { return plain(6, 3, 24, greyTable(5)); }},
    {"32-bit", [] { return plain(19, 8, 32); }},
    {"32-bit top-down", [] { return plain(19, -8, 32); }},
    {"32-bit masks", [] { return plain(7, 5, 32, masks(0x3FF00000, 0x000FFC00, 0x000003FF), 3); }},
    {"OS/2 core 8-bit", [] { return os2Core(10, 6, 8); }},
    {"OS/2 core 24-bit", [] { return os2Core(10, 6, 24); }},
    {"ends inside a row", [] {
         Bytes b = plain(29, 12, 24);
         b.resize(b.size() - strideOf(29, 24) * 5 - 17);
         return b;
     }},
    {"ends inside a top-down row", [] {
         Bytes b = plain(29, -12, 8, greyTable(256));
         b.resize(b.size() - strideOf(29, 8) * 3 - 5);
         return b;
     }},
    {"no pixel data", [] {
         Bytes b = plain(20, 20, 4, greyTable(16));
         b.resize(14 + 40 + 64);
         return b;
     }},
    {"pixel offset beyond the file", [] {
         Info info;
         info.width = 4;
         info.height = 4;
         return makeBmp(info, {}, pixelBytes(64, 5), 100000);
     }},
    {"pixel offset far into the file", [] {
         Info info;
         info.width = 4;
         info.height = 4;
         Bytes gap(70000, 0xAB);
         return makeBmp(info, gap, pixelBytes(64, 5), 14 + 40 + 70000);
     }},
    {"header longer than the first bytes read", [] {
         Info info;
         info.width = 5;
         info.height = 3;
         info.bits = 8;
         info.headerSize = 80000;
         return makeBmp(info, greyTable(256), pixelBytes(strideOf(5, 8) * 3, 8));
     }},
    {"header longer than the file", [] {
         Info info;
         info.headerSize = 80000;
         Bytes b = makeBmp(info, {}, {});
         b.resize(70000);
         return b;
     }},
    {"table cut off", [] {
         Bytes b = plain(4, 4, 8, greyTable(256));
         b.resize(14 + 40 + 100);
         return b;
     }},
    {"not a bitmap", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }},
    {"file header only", [] { return Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}; }},
    {"empty file", [] { return Bytes{}; }},
    {"zero width", [] { return plain(0, 5, 24); }},
    {"run-length 8-bit", [] {
         Info info;
         info.width = 8;
         info.height = 2;
         info.bits = 8;
         info.compression = 1;
         return makeBmp(info, greyTable(256), {4, 1, 4, 2, 0, 0, 8, 9, 0, 1});
     }},
    // More rows than one gathered read, and more bytes than one converted read.
    {"large 24-bit", [] { return plain(700, 1500, 24); }},
    {"large 8-bit top-down", [] { return plain(1203, -1100, 8, greyTable(256)); }},
};

class BmpFileLoader : public ::testing::TestWithParam<Case> {};

// Verify both modes of the loader give exactly what the whole-file reader (and its
// conversion) gives, errors included.
TEST_P(BmpFileLoader, EqualsTheWholeFileReader)
{
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    writeFile(path, GetParam().make());
    expectLoaderMatches(path);
}

INSTANTIATE_TEST_SUITE_P(Files, BmpFileLoader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Verify the row reader read as the other row readers are (PictureRows: top row first,
// in batches of any size, whatever order the file keeps) gives the converted picture:
// a bitmap file made from its size, palette and file values and those rows, asked for
// top row first, is byte for byte the one Save Image writes of the converted bitmap;
// and the bits it reports are those loading gives before the conversion.
TEST_P(BmpFileLoader, RowsTopRowFirstMakeTheConvertedPicture)
{
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    writeFile(path, GetParam().make());
    std::unique_ptr<BmpRowReader> reader;
    try {
        reader = BmpRowReader::open(path);
    } catch (const PictureError &) {
        return; // the loader's errors are compared above
    }
    if (!reader)
        return; // run-length data and empty files are read whole
    const TBitmap stored = readBmp(readFile(path));
    TBitmap converted = stored;
    converted.convertTo32();
    PictureRows &rows = *reader;
    ASSERT_EQ(rows.width(), converted.width());
    ASSERT_EQ(rows.height(), converted.height());
    EXPECT_EQ(rows.openedBitsPerPixel(), stored.bitsPerPixel());

    // Batches of 1, 2, 3, ... rows: every batch boundary lands somewhere else.
    std::vector<std::uint8_t> pixels(std::size_t(rows.width()) * 4 * std::size_t(rows.height()));
    const std::size_t rowBytes = std::size_t(rows.width()) * 4;
    for (int y = 0, batch = 1; y < rows.height(); y += batch, ++batch) {
        batch = std::min(batch, rows.height() - y);
        rows.readRows(batch, pixels.data() + std::size_t(y) * rowBytes);
    }
    TBitmap shape = TBitmap::create(PixelFormat::Bit32, rows.width(), rows.height(), rows.palette());
    shape.setFileValues(rows.fileValues());
    MemorySink made;
    writeBmpTopFirst(shape, made, {}, [&](const int *ys, int count, const std::uint8_t **pointers) {
        for (int k = 0; k < count; ++k)
            pointers[k] = pixels.data() + std::size_t(ys[k]) * rowBytes;
    });
    EXPECT_EQ(made.bytes, savedBytes(converted));
}

// Verify the loader's errors for files it cannot open are the whole-file reader's.
TEST(BmpFileLoaderErrors, MissingFileAndFolder)
{
    TempDir dir;
    for (const std::string &path : {dir.file("missing.bmp"), dir.path()}) {
        SCOPED_TRACE(path);
        for (BmpLoad mode : {BmpLoad::AsStored, BmpLoad::Converted32}) {
            const Outcome o = attempt([&] { return loadBmpFile(path, mode); });
            EXPECT_EQ(o.error, formatError(errtext::kCannotOpenFile, path));
        }
    }
}

// Verify every file of the BMP Suite loads through the file loader as through readBmp.
TEST(BmpFileLoaderSuite, EveryFile)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kBmpSuite);
    int files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(sharedDir() + "/corpus/bmpsuite")) {
        if (entry.path().extension() != ".bmp")
            continue;
        SCOPED_TRACE(entry.path().string());
        expectLoaderMatches(entry.path().string());
        ++files;
    }
    EXPECT_GT(files, 80);
}

// Verify a picture saved through the file writer (rows gathered straight from the
// storage) has the bytes the in-memory writer gives, for both row orders.
TEST(BmpFileWriter, GatheredRowsEqualTheInMemoryBytes)
{
    TempDir dir;
    for (int height : {1500, -1500}) {
        SCOPED_TRACE(height);
        const std::string source = dir.file("source.bmp");
        writeFile(source, plain(1100, height, 32));
        TBitmap bmp = readBmp(readFile(source));
        bmp.setPixel(5, 5, 0x123456); // a changed bitmap writes its own header values
        TPicture picture;
        picture.assign(bmp);
        const std::string saved = dir.file("saved.bmp");
        picture.saveToFile(saved);
        EXPECT_EQ(readFile(saved), savedBytes(bmp));
    }
}

} // namespace
