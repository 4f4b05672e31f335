// An input costs what it holds: the pixel ceiling counts only the bytes that carry a
// picture (padding, comments and metadata buy nothing), HEIC and AVIF item counts are
// bounded before libheif parses them, libpng allocates nothing for chunks the program
// does not read, and a pipe is read no further than its picture can need.
#include "FormatFixtures.h"
#include "TestSupport.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Limits.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/layout/PictureBytes.h"
#include "picture/layout/StreamBounds.h"
#include "picture/open/SizeProbe.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureFormats.h"
#include "picture/model/TBitmap.h"
#include "picture/png/PngRows.h"
#include "picture/open/TPicture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace tamvid;
using namespace tamvid::fixtures;
using tamvid::test::TempDir;
using tamvid::test::errorOf;

namespace {

constexpr std::size_t kPadding = std::size_t(1) << 20; // a megabyte of zeros

void putBe32(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

void appendBe32(Bytes &b, std::uint32_t v)
{
    b.resize(b.size() + 4);
    putBe32(b, b.size() - 4, v);
}

void appendText(Bytes &b, const char *text)
{
    b.insert(b.end(), text, text + std::strlen(text));
}

Bytes pngChunk(const char *type, const Bytes &data)
{
    Bytes c;
    appendBe32(c, std::uint32_t(data.size()));
    appendText(c, type);
    c.insert(c.end(), data.begin(), data.end());
    appendBe32(c, std::uint32_t(crc32(crc32(0, reinterpret_cast<const Bytef *>(type), 4), data.data(), uInt(data.size()))));
    return c;
}

// A PNG whose header says width x height, a private chunk of `padding` zeros before
// its end.
Bytes paddedPng(std::uint32_t width, std::uint32_t height, std::size_t padding)
{
    Bytes b = png(16, 16, 2, 8, false, colourful);
    putBe32(b, 16, width);
    putBe32(b, 20, height);
    putBe32(b, 29, std::uint32_t(crc32(0, b.data() + 12, 17)));
    const Bytes chunk = pngChunk("prVt", Bytes(padding, 0));
    b.insert(b.end() - 12, chunk.begin(), chunk.end());
    return b;
}

Rgba fewColours(int x, int y)
{
    return (x + y) % 3 == 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
}

// A GIF whose screen is width x height, a comment of `padding` zeros before its frame.
Bytes paddedGif(int width, int height, std::size_t padding)
{
    Bytes b = gif(16, 16, fewColours, false);
    b[6] = std::uint8_t(width);
    b[7] = std::uint8_t(width >> 8);
    b[8] = std::uint8_t(height);
    b[9] = std::uint8_t(height >> 8);
    const std::size_t table = (b[10] & 0x80) ? 3 * (std::size_t(2) << (b[10] & 7)) : 0;
    Bytes comment{0x21, 0xFE};
    for (std::size_t left = padding; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 255);
        comment.push_back(std::uint8_t(n));
        comment.insert(comment.end(), n, 0);
        left -= n;
    }
    comment.push_back(0);
    b.insert(b.begin() + std::ptrdiff_t(13 + table), comment.begin(), comment.end());
    return b;
}

// A lossless WebP claiming 16384 x 16384, a JUNK chunk of `padding` zeros after its picture.
Bytes paddedWebp(std::size_t padding)
{
    Bytes b = webpLossless(16, 16, colourful);
    b[21] = b[22] = b[23] = 0xFF;
    b[24] = (b[24] & 0xF0) | 0x0F;
    appendText(b, "JUNK");
    b.push_back(std::uint8_t(padding));
    b.push_back(std::uint8_t(padding >> 8));
    b.push_back(std::uint8_t(padding >> 16));
    b.push_back(std::uint8_t(padding >> 24));
    b.insert(b.end(), padding, 0);
    test::set32(b, 4, std::uint32_t(b.size() - 8));
    return b;
}

// An ISO media file's box.
Bytes box(const char *type, const Bytes &content)
{
    Bytes b;
    appendBe32(b, std::uint32_t(8 + content.size()));
    appendText(b, type);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes be16(std::uint32_t v)
{
    return Bytes{std::uint8_t(v >> 8), std::uint8_t(v)};
}

Bytes be32(std::uint32_t v)
{
    Bytes b;
    appendBe32(b, v);
    return b;
}

// A HEIC file whose primary item is a grid of rows x columns tiles, every tile the one
// coded item 2 of tileBytes bytes (no real HEVC: what matters is what parsing costs).
Bytes heicGrid(int rows, int columns, std::size_t tileBytes)
{
    const Bytes ftyp = box("ftyp", Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const Bytes hdlr = box("hdlr", be32(0) + be32(0) + Bytes{'p', 'i', 'c', 't'} + be32(0) + be32(0) + be32(0) + Bytes{0});
    const Bytes pitm = box("pitm", be32(0) + be16(1));
    auto infe = [](std::uint32_t id, const char *type) {
        Bytes c = Bytes{2, 0, 0, 0} + be16(id) + be16(0);
        appendText(c, type);
        c.push_back(0);
        return box("infe", c);
    };
    const Bytes iinf = box("iinf", be32(0) + be16(2) + infe(1, "grid") + infe(2, "hvc1"));
    Bytes dimg = be16(1) + be16(std::uint32_t(rows * columns));
    for (int i = 0; i < rows * columns; ++i)
        dimg = dimg + be16(2);
    const Bytes iref = box("iref", be32(0) + box("dimg", dimg));
    const Bytes gridData = Bytes{0, 0, std::uint8_t(rows - 1), std::uint8_t(columns - 1)} + be16(std::uint32_t(columns * 64))
        + be16(std::uint32_t(rows * 64));
    // iloc version 0, offsets and lengths of 4 bytes; the offsets are mended below.
    auto iloc = [&](std::uint32_t gridAt, std::uint32_t tileAt) {
        return box("iloc", be32(0) + Bytes{0x44, 0x00} + be16(2) + be16(1) + be16(0) + be16(1) + be32(gridAt)
                               + be32(std::uint32_t(gridData.size())) + be16(2) + be16(0) + be16(1) + be32(tileAt)
                               + be32(std::uint32_t(tileBytes)));
    };
    auto file = [&](std::uint32_t gridAt, std::uint32_t tileAt) {
        const Bytes meta = box("meta", be32(0) + hdlr + pitm + iinf + iref + iloc(gridAt, tileAt));
        return ftyp + meta + box("mdat", gridData + Bytes(tileBytes, 0x5A));
    };
    const Bytes draft = file(0, 0);
    const auto mdatData = std::uint32_t(draft.size() - gridData.size() - tileBytes);
    return file(mdatData, mdatData + std::uint32_t(gridData.size()));
}

// The offset of the first `type` box's content (after its size and type).
std::size_t findBox(const Bytes &b, const char *type)
{
    for (std::size_t i = 4; i + 4 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, type, 4) == 0)
            return i + 4;
    }
    return 0;
}

Bytes sized(std::size_t n)
{
    return Bytes(n, 0);
}

TEST(PictureBytes, PaddedFilesOfEveryFormatAreRefusedBeforeDecoding)
{
    const std::string outOfResources = errtext::kOutOfResources;
    struct Row { const char *name; RasterFormat format; Bytes bytes; std::string error; };
    std::vector<Row> rows = {
        {"PNG of 32000 x 32000 padded with a private chunk", RasterFormat::Png, paddedPng(32000, 32000, kPadding), outOfResources},
        {"GIF of a 32000 x 32000 screen padded with a comment", RasterFormat::Gif, paddedGif(32000, 32000, kPadding), outOfResources},
        {"WebP of 16384 x 16384 padded with a JUNK chunk", RasterFormat::Webp, paddedWebp(kPadding), outOfResources},
        {"TIFF of 32000 x 32000 padded after its strip", RasterFormat::Tiff, tiffClaiming(32000, 32000) + sized(kPadding), outOfResources},
    };
    Bytes av = avif(64, 64, colourful, false);
    if (!av.empty()) {
        // The declared size 16384 x 16384 over a 64 x 64 coded picture, and a free box.
        const std::size_t ispe = findBox(av, "ispe");
        ASSERT_NE(ispe, 0u);
        putBe32(av, ispe + 4, 16384);
        putBe32(av, ispe + 8, 16384);
        // Refused as a picture of another size than its coded one, before any decoding.
        rows.push_back({"AVIF whose ispe says 16384 x 16384, padded", RasterFormat::Avif, av + box("free", sized(kPadding)),
                        errtext::kBitmapNotValid});
    }
    TempDir dir;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(errorOf([&] { decodeRaster(r.format, ByteView(r.bytes.data(), r.bytes.size())); }), r.error);
        const std::string file = dir.file("padded");
        test::writeFile(file, r.bytes);
        EXPECT_EQ(errorOf([&] { probeOriginalSize(OpenRoute::ByContent, file); }), r.error);
    }
}

// A grey 8-bit TIFF (little-endian) of one directory after its data: `strips` strip
// entries, each at offset 8 and of byteCount bytes, over `data` and then `padding` zeros.
Bytes greyTiff(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip, std::uint32_t strips,
               std::uint32_t byteCount, const Bytes &data, std::size_t padding, std::uint16_t compression = 1)
{
    Bytes b{'I', 'I', 42, 0};
    const std::uint32_t ifd = std::uint32_t(8 + data.size() + padding + 1) & ~1u;
    test::put32(b, ifd);
    b.insert(b.end(), data.begin(), data.end());
    b.resize(ifd, 0);
    const std::uint32_t arrays = ifd + 2 + 9 * 12 + 4;
    test::put16(b, 9);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        test::put16(b, tag);
        test::put16(b, type);
        test::put32(b, count);
        test::put32(b, value);
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, compression);
    entry(262, 3, 1, 1);
    entry(273, 4, strips, strips == 1 ? 8 : arrays);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, strips, strips == 1 ? byteCount : arrays + 4 * strips);
    test::put32(b, 0);
    if (strips > 1) {
        for (std::uint32_t i = 0; i < strips; ++i)
            test::put32(b, 8);
        for (std::uint32_t i = 0; i < strips; ++i)
            test::put32(b, byteCount);
    }
    return b;
}

// Verify the size probe of a TIFF file gives the size decoding gives, and decoding's
// error where decoding refuses the file: beyond the free allowance only its strips pay
// for its pixels, and padding inside a strip's declared range (or inside the one strip
// libtiff sizes from the file's length) decodes to nothing.
TEST(PictureBytes, ATiffIsGivenASizeOnlyWhereItDecodes)
{
    const std::uint32_t side = 8200; // just beyond the free allowance
    const std::uint32_t mib = 1u << 20;
    const Bytes deflated = [] {
        Bytes rows(100, 7);
        uLongf size = compressBound(uLong(rows.size()));
        Bytes out(size);
        compress(out.data(), &size, rows.data(), uLong(rows.size()));
        out.resize(size);
        return out;
    }();
    struct Row { const char *name; Bytes bytes; bool decodes; };
    const Row rows[] = {
        {"one strip entry of a megabyte for rows of one row each", greyTiff(side, side, 1, 1, mib, Bytes{7}, mib), false},
        {"one uncompressed strip of a megabyte of padding", greyTiff(side, side, side, 1, mib, Bytes{7}, mib), false},
        {"one deflated strip of a hundred pixels, padded", greyTiff(side, side, side, 1, mib, deflated, mib, 8), false},
        {"one uncompressed strip reaching past the file's end", greyTiff(side, side, side, 1, side * side, Bytes{7}, mib),
         false},
        // Each strip's row read from the same bytes: a picture of one row repeated.
        {"strips of a row each, all the same megabyte", greyTiff(side, side, 1, side, mib, Bytes{7}, mib), true},
        {"a small picture, whole", greyTiff(100, 100, 100, 1, 10000, Bytes(10000, 9), 0), true},
        // The rows of the large picture are all there (zeros after the first pixel).
        {"every row of the picture present", greyTiff(side, side, side, 1, side * side, Bytes{7}, side * side - 1), true},
    };
    TempDir dir;
    auto outcome = [](const std::function<ProbedSize()> &f) {
        try {
            const ProbedSize size = f();
            return std::to_string(size.width) + " x " + std::to_string(size.height);
        } catch (const PictureError &e) {
            return std::string(e.what()) + ": " + e.detail();
        }
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = dir.file("picture.tif");
        test::writeFile(file, r.bytes);
        const FileBytes bytes = readWholeFile(file);
        const std::string decoded = outcome([&] {
            const TBitmap bitmap = decodeRaster(RasterFormat::Tiff, bytes.view());
            return ProbedSize{bitmap.width(), bitmap.height()};
        });
        EXPECT_EQ(decoded.find(" x ") != std::string::npos, r.decodes) << decoded;
        EXPECT_EQ(outcome([&] { return probeRasterFile(RasterFormat::Tiff, file); }), decoded);
    }
}

TEST(PictureBytes, EachFormatCountsItsPictureDataAndNotItsPadding)
{
    struct Row { const char *name; RasterFormat format; Bytes plain; Bytes padded; };
    const Bytes pngPlain = png(16, 16, 2, 8, false, colourful);
    const Bytes gifPlain = gif(16, 16, fewColours, false);
    const Bytes webpPlain = webpLossless(16, 16, colourful);
    const std::vector<Row> rows = {
        {"PNG", RasterFormat::Png, pngPlain, [&] { Bytes b = pngPlain; const Bytes c = pngChunk("tEXt", sized(5000)); b.insert(b.end() - 12, c.begin(), c.end()); return b; }()},
        {"GIF", RasterFormat::Gif, gifPlain, paddedGif(16, 16, 5000)},
        {"WebP", RasterFormat::Webp, webpPlain, [&] { Bytes b = webpPlain; appendText(b, "JUNK"); b.insert(b.end(), {0x88, 0x13, 0, 0}); b.insert(b.end(), 5000, 0); test::set32(b, 4, std::uint32_t(b.size() - 8)); return b; }()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::uint64_t plain = picturebytes::ofRaster(r.format, ByteView(r.plain.data(), r.plain.size()));
        EXPECT_GT(plain, 0u);
        EXPECT_LT(plain, r.plain.size());
        EXPECT_EQ(picturebytes::ofRaster(r.format, ByteView(r.padded.data(), r.padded.size())), plain);
    }
    // PNG: exactly the IDAT payloads, however the rows are split into chunks.
    const Bytes split = paddedPng(16, 16, 0);
    EXPECT_EQ(picturebytes::png(ByteView(split.data(), split.size())), picturebytes::png(ByteView(pngPlain.data(), pngPlain.size())));
    // Inflated sizes: a filter byte a row, interlaced pictures row by row of each pass.
    EXPECT_EQ(picturebytes::pngInflatedBytes(20000, 20000, 1, 0, false), 20000u * 2501u);
    EXPECT_EQ(picturebytes::pngInflatedBytes(3, 2, 8, 6, false), 2u * 13u);
    EXPECT_EQ(picturebytes::pngInflatedBytes(1, 1, 8, 2, true), 4u);
    // 8 x 8 in seven passes of 1x1, 1x1, 2x1, 2x2, 4x2, 4x4 and 8x4 samples.
    EXPECT_EQ(picturebytes::pngInflatedBytes(8, 8, 8, 0, true), 2u + 2 + 3 + 6 + 10 + 20 + 36);
}

// The size probe and the PNG row reader count a file's IDAT bytes by reading its chunk
// headers, and stop once the count is worth the picture; the answer is the one the count
// over the whole file gives, for every layout of chunks.
TEST(PictureBytes, PngDataCountedByChunkHeadersAgreesWithTheWholeFile)
{
    const Bytes plain = png(16, 16, 2, 8, false, colourful);
    const Bytes end(plain.end() - 12, plain.end());
    const Bytes head(plain.begin(), plain.begin() + 33);
    auto with = [](Bytes b, const Bytes &more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    const Bytes idat = pngChunk("IDAT", sized(700));
    const Bytes cut(idat.begin(), idat.end() - 300);
    Bytes huge;
    appendBe32(huge, 0x80000000u); // beyond a chunk's largest length: the count stops
    appendText(huge, "IDAT");
    const std::vector<std::pair<const char *, Bytes>> files = {
        {"one IDAT", plain},
        {"rows split over many IDATs", paddedPng(16, 16, 0)},
        {"a large private chunk between", paddedPng(16, 16, 5000)},
        {"three IDATs", with(with(with(with(head, idat), idat), idat), end)},
        {"an IDAT after IEND is not counted", with(with(with(head, idat), end), idat)},
        {"the last IDAT cut short", with(with(head, idat), cut)},
        {"a header cut short", with(with(head, idat), Bytes{0, 0, 1})},
        {"a length beyond 2^31", with(with(with(head, idat), huge), idat)},
        {"no IDAT", with(head, end)},
        {"the signature alone", Bytes(plain.begin(), plain.begin() + 8)},
        {"nothing", Bytes{}},
    };
    TempDir dir;
    const std::string file = dir.file("data.png");
    const std::int64_t width = 20000, height = 20000; // beyond the free pixels
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        test::writeFile(file, bytes);
        const std::uint64_t coded = picturebytes::png(ByteView(bytes.data(), bytes.size()));
        const std::uint64_t limit = coded * limits::kMaxDeflateRatio;
        for (const std::uint64_t inflated : {std::uint64_t(0), limit / 3, limit, limit + 1, limit * 5 + 7}) {
            EXPECT_EQ(pngDataWorthPicture(file, std::uint32_t(width), std::uint32_t(height), inflated),
                      limits::inflatedPictureWorthData(width, height, inflated, coded))
                << "coded " << coded << ", inflated " << inflated;
        }
    }
    EXPECT_FALSE(pngDataWorthPicture(dir.file("absent.png"), 20000, 20000, 1));
}

TEST(PictureBytes, RunLengthBitmapDataEndsWhereThePictureDoes)
{
    // Runs, a literal group, end of line, a delta, then the end of the bitmap and padding.
    const Bytes codes = {5, 1, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1};
    Bytes padded = codes;
    padded.insert(padded.end(), 100, 0);
    EXPECT_EQ(picturebytes::bitmapRunLength(ByteView(padded.data(), padded.size()), 10, false), codes.size());
    // Without the end-of-bitmap code: up to the last row's end of line.
    const Bytes lines = {2, 1, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(picturebytes::bitmapRunLength(ByteView(lines.data(), lines.size()), 2, false), 8u);
    // Data cut inside a literal group ends there.
    const Bytes cut = {0, 9, 1, 2};
    EXPECT_EQ(picturebytes::bitmapRunLength(ByteView(cut.data(), cut.size()), 4, false), 4u);
}

TEST(PictureBytes, GridTileCountsAreBoundedBeforeTheLibraryParsesThem)
{
    // A grid of 64 x 64 tiles over one 57-byte tile: refused by its reference count.
    const Bytes huge = heicGrid(64, 64, 57);
    const ByteView hugeView(huge.data(), huge.size());
    try {
        picturebytes::checkIsoCounts(hugeView);
        ADD_FAILURE() << "not refused";
    } catch (const PictureError &e) {
        EXPECT_STREQ(e.what(), errtext::kBitmapNotValid);
        EXPECT_NE(e.detail().find("4096 item references"), std::string::npos) << e.detail();
    }
    EXPECT_EQ(errorOf([&] { decodeRaster(RasterFormat::Heic, hugeView); }), errtext::kBitmapNotValid);
    TempDir dir;
    const std::string file = dir.file("grid.heic");
    test::writeFile(file, huge);
    EXPECT_EQ(errorOf([&] { probeOriginalSize(OpenRoute::ByContent, file); }), errtext::kBitmapNotValid);

    // A grid within the ceilings passes the count, and its coded data is its descriptor
    // and the one tile, counted once however many tiles point at it.
    const Bytes small = heicGrid(16, 16, 57);
    EXPECT_EQ(errorOf([&] { picturebytes::checkIsoCounts(ByteView(small.data(), small.size())); }), "(no error)");
    EXPECT_EQ(picturebytes::iso(ByteView(small.data(), small.size())), 8u + 57u);
}

TEST(PictureBytes, AvifDeclaringAnotherSizeThanItsCodedPictureIsNeverStretched)
{
    const Bytes plain = avif(64, 64, colourful, false);
    if (plain.empty())
        GTEST_SKIP() << "no AVIF encoder";
    for (std::uint32_t side : {32u, 128u, 4096u}) {
        SCOPED_TRACE(side);
        Bytes b = plain;
        const std::size_t ispe = findBox(b, "ispe");
        putBe32(b, ispe + 4, side);
        putBe32(b, ispe + 8, side);
        TBitmap bitmap;
        const std::string error = errorOf([&] { bitmap = decodeRaster(RasterFormat::Avif, ByteView(b.data(), b.size())); });
        if (error == "(no error)") {
            EXPECT_EQ(bitmap.width(), 64);
            EXPECT_EQ(bitmap.height(), 64);
        } else {
            EXPECT_EQ(error, errtext::kBitmapNotValid);
        }
    }
}

TEST(PictureBytes, APngDeclaringAHugeAncillaryChunkCostsNothing)
{
    for (const char *type : {"tEXt", "zTXt", "iTXt", "iCCP", "pCAL", "sCAL", "sPLT", "eXIf", "prVt"}) {
        SCOPED_TRACE(type);
        Bytes b = png(2, 2, 2, 8, false, colourful);
        Bytes header(b.begin(), b.begin() + 33);
        appendBe32(header, 1u << 30); // a gibibyte declared, a few bytes there
        appendText(header, type);
        appendText(header, "keyword");
        EXPECT_EQ(errorOf([&] { decodeRaster(RasterFormat::Png, ByteView(header.data(), header.size())); }),
                  errtext::kBitmapNotValid);
    }
    // The pixels of a file with every kind of ancillary chunk are those without them.
    const Bytes plain = png(5, 4, 6, 8, false, translucent);
    Bytes rich = plain;
    for (const char *type : {"tEXt", "gAMA", "cHRM", "pHYs", "bKGD", "sBIT", "tIME"}) {
        const Bytes c = pngChunk(type, Bytes{'a', 0, 'b', 0, 0, 1, 0, 2});
        rich.insert(rich.begin() + 33, c.begin(), c.end());
    }
    const TBitmap a = decodeRaster(RasterFormat::Png, ByteView(plain.data(), plain.size()));
    const TBitmap b = decodeRaster(RasterFormat::Png, ByteView(rich.data(), rich.size()));
    ASSERT_EQ(a.width(), b.width());
    for (int y = 0; y < a.height(); ++y)
        EXPECT_EQ(std::memcmp(a.scanLine(y), b.scanLine(y), std::size_t(a.width()) * 4), 0) << y;
}

// An all-white 1-bit PNG written by libpng at level 9.
Bytes whiteOneBitPng(std::uint32_t width, std::uint32_t height)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        auto *o = static_cast<Bytes *>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
    }, nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::vector<png_byte> row((width + 7) / 8, 0xFF);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(PictureBytes, TheLegitimateExtremesStayReadable)
{
    TempDir dir;
    // A 1-bit white PNG of 20000 x 20000 (50 MB of rows in about 49 kB): its size passes.
    const Bytes huge = whiteOneBitPng(20000, 20000);
    const std::string hugeFile = dir.file("white.png");
    test::writeFile(hugeFile, huge);
    const ProbedSize size = probeOriginalSize(OpenRoute::ByContent, hugeFile);
    EXPECT_EQ(size.width, 20000);
    EXPECT_EQ(size.height, 20000);
    // One beyond the free allowance decodes exactly: every pixel white.
    const Bytes white = whiteOneBitPng(8200, 8200);
    const TBitmap bitmap = decodeRaster(RasterFormat::Png, ByteView(white.data(), white.size()));
    ASSERT_EQ(bitmap.width(), 8200);
    ASSERT_EQ(bitmap.height(), 8200);
    bool allWhite = true;
    for (int y = 0; y < bitmap.height() && allWhite; ++y) {
        const auto *p = reinterpret_cast<const std::uint32_t *>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            allWhite = allWhite && p[x] == 0x00FFFFFFu;
    }
    EXPECT_TRUE(allWhite);
    // The same picture's header over a few of its rows is refused.
    Bytes cut = whiteOneBitPng(8200, 100);
    putBe32(cut, 20, 8200 * 100);
    putBe32(cut, 29, std::uint32_t(crc32(0, cut.data() + 12, 17)));
    EXPECT_EQ(errorOf([&] { decodeRaster(RasterFormat::Png, ByteView(cut.data(), cut.size())); }), errtext::kOutOfResources);

    // A 1-bit uncompressed bitmap of 20000 x 20000: the size of its pixel data is
    // present (a sparse file); with no pixel data at all it is refused.
    Bytes header{'B', 'M'};
    test::put32(header, 0);
    test::put32(header, 0);
    test::put32(header, 14 + 40 + 8);
    test::put32(header, 40);
    test::put32(header, 20000);
    test::put32(header, 20000);
    test::put16(header, 1);
    test::put16(header, 1);
    for (int i = 0; i < 6; ++i)
        test::put32(header, 0);
    test::put32(header, 0);
    test::put32(header, 0x00FFFFFF);
    const std::string bmpFile = dir.file("mono.bmp");
    test::writeFile(bmpFile, header);
    EXPECT_EQ(errorOf([&] { probeOriginalSize(OpenRoute::ByContent, bmpFile); }), errtext::kBitmapNotValid);
    ASSERT_EQ(::truncate(bmpFile.c_str(), off_t(header.size()) + off_t(20000) * 2500), 0);
    const ProbedSize mono = probeOriginalSize(OpenRoute::ByContent, bmpFile);
    EXPECT_EQ(mono.width, 20000);
    EXPECT_EQ(mono.height, 20000);
}

TEST(PictureBytes, RunLengthBitmapPaddedAfterItsEndIsRefused)
{
    auto rle8 = [](std::int32_t width, std::int32_t height, std::size_t padding) {
        Bytes b{'B', 'M'};
        test::put32(b, 0);
        test::put32(b, 0);
        test::put32(b, 14 + 40 + 8);
        test::put32(b, 40);
        test::put32(b, std::uint32_t(width));
        test::put32(b, std::uint32_t(height));
        test::put16(b, 1);
        test::put16(b, 8);
        test::put32(b, 1); // run-length, 8 bits
        for (int i = 0; i < 5; ++i)
            test::put32(b, 0);
        test::put32(b, 0);
        test::put32(b, 0x00FFFFFF);
        b.insert(b.end(), {4, 1, 0, 0, 4, 1, 0, 1}); // two rows of runs, end of bitmap
        b.insert(b.end(), padding, 0);
        return b;
    };
    TempDir dir;
    const std::string file = dir.file("padded.bmp");
    test::writeFile(file, rle8(32000, 32000, kPadding));
    TPicture picture;
    EXPECT_EQ(errorOf([&] { picture.loadFromFile(file); }), errtext::kBitmapNotValid);
    EXPECT_EQ(errorOf([&] { probeOriginalSize(OpenRoute::ByContent, file); }), errtext::kBitmapNotValid);
    // A small one with the same tail still loads.
    test::writeFile(file, rle8(4, 2, 1000));
    EXPECT_EQ(errorOf([&] { picture.loadFromFile(file); }), "(no error)");
    EXPECT_EQ(picture.bitmap().width(), 4);
}

// Opens a pipe by its content while a writer puts `head` and then zeros into it (at
// most a gibibyte); the error opening gave, and how many bytes the writer got rid of.
std::pair<std::string, std::uint64_t> openEndlessPipe(const Bytes &head)
{
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0)
        return {"pipe failed", 0};
    std::atomic<std::uint64_t> written{0};
    std::thread writer([&, fd = fds[1]] {
        const Bytes zeros(65536, 0);
        bool ok = ::write(fd, head.data(), head.size()) == ssize_t(head.size());
        written += head.size();
        while (ok && written < (std::uint64_t(1) << 30)) {
            const ssize_t n = ::write(fd, zeros.data(), zeros.size());
            ok = n > 0;
            if (ok)
                written += std::uint64_t(n);
        }
        ::close(fd);
    });
    TPicture picture;
    const std::string error = errorOf([&] { openOriginal(picture, OpenRoute::ByContent, "/proc/self/fd/" + std::to_string(fds[0])); });
    ::close(fds[0]);
    writer.join();
    return {error, written.load()};
}

TEST(PictureBytes, AnEndlessPipeAfterEachSignatureIsReadOnlyAsFarAsItsHeaderAllows)
{
    auto text = [](const char *t, std::size_t n) { return Bytes(t, t + n); };
    Bytes emf(40, 0);
    emf[0] = 1;
    appendText(emf, " EMF");
    const std::vector<std::pair<const char *, Bytes>> heads = {
        {"bitmap", text("BM", 2)},
        {"JPEG", Bytes{0xFF, 0xD8, 0xFF}},
        {"PNG", text("\x89PNG\r\n\x1a\n", 8)},
        {"GIF", text("GIF89a", 6)},
        {"WebP", text("RIFF\0\0\0\0WEBP", 12)},
        {"TIFF", text("II*\0", 4)},
        {"big-endian TIFF", text("MM\0*", 4)},
        {"HEIC", box("ftyp", Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'})},
        {"AVIF", box("ftyp", Bytes{'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1'})},
        {"enhanced metafile", emf},
        {"placeable metafile", Bytes{0xD7, 0xCD, 0xC6, 0x9A}},
        {"icon", Bytes{0, 0, 1, 0, 1, 0}},
    };
    for (const auto &[name, head] : heads) {
        SCOPED_TRACE(name);
        const auto [error, written] = openEndlessPipe(head);
        EXPECT_NE(error, "(no error)");
        EXPECT_LT(written, std::uint64_t(100) << 20);
    }
}

TEST(PictureBytes, StreamBoundsFollowTheHeaders)
{
    auto bound = [](ExtensionKind kind, std::optional<RasterFormat> raster, const Bytes &b) {
        return streamByteBound(kind, raster, ByteView(b.data(), b.size()));
    };
    // A bitmap file: its headers, colour table and rows, whatever follows.
    Bytes bmp{'B', 'M'};
    test::put32(bmp, 0);
    test::put32(bmp, 0);
    test::put32(bmp, 54);
    test::put32(bmp, 40);
    test::put32(bmp, 100);
    test::put32(bmp, std::uint32_t(-50)); // top-down
    test::put16(bmp, 1);
    test::put16(bmp, 24);
    for (int i = 0; i < 6; ++i)
        test::put32(bmp, 0);
    EXPECT_EQ(bound(ExtensionKind::Bitmap, {}, bmp), 14u + 40 + 16 + 1024 + 50u * 300);
    // A complete PNG is read whole; its header bounds a longer stream.
    const Bytes p = png(16, 16, 2, 8, false, colourful);
    EXPECT_GE(bound(ExtensionKind::Raster, RasterFormat::Png, p), p.size());
    EXPECT_LT(bound(ExtensionKind::Raster, RasterFormat::Png, p), std::uint64_t(limits::kMaxStreamMetadataBytes) + 8192);
    // A WebP file: its RIFF size.
    const Bytes w = webpLossless(16, 16, colourful);
    EXPECT_LE(bound(ExtensionKind::Raster, RasterFormat::Webp, w), w.size() + 1);
    // A complete file of every fixture kind is within its bound.
    for (const auto &[kind, bytes] : std::vector<std::pair<RasterFormat, Bytes>>{
             {RasterFormat::Gif, gif(16, 16, fewColours, false)},
             {RasterFormat::Tiff, tiff(16, 16, TiffLayout{}, colourful)},
             {RasterFormat::Avif, avif(16, 12, colourful, false)}}) {
        if (!bytes.empty()) {
            EXPECT_GE(bound(ExtensionKind::Raster, kind, bytes), bytes.size());
        }
    }
}

} // namespace
