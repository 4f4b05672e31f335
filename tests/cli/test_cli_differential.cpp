// tamvid-cli's fast paths against the plain path they replace. hide writes a bitmap
// file's target a batch of rows at a time; the originals with row readers (PNG, JPEG,
// TIFF) are read a batch at a time by hide, hide --delta and decode; reveal reads only
// the top rows the message needs of bitmap files and of pictures with row readers. Each
// must give exactly what the
// window's actions give on the fully loaded pictures (Open Original Image by the same
// route, Encrypt Image, Save Image, Decrypt Image), for every kind of original and for
// messages that end inside the first row, at row 64 (where reveal's first read ends), at
// row 1024 (its second) and that fill the picture.

#include "CliRunner.h"
#include "FormatFixtures.h"
#include "JpegTestSupport.h"
#include "engine/Engine.h"
#include "base/FileIO.h"
#include "picture/open/OriginalRoutes.h"
#include "engine/ProgressReporter.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/open/TargetWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace tamvid::test {
namespace {

// The fixtures' size: tall enough for both of reveal's first reads (64 and 1024 rows),
// narrow enough to stay small.
constexpr int kWidth = 40;
constexpr int kHeight = 1100;

// --- Bitmap files of every layout, built byte by byte ----------------------------------

struct Header {
    int width = kWidth;
    int height = kHeight; // negative: rows top row first
    int bits = 24;
    std::uint32_t compression = 0; // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
    bool os2 = false;              // the 12-byte core header, 3-byte colour table entries
};

// File header, info (or core) header, `between` (masks, colour table), then pixels.
Bytes bitmapFile(const Header &h, const Bytes &between, const Bytes &pixels)
{
    const std::uint32_t infoSize = h.os2 ? 12 : 40;
    const std::uint32_t offset = 14 + infoSize + std::uint32_t(between.size());
    Bytes b = {'B', 'M'};
    put32(b, offset + std::uint32_t(pixels.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, infoSize);
    if (h.os2) {
        put16(b, std::uint32_t(h.width));
        put16(b, std::uint32_t(h.height));
        put16(b, 1);
        put16(b, std::uint32_t(h.bits));
    } else {
        put32(b, std::uint32_t(h.width));
        put32(b, std::uint32_t(h.height));
        put16(b, 1);
        put16(b, std::uint32_t(h.bits));
        put32(b, h.compression);
        put32(b, 0);    // image size: let the reader work it out
        put32(b, 2835); // 72 dots per inch
        put32(b, 2835);
        put32(b, 0);
        put32(b, 0);
    }
    b.insert(b.end(), between.begin(), between.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes colourTable(int entries, int entrySize)
{
    Bytes t;
    for (int i = 0; i < entries; ++i) {
        t.push_back(std::uint8_t(i * 37 + 11));
        t.push_back(std::uint8_t(255 - i * 13));
        t.push_back(std::uint8_t(i * 101));
        if (entrySize == 4)
            t.push_back(0);
    }
    return t;
}

Bytes masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    Bytes m;
    put32(m, red);
    put32(m, green);
    put32(m, blue);
    return m;
}

// Uncompressed rows, bottom row first (the file's order), of `bits` bits a pixel: each
// pixel value a function of its place, so that neighbours differ.
Bytes plainRows(int width, int height, int bits)
{
    const std::size_t stride = std::size_t((width * bits + 31) / 32 * 4);
    Bytes rows(stride * std::size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = rows.data() + stride * std::size_t(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = std::uint32_t(x * 2654435761u + y * 40503u) >> 7;
            switch (bits) {
            case 1: row[x / 8] |= std::uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= std::uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = std::uint8_t(v); break;
            default:
                for (int k = 0; k < bits / 8; ++k)
                    row[std::size_t(x) * std::size_t(bits / 8) + std::size_t(k)] = std::uint8_t(v >> (8 * k));
            }
        }
    }
    return rows;
}

// Run-length data: each row alternates runs and literal groups (padded to 16 bits), ends
// with an end-of-line code, and the picture with end-of-bitmap; every 97th row moves up
// with a delta code past a row it leaves unset.
Bytes runLengthRows(int width, int height, bool fourBits)
{
    Bytes out;
    int y = 0;
    while (y < height) {
        if (y % 97 == 50 && y + 2 < height) {
            out.insert(out.end(), {0, 2, 0, 2}); // delta: up two rows, the skipped row stays black
            y += 2;
            continue;
        }
        int x = 0;
        int turn = y;
        while (x < width) {
            const int n = std::min(width - x, 3 + (x + y) % 9);
            if (turn++ % 2 == 0 || n < 3) {
                const int index = (x * 7 + y) % (fourBits ? 16 : 256);
                out.push_back(std::uint8_t(n));
                out.push_back(std::uint8_t(fourBits ? (index << 4 | ((index + 5) & 15)) : index));
            } else {
                out.push_back(0);
                out.push_back(std::uint8_t(n));
                Bytes literal;
                for (int i = 0; i < n; ++i) {
                    const int index = (x + i * 3 + y * 5) % (fourBits ? 16 : 256);
                    if (!fourBits)
                        literal.push_back(std::uint8_t(index));
                    else if (i % 2 == 0)
                        literal.push_back(std::uint8_t(index << 4));
                    else
                        literal.back() |= std::uint8_t(index);
                }
                if (literal.size() % 2)
                    literal.push_back(0);
                out.insert(out.end(), literal.begin(), literal.end());
            }
            x += n;
        }
        out.insert(out.end(), {0, 0});
        ++y;
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// The same rows with the picture's top row first (a negative height).
Bytes topDown(Bytes rows, int height)
{
    const std::size_t stride = rows.size() / std::size_t(height);
    Bytes out;
    for (int y = height - 1; y >= 0; --y)
        out.insert(out.end(), rows.begin() + std::ptrdiff_t(stride * std::size_t(y)),
                   rows.begin() + std::ptrdiff_t(stride * std::size_t(y + 1)));
    return out;
}

// A picture of tests/formats/reference.
Bytes reference(const char *name)
{
    return readFile(std::string(TAMVID_REFERENCE_DIR) + "/" + name);
}

// Sixteen colours, four of them see-through to some degree: a palette holds them.
fixtures::Rgba fewColours(int x, int y)
{
    const int i = (x / 3 + y * 5) % 16;
    return {std::uint8_t(i * 17), std::uint8_t(255 - i * 13), std::uint8_t(i * 71), std::uint8_t(i % 4 == 0 ? i * 8 : 255)};
}

EncodeOptions progressive()
{
    EncodeOptions options;
    options.progressive = true;
    return options;
}

EncodeOptions fullChroma()
{
    EncodeOptions options;
    options.subsample = false;
    return options;
}


struct Original {
    const char *name;
    const char *fileName;
    OpenRoute route;
    std::function<Bytes()> make;
};

std::vector<Original> generatedOriginals()
{
    const int w = kWidth, h = kHeight;
    return {
        {"1-bit", "p1.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 1}, colourTable(2, 4), plainRows(w, h, 1)); }},
        {"4-bit", "p4.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 4}, colourTable(16, 4), plainRows(w, h, 4)); }},
        {"8-bit", "p8.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 8}, colourTable(256, 4), plainRows(w, h, 8)); }},
        {"16-bit 5-5-5", "p16.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 16}, {}, plainRows(w, h, 16)); }},
        {"16-bit fields 5-6-5", "p565.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 16, 3}, masks(0xF800, 0x07E0, 0x001F), plainRows(w, h, 16)); }},
        {"16-bit fields 4-4-4", "p444.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 16, 3}, masks(0x0F00, 0x00F0, 0x000F), plainRows(w, h, 16)); }},
        {"24-bit", "p24.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 24}, {}, plainRows(w, h, 24)); }},
        {"32-bit", "p32.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 32}, {}, plainRows(w, h, 32)); }},
        {"32-bit fields 10-10-10", "p32bf.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 32, 3}, masks(0x3FF00000, 0x000FFC00, 0x000003FF), plainRows(w, h, 32)); }},
        {"RLE4", "rle4.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 4, 2}, colourTable(16, 4), runLengthRows(w, h, true)); }},
        {"RLE8", "rle8.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, h, 8, 1}, colourTable(256, 4), runLengthRows(w, h, false)); }},
        {"OS/2 8-bit", "os2.bmp", OpenRoute::ByExtension,
         [=] {
             Header os2{w, h, 8};
             os2.os2 = true;
             return bitmapFile(os2, colourTable(256, 3), plainRows(w, h, 8));
         }},
        {"top-down 24-bit", "topdown.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, -h, 24}, {}, topDown(plainRows(w, h, 24), h)); }},
        {"top-down 8-bit", "topdown8.bmp", OpenRoute::ByExtension,
         [=] { return bitmapFile({w, -h, 8}, colourTable(256, 4), topDown(plainRows(w, h, 8), h)); }},
        {"short pixel data", "short.bmp", OpenRoute::ByExtension,
         [=] {
             // Rows end part-way through the picture's top rows (the file's last ones).
             Bytes rows = plainRows(w, h, 24);
             rows.resize(rows.size() - std::size_t(w) * 3 * 70 - 17);
             return bitmapFile({w, h, 24}, {}, rows);
         }},
        {"JPEG route", "photo.jpg", OpenRoute::Jpeg, [=] { return jpeg(w, h); }},
        // The originals with row readers, of each kind the readers take and some they
        // leave to the whole-picture decoders.
        {"JPEG by its content", "photo.jpeg", OpenRoute::ByContent, [=] { return jpeg(w, h); }},
        {"progressive JPEG", "progressive.jpg", OpenRoute::Jpeg,
         [=] { return encodeJpeg(makeRaster(w, h, 3), JCS_RGB, progressive()); }},
        {"grey JPEG (quantized to the grey palette)", "grey.jpg", OpenRoute::Jpeg,
         [=] { return encodeJpeg(makeRaster(w, h, 1), JCS_GRAYSCALE); }},
        {"CMYK JPEG", "cmyk.jpg", OpenRoute::ByContent,
         [=] { return encodeJpeg(makeRaster(w, h, 4), JCS_CMYK, fullChroma()); }},
        {"PNG RGB", "rgb.png", OpenRoute::ByContent, [=] { return fixtures::png(w, h, 2, 8, false, fixtures::colourful); }},
        {"PNG RGBA by its extension", "rgba.png", OpenRoute::ByExtension,
         [=] { return fixtures::png(w, h, 6, 8, false, fixtures::translucent); }},
        {"PNG 16-bit RGBA", "rgba16.png", OpenRoute::ByContent,
         [=] { return fixtures::png(w, h, 6, 16, false, fixtures::translucent); }},
        {"PNG 4-bit palette with transparency", "palette.png", OpenRoute::ByContent,
         [=] { return fixtures::png(w, h, 3, 4, false, fewColours); }},
        {"PNG 1-bit grey", "grey1.png", OpenRoute::ByContent, [=] { return fixtures::png(w, h, 0, 1, false, fixtures::colourful); }},
        {"PNG 16-bit grey", "grey16.png", OpenRoute::ByContent, [=] { return fixtures::png(w, h, 0, 16, false, fixtures::colourful); }},
        {"PNG grey with alpha", "greya.png", OpenRoute::ByContent, [=] { return fixtures::png(w, h, 4, 8, false, fixtures::translucent); }},
        {"PNG interlaced", "interlaced.png", OpenRoute::ByContent, [=] { return fixtures::png(w, h, 2, 8, true, fixtures::colourful); }},
        {"TIFF RGB strips, deflate", "strips.tif", OpenRoute::ByContent,
         [=] { return fixtures::tiff(w, h, fixtures::tiffLayout(8, 3, 7, 8), fixtures::colourful); }},
        {"TIFF RGBA 16-bit tiles, LZW", "tiles.tiff", OpenRoute::ByExtension,
         [=] {
             return fixtures::tiff(w, h, fixtures::tiffLayout(16, 4, 0, 5, [](fixtures::TiffLayout &l) { l.tileSide = 16; }),
                                   fixtures::translucent);
         }},
        {"TIFF palette", "palette.tif", OpenRoute::ByContent,
         [=] { return fixtures::tiff(w, h, fixtures::tiffLayout(8, 1, 3, 1, [](fixtures::TiffLayout &l) { l.palette = true; }), fewColours); }},
        {"TIFF 1-bit grey, white is zero", "bilevel.tif", OpenRoute::ByContent,
         [=] {
             return fixtures::tiff(w, h, fixtures::tiffLayout(1, 1, 3, 32773, [](fixtures::TiffLayout &l) { l.minIsWhite = true; }),
                                   fixtures::colourful);
         }},
        {"TIFF RGB planes", "planes.tif", OpenRoute::ByContent,
         [=] { return fixtures::tiff(w, h, fixtures::tiffLayout(8, 3, 64, 1, [](fixtures::TiffLayout &l) { l.separatePlanes = true; }), fixtures::colourful); }},
        // The decoders of pictures that libraries' plainer interfaces refused, by content.
        {"TIFF of 32-bit grey tiles", "grey.tif", OpenRoute::ByContent, [] { return reference("tiff-grey-32bit.tif"); }},
        {"TIFF of float RGB planes", "float.tif", OpenRoute::ByContent,
         [] { return reference("tiff-float32-rgb-planes.tif"); }},
        {"TIFF of 16-bit CMYK", "cmyk.tif", OpenRoute::ByContent, [] { return reference("tiff-cmyk-16bit.tif"); }},
        {"cursor", "arrow.cur", OpenRoute::ByContent, [] { return reference("cursor-32bit.cur"); }},
        {"GIF without a colour table", "grey.gif", OpenRoute::ByContent,
         [] { return reference("gif-no-colour-table-3.gif"); }},
        {"AVIF of 12 bits", "deep.avif", OpenRoute::ByContent, [] { return reference("avif-12bit-420.avif"); }},
        {"AVIF cropped and turned", "cropped.avif", OpenRoute::ByContent,
         [] { return reference("avif-clap-odd-turned.avif"); }},
    };
}

// --- The plain path: the window's actions on the fully loaded pictures -----------------

Bytes savedBytes(const TPicture &picture)
{
    MemorySink sink;
    if (picture.graphic())
        saveGraphic(*picture.graphic(), sink, "out.bmp");
    return sink.bytes;
}

// Save Image with the PNG entry.
Bytes savedPngBytes(const TPicture &picture, const TempDir &dir)
{
    const std::string file = dir.file("window.png");
    savePictureAsPng(picture, file);
    return readFile(file);
}

struct WindowResult {
    Bytes target;
    Bytes delta;
    Bytes targetPng;
    Bytes deltaPng;
};

WindowResult encryptInWindow(OpenRoute route, const std::string &original, const std::string &message)
{
    TempDir dir;
    TPicture picture, target, delta;
    openOriginal(picture, route, original);
    NullProgress progress;
    EmbedMessage(message, picture, target, delta, progress);
    MarkDelta(picture, target, delta, progress);
    return {savedBytes(target), savedBytes(delta), savedPngBytes(target, dir), savedPngBytes(delta, dir)};
}

// What Decrypt Image shows for a target file against the original: the bytes before the
// first zero byte.
std::string decryptInWindow(OpenRoute route, const std::string &original, const std::string &target)
{
    TPicture picture, targetPicture;
    openOriginal(picture, route, original);
    targetPicture.loadFromFile(target);
    NullProgress progress;
    std::string text;
    ExtractMessage(picture, targetPicture, progress, text);
    return text.substr(0, std::min(text.size(), text.find('\0')));
}

// Message lengths that end inside the first row, in row 64 and in row 1024 (each one
// byte past the rows before it, so the last bits fall just beyond reveal's reads), and
// that fill the picture; those the picture cannot hold are left out.
std::vector<std::pair<std::string, std::size_t>> messageLengths(int width, int height)
{
    std::vector<std::pair<std::string, std::size_t>> lengths;
    const std::uint64_t capacity = std::uint64_t(width) * std::uint64_t(height) / 8;
    if (width >= 24)
        lengths.emplace_back("ends in the first row", std::size_t(width / 8 - 1));
    for (int row : {64, 1024}) {
        const std::uint64_t bytes = std::uint64_t(row) * std::uint64_t(width) / 8 + 1;
        if (height > row + 1 && bytes < capacity)
            lengths.emplace_back("ends in row " + std::to_string(row), std::size_t(bytes));
    }
    if (capacity > 0)
        lengths.emplace_back("fills the picture", std::size_t(capacity));
    return lengths;
}

// Whether a file the command line wrote holds the window's bytes (a PNG file the same
// chunks and rows, samePngContent); where it does not, the sizes and the first byte that
// differs, and, when TAMVID_TEST_KEEP_DIFFERENCES names a folder, both files kept there
// to be looked at.
::testing::AssertionResult holdsBytes(const std::string &file, const Bytes &window)
{
    const Bytes written = readFile(file);
    if (written == window)
        return ::testing::AssertionSuccess();
    // A PNG file: the same chunks and rows, whatever deflate bytes carry them.
    const ::testing::AssertionResult png = samePngContent(written, window);
    if (png && window.size() >= 8 && window[1] == 'P' && window[2] == 'N' && window[3] == 'G')
        return png;
    std::size_t at = 0;
    while (at < written.size() && at < window.size() && written[at] == window[at])
        ++at;
    static int kept = 0;
    std::string keptNote;
    if (const char *folder = std::getenv("TAMVID_TEST_KEEP_DIFFERENCES")) {
        const std::string stem = std::string(folder) + "/" + std::to_string(getpid()) + "-" + std::to_string(++kept);
        writeFile(stem + "-cli", written);
        writeFile(stem + "-window", window);
        keptNote = "; kept as " + stem + "-cli and -window";
    }
    return ::testing::AssertionFailure() << file << " holds " << written.size() << " bytes, the window's file "
                                         << window.size() << "; the first difference is at byte " << at << keptNote;
}

// Message text of every byte value a message file passes unchanged: neither zero nor a
// line break (which the Message rule makes CR LF), and not 0xFF first (which draws
// reveal's warning about a foreign original).
std::string messageOf(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const int value = 1 + int((i * 7 + 3) % 255);
        text.push_back(char(value == '\n' || value == '\r' ? 'x' : value));
    }
    return text;
}

// hide, hide --delta and reveal against the window for one original and every message
// length.
void expectFastPathsMatchWindow(const TempDir &dir, const std::string &path, OpenRoute route, bool shortData)
{
    int width = 0, height = 0;
    {
        TPicture picture;
        openOriginal(picture, route, path);
        const TBitmap &bitmap = picture.bitmap();
        width = bitmap.empty() ? 0 : bitmap.width();
        height = bitmap.empty() ? 0 : bitmap.height();
    }
    const std::string streamed = dir.file("streamed.bmp"), whole = dir.file("whole.bmp"),
                      delta = dir.file("delta.bmp"), messageFile = dir.file("message.txt"),
                      pngTarget = dir.file("target.png"), pngDelta = dir.file("delta.png");
    // decode writes what Save Image writes for a target made with an empty message, as a
    // bitmap file and as PNG.
    {
        const WindowResult window = encryptInWindow(route, path, "");
        const std::string decoded = dir.file("decoded.bmp"), decodedPng = dir.file("decoded.png");
        CliResult decode = runCli({"decode", "--route", routeName(route), path, decoded});
        ASSERT_EQ(decode.status, 0) << decode.err;
        EXPECT_TRUE(holdsBytes(decoded, window.target)) << "decode";
        CliResult decodePng = runCli({"decode", "--route", routeName(route), path, decodedPng});
        ASSERT_EQ(decodePng.status, 0) << decodePng.err;
        EXPECT_TRUE(holdsBytes(decodedPng, window.targetPng)) << "decode to PNG";
    }
    for (const auto &[label, length] : messageLengths(width, height)) {
        SCOPED_TRACE(label + " (" + std::to_string(length) + " bytes)");
        const std::string message = messageOf(length);
        writeFile(messageFile, asBytes(message));
        const WindowResult window = encryptInWindow(route, path, message);

        CliResult hide = runCli({"hide", "--route", routeName(route), path, messageFile, streamed});
        ASSERT_EQ(hide.status, 0) << hide.err;
        CliResult hideDelta =
            runCli({"hide", "--route", routeName(route), "--delta", delta, path, messageFile, whole});
        ASSERT_EQ(hideDelta.status, 0) << hideDelta.err;
        EXPECT_TRUE(holdsBytes(streamed, window.target)) << "hide";
        EXPECT_TRUE(holdsBytes(whole, window.target)) << "hide --delta";
        EXPECT_TRUE(holdsBytes(delta, window.delta)) << "the delta";
        CliResult hidePng =
            runCli({"hide", "--route", routeName(route), "--delta", pngDelta, path, messageFile, pngTarget});
        ASSERT_EQ(hidePng.status, 0) << hidePng.err;
        EXPECT_TRUE(holdsBytes(pngTarget, window.targetPng)) << "hide to PNG";
        EXPECT_TRUE(holdsBytes(pngDelta, window.deltaPng)) << "the delta as PNG";

        const std::string shown = decryptInWindow(route, path, streamed);
        EXPECT_EQ(shown, message) << "the window reads back what it hid";
        CliResult reveal = runCli({"reveal", "--route", routeName(route), path, streamed});
        ASSERT_EQ(reveal.status, 0) << reveal.err;
        EXPECT_TRUE(reveal.out == shown) << "reveal gives " << reveal.out.size() << " bytes, the window "
                                         << shown.size();
        CliResult revealPng = runCli({"reveal", "--route", routeName(route), path, pngTarget});
        ASSERT_EQ(revealPng.status, 0) << revealPng.err;
        EXPECT_TRUE(revealPng.out == shown) << "reveal of the PNG target";
        // An original whose pixel data is short is read with its missing pixels zero, and
        // a warning that says so.
        EXPECT_EQ(reveal.err, shortData ? "tamvid-cli: " + path
                                              + ": warning: Pixel data ends before the picture does; the missing pixels "
                                                "are zero\n"
                                        : "");

        // The default route finds a bitmap file by its content and takes the same fast
        // paths.
        if (route == OpenRoute::ByExtension) {
            const std::string byContent = dir.file("by-content.bmp");
            CliResult hideByContent = runCli({"hide", path, messageFile, byContent});
            ASSERT_EQ(hideByContent.status, 0) << hideByContent.err;
            EXPECT_TRUE(holdsBytes(byContent, window.target)) << "hide by content";
            CliResult revealByContent = runCli({"reveal", path, byContent});
            EXPECT_TRUE(revealByContent.out == shown) << "reveal by content";
        }
    }
}

TEST(CliFastPaths, GiveWhatTheWindowGivesForEveryKindOfOriginal)
{
    TempDir dir;
    for (const Original &original : generatedOriginals()) {
        SCOPED_TRACE(original.name);
        const std::string path = dir.file(original.fileName);
        writeFile(path, original.make());
        expectFastPathsMatchWindow(dir, path, original.route, std::string(original.name) == "short pixel data");
    }
}

// The fault that made the top-rows reveal wrong for run-length originals, in its first
// form: 101 x 67 pixels, a message that fills the picture (845 bytes), every byte from
// the 809th on read back as 0xFF.
TEST(CliFastPaths, RunLengthOriginalThatTheMessageFills)
{
    TempDir dir;
    const std::string path = dir.file("small-rle8.bmp");
    writeFile(path, bitmapFile({101, 67, 8, 1}, colourTable(256, 4), runLengthRows(101, 67, false)));
    const std::string message = messageOf(845);
    writeFile(dir.file("message.txt"), asBytes(message));
    ASSERT_EQ(runCli({"hide", path, dir.file("message.txt"), dir.file("t.bmp")}).status, 0);
    CliResult reveal = runCli({"reveal", path, dir.file("t.bmp")});
    ASSERT_EQ(reveal.status, 0) << reveal.err;
    EXPECT_TRUE(reveal.out == message) << "first wrong byte at "
                                       << std::mismatch(reveal.out.begin(), reveal.out.end(), message.begin(),
                                                        message.end())
                                              .first
            - reveal.out.begin();
}

// The metafile route, over the shared corpus's metafiles that render.
TEST(CliFastPaths, MetafileRouteGivesWhatTheWindowGives)
{
    const std::filesystem::path corpus = sharedDir().empty() ? "" : sharedDir() + "/corpus/metafile";
    if (corpus.empty() || !std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "../shared/corpus/metafile is absent; the metafile route is not compared";
    TempDir dir;
    int compared = 0;
    for (const char *name : {"emf2svg-EA-test-file-001.emf", "emf2svg-test-001.emf"}) {
        const std::string path = (corpus / name).string();
        if (!std::filesystem::exists(path))
            continue;
        SCOPED_TRACE(name);
        expectFastPathsMatchWindow(dir, path, OpenRoute::Metafile, false);
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "none of the chosen metafiles is in the corpus";
}

// Every file of the BMP Suite, good and questionable: what the window opens, the command
// line hides and reveals alike; what it refuses, the command line refuses with its text.
TEST(CliFastPaths, GiveWhatTheWindowGivesOverTheBmpSuite)
{
    const std::string suite = sharedDir().empty() ? "" : sharedDir() + "/corpus/bmpsuite";
    if (suite.empty() || !std::filesystem::is_directory(suite))
        GTEST_SKIP() << "../shared/corpus/bmpsuite is absent; the BMP Suite is not compared";
    TempDir dir;
    writeFile(dir.file("message.txt"), asBytes("x"));
    for (const char *folder : {"g", "q"}) {
        if (!std::filesystem::is_directory(suite + "/" + folder))
            continue;
        std::vector<std::string> paths;
        for (const auto &entry : std::filesystem::directory_iterator(suite + "/" + folder))
            if (entry.path().extension() == ".bmp")
                paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        for (const std::string &path : paths) {
            SCOPED_TRACE(path);
            const std::string error = errorOf([&] {
                TPicture picture;
                openOriginal(picture, OpenRoute::ByExtension, path);
            });
            if (error != "(no error)") {
                CliResult hide = runCli({"hide", path, dir.file("message.txt"), dir.file("t.bmp")});
                EXPECT_EQ(hide.status, 1);
                EXPECT_EQ(hide.err, "tamvid-cli: " + path + ": " + error + "\n");
                continue;
            }
            expectFastPathsMatchWindow(dir, path, OpenRoute::ByExtension, false);
        }
    }
}

} // namespace
} // namespace tamvid::test
