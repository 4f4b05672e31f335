// info reads a picture with a row reader (PNG, JPEG, TIFF) a batch of rows at a time,
// never holding it, and a bitmap file no further than its headers and the size of its
// pixel data; every other picture, and one that its row reader leaves to the
// whole-picture decoder, it opens whole. Whatever road it takes, it must say what opening
// the picture whole says: the same line, the same warning for data that ends early, the
// same error for data that does not decode. Each case runs tamvid-cli info and compares
// it with the whole-picture decoder run here, in this process.

#include "CliRunner.h"
#include "FormatFixtures.h"
#include "JpegTestSupport.h"
#include "TestSupport.h"
#include "base/Errors.h"
#include "base/ShortData.h"
#include "engine/UseCases.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfToWmf.h"
#include "picture/model/TBitmap.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/open/TPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace tamvid::test {
namespace {

// Wide enough that a picture read by rows takes several batches (about 4 MiB each).
constexpr int kWide = 4099;
constexpr int kWideRows = 700;

// What tamvid-cli info says of a picture opened whole by the window's road: its line on
// standard output (kind, size, a bitmap's bits and palette, then the format, which the
// case names), a warning for each note of data that ends early, the error line, and the
// exit status.
CliResult wholeInfo(OpenRoute route, const std::string &path, const std::string &shown, const std::string &format)
{
    CliResult whole;
    std::vector<std::string> notes;
    setShortDataObserver([&notes](const std::string &text) {
        if (std::find(notes.begin(), notes.end(), text) == notes.end())
            notes.push_back(text);
    });
    TPicture picture;
    std::string error;
    try {
        openOriginal(picture, route, path);
    } catch (const PictureError &e) {
        error = e.what();
        if (!e.detail().empty())
            error += ": " + e.detail();
    }
    setShortDataObserver({});
    for (const std::string &note : notes)
        whole.err += "tamvid-cli: " + shown + ": warning: " + note + "\n";
    if (!error.empty()) {
        whole.status = 1;
        whole.err += "tamvid-cli: " + shown + ": " + error + "\n";
        return whole;
    }
    const TGraphic *graphic = picture.graphic();
    whole.status = 0;
    whole.out = std::string("kind=") + graphicKindName(graphic) + " width=" + std::to_string(graphic ? graphic->width() : 0)
        + " height=" + std::to_string(graphic ? graphic->height() : 0);
    if (graphic && !graphic->empty() && graphic->kind() == GraphicKind::Bitmap) {
        const auto &bitmap = static_cast<const TBitmap &>(*graphic);
        whole.out += " bpp=" + std::to_string(bitmap.bitsPerPixel()) + " palette=" + std::to_string(bitmap.palette().size());
    }
    whole.out += " format=" + format + "\n";
    return whole;
}

struct Case {
    std::string name;
    std::string fileName;
    OpenRoute route;
    std::string format; // what info names the format
    std::function<Bytes()> make;
};

Bytes cut(const Bytes &bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(size, bytes.size())));
}

// The bytes with one byte changed at `at` (from the end when negative).
Bytes damaged(Bytes bytes, std::ptrdiff_t at)
{
    const std::size_t i = at < 0 ? bytes.size() - std::size_t(-at) : std::size_t(at);
    bytes.at(i) ^= 0x5A;
    return bytes;
}

// The offset of the first chunk of the type in a PNG file.
std::size_t pngChunk(const Bytes &png, const char *type)
{
    for (std::size_t at = 8; at + 8 <= png.size();) {
        if (std::equal(type, type + 4, png.begin() + std::ptrdiff_t(at + 4)))
            return at;
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
            | std::size_t(png[at + 2]) << 8 | png[at + 3];
        at += 12 + length;
    }
    return png.size();
}

// n colours, some of them see-through: a palette holds them.
fixtures::Pixels fewColours(int n)
{
    return [n](int x, int y) {
        const int i = (x / 3 + y * 5) % n;
        return fixtures::Rgba{std::uint8_t(i * 67), std::uint8_t(255 - i * 13), std::uint8_t(i * 29),
                              std::uint8_t(i % 4 == 1 ? 128 : 255)};
    };
}


// Uncompressed rows of `bits` bits a pixel, every byte a function of its place.
Bytes plainRows(int width, int height, int bits)
{
    const std::size_t stride = std::size_t((width * bits + 31) / 32 * 4);
    Bytes rows(stride * std::size_t(height));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::uint8_t(i * 2654435761u >> 13);
    return rows;
}

// RLE8 rows: a run and a literal group each, an end of line, and the end of the bitmap.
Bytes runLengthRows(int width, int height)
{
    Bytes out;
    for (int y = 0; y < height; ++y) {
        out.insert(out.end(), {std::uint8_t(width - 4), std::uint8_t(y % 16), 0, 4, 1, 2, 3, 4, 0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

std::vector<Case> cases()
{
    using fixtures::colourful;
    using fixtures::translucent;
    const Bytes photo = encodeJpeg(makeRaster(kWide, kWideRows, 3), JCS_RGB);
    const Bytes grey = encodeJpeg(makeRaster(kWide, kWideRows, 1), JCS_GRAYSCALE);
    const Bytes png = fixtures::png(kWide, kWideRows, 2, 8, false, colourful);
    const Bytes tiff = fixtures::tiff(kWide, kWideRows, fixtures::tiffLayout(8, 3, 16, 8), colourful);
    const Bytes bmp = bitmapFile(40, 60, 40, 24, 0, 0, plainRows(60, 40, 24));
    const Bytes emf = halfBlackEmf();
    EncodeOptions progressive;
    progressive.progressive = true;
    EncodeOptions plainCmyk;
    plainCmyk.subsample = false;
    plainCmyk.adobeMarker = false;
    EncodeOptions restarts;
    restarts.restartRows = 3;
    const auto ref = [](const char *name) {
        return [name] { return readFile(std::string(TAMVID_REFERENCE_DIR) + "/" + name); };
    };
    const auto is = [](Bytes bytes) { return [bytes] { return bytes; }; };
    std::vector<Case> all = {
        // PNG of every colour type and depth, several batches of rows.
        {"PNG grey 1-bit", "g1.png", OpenRoute::ByContent, "png", [] { return fixtures::png(kWide, kWideRows, 0, 1, false, colourful); }},
        {"PNG grey 2-bit", "g2.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 0, 2, false, colourful); }},
        {"PNG grey 4-bit", "g4.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 0, 4, false, colourful); }},
        {"PNG grey 8-bit", "g8.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 0, 8, false, colourful); }},
        {"PNG grey 16-bit", "g16.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 0, 16, false, colourful); }},
        {"PNG RGB 8-bit", "rgb.png", OpenRoute::ByContent, "png", is(png)},
        {"PNG RGB 16-bit", "rgb16.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 2, 16, false, colourful); }},
        {"PNG palette 1-bit", "p1.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 3, 1, false, fewColours(2)); }},
        {"PNG palette 2-bit", "p2.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 3, 2, false, fewColours(4)); }},
        {"PNG palette 4-bit with transparency", "p4.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 3, 4, false, fewColours(16)); }},
        {"PNG palette 8-bit", "p8.png", OpenRoute::ByContent, "png", [] { return fixtures::png(kWide, kWideRows, 3, 8, false, fewColours(200)); }},
        {"PNG grey and alpha 8-bit", "ga8.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 4, 8, false, translucent); }},
        {"PNG grey and alpha 16-bit", "ga16.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 4, 16, false, translucent); }},
        {"PNG RGBA 8-bit", "rgba.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 6, 8, false, translucent); }},
        {"PNG RGBA 16-bit", "rgba16.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 6, 16, false, translucent); }},
        {"PNG interlaced RGB", "i.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 2, 8, true, colourful); }},
        {"PNG interlaced palette", "ip.png", OpenRoute::ByContent, "png", [] { return fixtures::png(61, 37, 3, 4, true, fewColours(16)); }},
        {"PNG by its extension", "rgb.png", OpenRoute::ByExtension, "png", is(png)},
        {"PNG named as a JPEG file", "misnamed.jpg", OpenRoute::ByContent, "png", is(png)},
        {"PNG cut in its image data", "cut.png", OpenRoute::ByContent, "png", [png] { return cut(png, png.size() / 2); }},
        {"PNG without its end", "noend.png", OpenRoute::ByContent, "png", [png] { return cut(png, png.size() - 12); }},
        {"PNG with a damaged image data chunk", "crc.png", OpenRoute::ByContent, "png",
         [png] { return damaged(png, std::ptrdiff_t(pngChunk(png, "IDAT") + 40)); }},
        {"PNG with a damaged check value", "crc2.png", OpenRoute::ByContent, "png",
         [png] { return damaged(png, std::ptrdiff_t(pngChunk(png, "IEND") - 1)); }},
        {"PNG through the JPEG route", "rgb.png", OpenRoute::Jpeg, "png", is(png)},
        // JPEG: colour, grey (the quantizer's palette), CMYK, progressive, restart markers.
        {"JPEG colour", "photo.jpg", OpenRoute::ByContent, "jpeg", is(photo)},
        {"JPEG colour by the JPEG route", "photo.dat", OpenRoute::Jpeg, "jpeg", is(photo)},
        {"JPEG by its extension (a JPEG image, no bitmap)", "photo.jpg", OpenRoute::ByExtension, "jpeg", is(photo)},
        {"JPEG grey", "grey.jpg", OpenRoute::ByContent, "jpeg", is(grey)},
        {"JPEG grey by the JPEG route", "grey.jpeg", OpenRoute::Jpeg, "jpeg", is(grey)},
        {"JPEG CMYK with the Adobe marker", "cmyk.jpg", OpenRoute::ByContent, "jpeg",
         [] { return encodeJpeg(makeRaster(301, 77, 4), JCS_CMYK); }},
        {"JPEG CMYK without it", "cmyk2.jpg", OpenRoute::ByContent, "jpeg",
         [plainCmyk] { return encodeJpeg(makeRaster(301, 77, 4), JCS_CMYK, plainCmyk); }},
        {"JPEG progressive", "prog.jpg", OpenRoute::ByContent, "jpeg",
         [progressive] { return encodeJpeg(makeRaster(kWide, 300, 3), JCS_RGB, progressive); }},
        {"JPEG with restart markers", "restart.jpg", OpenRoute::ByContent, "jpeg",
         [restarts] { return encodeJpeg(makeRaster(301, 77, 3), JCS_RGB, restarts); }},
        {"JPEG cut (grey rows and a warning)", "cut.jpg", OpenRoute::ByContent, "jpeg", [photo] { return cut(photo, photo.size() / 2); }},
        {"JPEG grey cut", "cutgrey.jpg", OpenRoute::ByContent, "jpeg", [grey] { return cut(grey, grey.size() / 3); }},
        {"JPEG cut in its header", "head.jpg", OpenRoute::ByContent, "jpeg", [photo] { return cut(photo, 100); }},
        {"JPEG with damaged scan data", "scan.jpg", OpenRoute::ByContent, "jpeg", [photo] {
             Bytes b = photo;
             for (std::size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i)
                 b[i] = 0xFF; // markers where entropy-coded data should be
             return b;
         }},
        {"JPEG with a damaged frame header", "frame.jpg", OpenRoute::ByContent, "jpeg", [photo] {
             Bytes b = photo;
             const std::vector<std::size_t> frames = findMarkers(b, 0xC0);
             if (!frames.empty())
                 b.at(frames[0] + 9) = 7; // seven components
             return b;
         }},
        // TIFF: strips, tiles, palette, planes, and what only the whole decoder reads.
        {"TIFF RGB strips, deflate", "strips.tif", OpenRoute::ByContent, "tiff", is(tiff)},
        {"TIFF by its extension", "strips.tiff", OpenRoute::ByExtension, "tiff", is(tiff)},
        {"TIFF RGBA 16-bit tiles, LZW", "tiles.tif", OpenRoute::ByContent, "tiff", [] {
             return fixtures::tiff(kWide, 300, fixtures::tiffLayout(16, 4, 0, 5, [](fixtures::TiffLayout &l) { l.tileSide = 64; }),
                                   translucent);
         }},
        {"TIFF palette", "palette.tif", OpenRoute::ByContent, "tiff",
         [] { return fixtures::tiff(61, 37, fixtures::tiffLayout(8, 1, 3, 1, [](fixtures::TiffLayout &l) { l.palette = true; }), fewColours(30)); }},
        {"TIFF 1-bit, white is zero", "bilevel.tif", OpenRoute::ByContent, "tiff",
         [] { return fixtures::tiff(61, 37, fixtures::tiffLayout(1, 1, 3, 32773, [](fixtures::TiffLayout &l) { l.minIsWhite = true; }), colourful); }},
        {"TIFF RGB planes", "planes.tif", OpenRoute::ByContent, "tiff",
         [] { return fixtures::tiff(61, 37, fixtures::tiffLayout(8, 3, 8, 1, [](fixtures::TiffLayout &l) { l.separatePlanes = true; }), colourful); }},
        {"TIFF bottom row first", "turned.tif", OpenRoute::ByContent, "tiff",
         [] { return fixtures::tiff(61, 37, fixtures::tiffLayout(8, 3, 5, 1, [](fixtures::TiffLayout &l) { l.orientation = 4; }), colourful); }},
        {"TIFF of 32-bit grey tiles", "grey32.tif", OpenRoute::ByContent, "tiff", ref("tiff-grey-32bit.tif")},
        {"TIFF of 16-bit CMYK", "cmyk16.tif", OpenRoute::ByContent, "tiff", ref("tiff-cmyk-16bit.tif")},
        {"TIFF of float RGB planes", "float.tif", OpenRoute::ByContent, "tiff", ref("tiff-float32-rgb-planes.tif")},
        {"TIFF cut in its strips", "cut.tif", OpenRoute::ByContent, "tiff", [tiff] { return cut(tiff, tiff.size() / 2); }},
        {"TIFF with a damaged strip", "strip.tif", OpenRoute::ByContent, "tiff", [tiff] {
             Bytes b = tiff;
             for (std::size_t i = 200; i < 264 && i < b.size(); ++i)
                 b[i] ^= 0xA5;
             return b;
         }},
        // Bitmap files: no decoding beyond the headers and the size of the pixel data.
        {"BMP 24-bit", "p24.bmp", OpenRoute::ByContent, "bmp", is(bmp)},
        {"BMP 24-bit by its extension", "p24.bmp", OpenRoute::ByExtension, "bmp", is(bmp)},
        {"BMP 1-bit", "p1.bmp", OpenRoute::ByContent, "bmp", [] { return bitmapFile(40, 61, 37, 1, 0, 2, plainRows(61, 37, 1)); }},
        {"BMP 4-bit, a short colour table", "p4.bmp", OpenRoute::ByContent, "bmp", [] { return bitmapFile(40, 61, 37, 4, 0, 9, plainRows(61, 37, 4)); }},
        {"BMP 8-bit", "p8.bmp", OpenRoute::ByContent, "bmp", [] { return bitmapFile(40, 61, 37, 8, 0, 256, plainRows(61, 37, 8)); }},
        {"BMP 16-bit", "p16.bmp", OpenRoute::ByContent, "bmp", [] { return bitmapFile(40, 61, 37, 16, 0, 0, plainRows(61, 37, 16)); }},
        {"BMP 32-bit", "p32.bmp", OpenRoute::ByContent, "bmp", [] { return bitmapFile(40, 61, 37, 32, 0, 0, plainRows(61, 37, 32)); }},
        {"BMP RLE8", "rle8.bmp", OpenRoute::ByContent, "bmp", [] { return bitmapFile(40, 61, 37, 8, 1, 16, runLengthRows(61, 37)); }},
        {"BMP RLE8 cut", "rle8cut.bmp", OpenRoute::ByContent, "bmp",
         [] { return cut(bitmapFile(40, 61, 37, 8, 1, 16, runLengthRows(61, 37)), 300); }},
        {"BMP cut in its pixels (a warning)", "cut.bmp", OpenRoute::ByContent, "bmp", [bmp] { return cut(bmp, bmp.size() - 100); }},
        {"BMP cut to its headers", "headers.bmp", OpenRoute::ByContent, "bmp", [bmp] { return cut(bmp, 54); }},
        {"BMP cut in its headers", "inside.bmp", OpenRoute::ByContent, "bmp", [bmp] { return cut(bmp, 30); }},
        {"BMP with a damaged header", "planes.bmp", OpenRoute::ByContent, "bmp", [bmp] { return damaged(bmp, 26); }},
        {"BMP of 0 bytes by its extension", "empty.bmp", OpenRoute::ByExtension, "bmp", [] { return Bytes(); }},
        // Pictures opened whole whatever the road.
        {"GIF", "p.gif", OpenRoute::ByContent, "gif", [] { return fixtures::gif(61, 37, fewColours(30), false); }},
        {"GIF cut", "cut.gif", OpenRoute::ByContent, "gif", [] { return cut(fixtures::gif(61, 37, fewColours(30), false), 200); }},
        {"WebP lossless", "p.webp", OpenRoute::ByContent, "webp", [] { return fixtures::webpLossless(61, 37, translucent); }},
        {"WebP lossy", "lossy.webp", OpenRoute::ByContent, "webp", [] { return fixtures::webpLossy(61, 37, colourful); }},
        {"AVIF", "p.avif", OpenRoute::ByContent, "avif", ref("avif-10bit-420.avif")},
        {"icon", "i.ico", OpenRoute::ByContent, "ico", [] { return tinyIcon(1); }},
        {"icon by its extension", "i.ico", OpenRoute::ByExtension, "ico", [] { return tinyIcon(1); }},
        {"icon cut", "cut.ico", OpenRoute::ByContent, "ico", [] { return cut(tinyIcon(1), 10); }},
        {"cursor", "c.cur", OpenRoute::ByContent, "cur", ref("cursor-32bit.cur")},
        {"cursor by its extension", "c.cur", OpenRoute::ByExtension, "cur", ref("cursor-4bit.cur")},
        {"enhanced metafile", "m.emf", OpenRoute::ByContent, "emf", is(emf)},
        {"enhanced metafile by the metafile route", "m.dat", OpenRoute::Metafile, "emf", is(emf)},
        {"enhanced metafile cut", "cut.emf", OpenRoute::ByContent, "emf", [emf] { return cut(emf, emf.size() - 20); }},
        {"placeable metafile", "p.wmf", OpenRoute::ByContent, "wmf", [emf] {
             return metafile::convertEmfToWmf(metafile::EmfDocument::fromBytes(ByteView(emf.data(), emf.size())), 20, 10, 96);
         }},
    };
    return all;
}

// tamvid-cli info of standard input, the file's bytes coming through a pipe.
CliResult infoThroughPipe(const std::string &path, const TempDir &dir)
{
    const std::string out = dir.file("pipe.out"), err = dir.file("pipe.err");
    const std::string command =
        "cat '" + path + "' | '" TAMVID_CLI_PATH "' info - >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    CliResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = asString(readFile(out));
    result.err = asString(readFile(err));
    return result;
}

// Info by every road against the whole-picture decoder, each file given by its name and,
// where the route goes by content, as standard input too: a file, and a pipe (read once,
// a picture with a row reader into a memory file, a bitmap file whole).
TEST(CliInfo, ReadingByRowsSaysWhatOpeningWholeSays)
{
    TempDir dir;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        const std::string path = dir.file(c.fileName);
        writeFile(path, bytes);
        const CliResult whole = wholeInfo(c.route, path, path, c.format);
        const CliResult info = runCli({"info", "--route", routeName(c.route), path});
        EXPECT_EQ(info.status, whole.status);
        EXPECT_EQ(info.out, whole.out);
        EXPECT_EQ(info.err, whole.err);
        if (c.route != OpenRoute::ByContent || bytes.empty())
            continue;
        CliRun fromFile({"info", "-"});
        fromFile.input = asString(bytes);
        const CliResult asFile = runCli(fromFile); // standard input a regular file
        const CliResult wholePiped = wholeInfo(c.route, path, "standard input", c.format);
        EXPECT_EQ(asFile.status, wholePiped.status) << "through standard input";
        EXPECT_EQ(asFile.out, wholePiped.out) << "through standard input";
        EXPECT_EQ(asFile.err, wholePiped.err) << "through standard input";
        const CliResult pipe = infoThroughPipe(path, dir);
        EXPECT_EQ(pipe.status, wholePiped.status) << "through a pipe";
        EXPECT_EQ(pipe.out, wholePiped.out) << "through a pipe";
        EXPECT_EQ(pipe.err, wholePiped.err) << "through a pipe";
    }
}

// Every file of the BMP Suite, good, questionable and bad: info from the headers says
// what loading the whole file says.
TEST(CliInfo, BitmapFilesOfTheBmpSuiteSayWhatLoadingThemSays)
{
    TAMVID_REQUIRE_CORPUS(kBmpSuite);
    const std::string suite = sharedDir() + "/corpus/bmpsuite";
    int compared = 0;
    for (const char *folder : {"g", "q", "b"}) {
        if (!std::filesystem::is_directory(suite + "/" + folder))
            continue;
        for (const std::string &name : folderEntries(suite + "/" + folder)) {
            if (std::filesystem::path(name).extension() != ".bmp")
                continue;
            const std::string path = suite + "/" + folder + "/" + name;
            SCOPED_TRACE(path);
            const CliResult whole = wholeInfo(OpenRoute::ByExtension, path, path, "bmp");
            const CliResult info = runCli({"info", "--route", "bitmap", path});
            EXPECT_EQ(info.status, whole.status);
            EXPECT_EQ(info.out, whole.out);
            EXPECT_EQ(info.err, whole.err);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace tamvid::test
