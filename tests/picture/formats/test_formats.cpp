// The formats read through decoding libraries: each decodes to its pixels (transparency
// on white) by extension and by content, its header probe gives the decoded size, and a
// hostile file gives the model's error.
#include "FormatFixtures.h"
#include "TestSupport.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureFormats.h"
#include "picture/open/SizeProbe.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace tamvid;
using namespace tamvid::fixtures;
using tamvid::test::TempDir;
using tamvid::test::errorOf;

namespace {

// Composites one pixel over white, as expectPixels does with every expected pixel before comparing
// it. Alpha 255 gives the colour back unchanged and alpha 0 gives white whatever the colour
// channels hold.
Rgba onWhite(Rgba c)
{
    // Adding 127 before the division by 255 rounds to the nearest value. For v = 0 and a = 128 it
    // is (0 + 255 * 127 + 127) / 255 = 32512 / 255, which gives 127.
    auto mix = [&](int v) { return std::uint8_t((v * c.a + 255 * (255 - c.a) + 127) / 255); };
    return Rgba{mix(c.r), mix(c.g), mix(c.b), 255};
}

// A few colours (for palettes and GIF), transparent on the diagonal.
Rgba few(int x, int y)
{
    // The transparent pixel is also black, a colour no other pixel has, because the rest carry
    // blue 40. A decoder that ignored transparency would therefore show black here where the tests
    // want white.
    if (x == y)
        return Rgba{0, 0, 0, 0};
    // Four reds times three greens make at most 12 colours. With the diagonal's entry that is 13,
    // which fits the 16 entries of a 4-bit palette.
    return Rgba{std::uint8_t((x % 4) * 80), std::uint8_t((y % 3) * 100), 40, 255};
}

// Turns the diagonal into opaque black and leaves the other pixels as they are, so the picture
// still has at most 13 colours but needs no transparency.
Rgba fewOpaque(int x, int y)
{
    Rgba c = few(x, y);
    c.a = 255;
    return c;
}

// Gentle gradients for the lossy codecs.
Rgba smooth(int x, int y)
{
    // The arithmetic must stay within 0..255, or the cast would wrap and put a hard edge into the
    // gradient. Red holds up to x = 35 (250) and green down to y = 40 (0); the largest lossy case,
    // 32 x 24, reaches only 226 and 85.
    return Rgba{std::uint8_t(40 + x * 6), std::uint8_t(200 - y * 5), 120, 255};
}

// Grey of fewer than 8 bits: the top bits of the value, scaled back to 0..255.
Pixels greyOfDepth(int depth)
{
    // The returned function keeps its own copy of depth, since it is called long after greyOfDepth
    // has returned.
    return [depth](int x, int y) {
        // At depth 2, a grey of 100 becomes 100 >> 6 = 1, then 1 * 255 / 3 = 85. At depth 1 only
        // the top bit is left, so values from 128 up become 255 and the rest 0, the same threshold
        // the TIFF fixture uses for bilevel grey.
        const int top = grey(x, y).r >> (8 - depth);
        const auto v = std::uint8_t(top * 255 / ((1 << depth) - 1));
        return Rgba{v, v, v, 255};
    };
}

// One row of the table that several tests loop over. The width and height are those of the shown
// picture, and expected takes shown coordinates; both may differ from what make passes to the
// encoder, as for a turned AVIF or a GIF frame inside its screen. The bytes are encoded anew at
// each call of make. A tolerance of 0 demands exact equality after compositing.
struct Case {
    const char *name;
    const char *extension;
    int width, height;
    std::function<Bytes()> make;
    Pixels expected; // before compositing on white
    int tolerance;   // largest difference of a channel (lossy codecs)
};

// Builds the whole table afresh at each call. A new entry is picked up by the pixel, cut-file and
// every-cut tests by itself, and by the ceiling test if it has 11 * 9 pixels, so its expected
// error when cut to two thirds must be the invalid-bitmap one.
std::vector<Case> cases()
{
    std::vector<Case> c;
    // The inner function copies its arguments because it runs after cases() has returned. A width
    // of 11 is no multiple of 8, so rows of 1, 2 and 4 bits end in a partly used byte.
    // TheBitmapCeilingRefusesAPictureBeforeDecoding picks these cases by their 11 * 9 pixels, so a
    // new size here must be changed there too.
    auto addPng = [&](const char *name, int type, int depth, bool interlaced, Pixels source, Pixels expected) {
        c.push_back({name, "png", 11, 9, [=] { return png(11, 9, type, depth, interlaced, source); }, expected, 0});
    };
    addPng("PNG grey 1-bit", 0, 1, false, grey, greyOfDepth(1));
    addPng("PNG grey 2-bit interlaced", 0, 2, true, grey, greyOfDepth(2));
    addPng("PNG grey 4-bit", 0, 4, false, grey, greyOfDepth(4));
    addPng("PNG grey 8-bit", 0, 8, false, grey, grey);
    addPng("PNG grey 16-bit interlaced", 0, 16, true, grey, grey);
    addPng("PNG RGB 8-bit", 2, 8, false, colourful, colourful);
    addPng("PNG RGB 16-bit interlaced", 2, 16, true, colourful, colourful);
    // A checkerboard of exactly two colours, as many as a 1-bit palette can hold.
    addPng("PNG palette 1-bit", 3, 1, false, [](int x, int y) { return (x + y) % 2 ? Rgba{10, 20, 30, 255} : Rgba{200, 100, 0, 255}; },
           [](int x, int y) { return (x + y) % 2 ? Rgba{10, 20, 30, 255} : Rgba{200, 100, 0, 255}; });
    addPng("PNG palette 4-bit with transparency, interlaced", 3, 4, true, few, few);
    addPng("PNG palette 8-bit", 3, 8, false, fewOpaque, fewOpaque);
    addPng("PNG grey with alpha 8-bit", 4, 8, false, greyTranslucent, greyTranslucent);
    addPng("PNG grey with alpha 16-bit", 4, 16, true, greyTranslucent, greyTranslucent);
    addPng("PNG RGBA 8-bit interlaced", 6, 8, true, translucent, translucent);
    addPng("PNG RGBA 16-bit", 6, 16, false, translucent, translucent);

    // The layout is taken by value, so the code below can go on changing l without altering cases
    // already added. At 21 x 19, strips of 3 rows leave a last strip of one row, and tiles of side
    // 16 make a 2 x 2 grid whose right tiles hold 5 picture columns and whose lower tiles hold 3
    // picture rows.
    auto addTiff = [&](const char *name, TiffLayout layout, Pixels source, Pixels expected, int tolerance = 0) {
        c.push_back({name, "tif", 21, 19, [=] { return tiff(21, 19, layout, source); }, expected, tolerance});
    };
    TiffLayout l;
    addTiff("TIFF RGB strips of 3 rows", l, colourful, colourful);
    l = {};
    l.tileSide = 16;
    l.compression = 5;
    addTiff("TIFF RGB tiles 16 x 16, LZW (partial tiles at the edges)", l, colourful, colourful);
    // The tile side of 16 is carried over from the case before; one tile is then 16 * 16 * 3 = 768
    // bytes, and 256 once samples drops to 1.
    l.compression = 1;
    addTiff("TIFF RGB tiles 16 x 16 of 768 bytes, uncompressed", l, colourful, colourful);
    l.samples = 1;
    addTiff("TIFF grey tiles 16 x 16 of 256 bytes, uncompressed", l, grey, grey);
    l = {};
    l.separatePlanes = true;
    l.compression = 8;
    addTiff("TIFF RGB separate planes, deflate", l, colourful, colourful);
    l = {};
    l.bitsPerSample = 16;
    l.bigEndian = true;
    addTiff("TIFF RGB 16-bit, big-endian", l, colourful, colourful);
    l = {};
    l.samples = 4;
    // The tolerance of 1 leaves room for the half-transparent pixels to be rounded differently
    // from onWhite; the other TIFF cases must match exactly.
    addTiff("TIFF RGBA, unassociated alpha", l, translucent, translucent, 1);
    l = {};
    l.samples = 1;
    l.bitsPerSample = 1;
    l.minIsWhite = true;
    l.compression = 32773;
    addTiff("TIFF bilevel, min-is-white, PackBits (a scanner's page)", l, grey, greyOfDepth(1));
    l = {};
    l.samples = 1;
    addTiff("TIFF grey 8-bit", l, grey, grey);
    l = {};
    l.samples = 1;
    l.palette = true;
    l.bitsPerSample = 4;
    addTiff("TIFF palette 4-bit", l, fewOpaque, fewOpaque);
    // Past libtiff's RGBA reader: 65536 colours of 16 bits, LZW-compressed tiles.
    l.bitsPerSample = 16;
    // The palette flag and the single sample are still set from the 4-bit case, so only the depth,
    // the tiles and the compression change.
    l.tileSide = 16;
    l.compression = 5;
    addTiff("TIFF palette 16-bit, LZW tiles", l, fewOpaque, fewOpaque);

    c.push_back({"WebP lossless with alpha", "webp", 13, 10, [] { return webpLossless(13, 10, translucent); }, translucent, 0});
    c.push_back({"WebP lossy", "webp", 13, 10, [] { return webpLossy(13, 10, smooth); }, smooth, 12});
    // The first frame at (4, 2) on a 20 x 14 canvas, white around it; the second frame,
    // over the whole canvas, must not show.
    c.push_back({"WebP animation, its first frame inside its canvas", "webp", 20, 14,
                 [] { return webpAnimation(20, 14, {{4, 2, 11, 9, translucent}, {0, 0, 20, 14, colourful}}); },
                 [](int x, int y) {
                     // The frame covers columns 4 to 14 and rows 2 to 10, as 4 + 11 = 15 and 2 + 9
                     // = 11 are the first ones outside it.
                     if (x < 4 || y < 2 || x >= 15 || y >= 11)
                         return Rgba{255, 255, 255, 255};
                     return translucent(x - 4, y - 2);
                 },
                 0});
    // Lossy colours (smooth, as lossy coding wants) under a lossless alpha chunk.
    static constexpr auto smoothTranslucent = [](int x, int y) {
        Rgba c = smooth(x, y);
        c.a = translucent(x, y).a;
        return c;
    };
    c.push_back({"WebP animation, a lossy first frame with alpha", "webp", 16, 12,
                 [] { return webpAnimation(16, 12, {{2, 2, 12, 8, smoothTranslucent, true}, {0, 0, 16, 12, colourful}}); },
                 [](int x, int y) {
                     if (x < 2 || y < 2 || x >= 14 || y >= 10)
                         return Rgba{255, 255, 255, 255};
                     return smoothTranslucent(x - 2, y - 2);
                 },
                 12});

    c.push_back({"GIF with a transparent colour", "gif", 9, 7, [] { return gif(9, 7, few, false); }, few, 0});
    // The frame at (2, 3) on a 12 x 14 screen; a second frame that must not show.
    c.push_back({"GIF interlaced frame inside its screen, two frames", "gif", 12, 14,
                 [] { return gif(9, 10, few, true, 2, 3, 12, 14, true); },
                 [](int x, int y) {
                     // A frame of 9 x 10 at (2, 3) ends before column 11 and row 13, one short of
                     // the 12 x 14 screen on both axes, so white must show on all four sides.
                     if (x < 2 || y < 3 || x >= 11 || y >= 13)
                         return Rgba{255, 255, 255, 255};
                     return few(x - 2, y - 3);
                 },
                 0});
    // The screen claims 4 x 4 but the frame is 9 x 7. The expected size is the frame's, so the
    // decoded picture must grow to hold the frame instead of cutting it at the screen.
    c.push_back({"GIF frame beyond its screen", "gif", 9, 7, [] { return gif(9, 7, fewOpaque, false, 0, 0, 4, 4); }, fewOpaque, 0});

    c.push_back({"HEIC", "heic", 32, 24, [] { return heic(32, 24, smooth); }, smooth, 16});
    c.push_back({"AVIF", "avif", 16, 12, [] { return avif(16, 12, smooth, false); }, smooth, 12});
    c.push_back({"AVIF with alpha", "avif", 16, 12, [] { return avif(16, 12, translucent, true); }, translucent, 12});
    // Shown turned a quarter anticlockwise, then left and right exchanged: the shown
    // pixel (x, y) is the coded (15 - y, 11 - x).
    c.push_back({"AVIF turned and mirrored", "avif", 12, 16, [] { return avif(16, 12, smooth, false, 1, 1); },
                 [](int x, int y) { return smooth(15 - y, 11 - x); }, 12});
    return c;
}

// Checks the size and the pixel layout first, since the loops below index rows by the case's size
// and four bytes a pixel. A failed ASSERT leaves only this function, not the test that called it.
void expectPixels(const Case &c, const TBitmap &bitmap)
{
    ASSERT_EQ(bitmap.width(), c.width) << c.name;
    ASSERT_EQ(bitmap.height(), c.height) << c.name;
    ASSERT_TRUE(bitmap.isBgrx32()) << c.name;
    ASSERT_EQ(bitmap.bitsPerPixel(), 32) << c.name;
    int worst = 0;
    std::string where;
    for (int y = 0; y < c.height; ++y) {
        const std::uint8_t *row = bitmap.scanLine(y);
        for (int x = 0; x < c.width; ++x) {
            const Rgba want = onWhite(c.expected(x, y));
            const std::uint8_t *p = row + 4 * x;
            // The fourth byte carries nothing: transparency is composited away.
            ASSERT_EQ(p[3], 0) << c.name << " at " << x << "," << y;
            // Bytes lie in the order blue, green, red, so red is compared with p[2] and blue with
            // p[0]. The distance is the largest of the three channels, not their sum.
            const int d = std::max({std::abs(p[2] - want.r), std::abs(p[1] - want.g), std::abs(p[0] - want.b)});
            // Keeps only the worst pixel, and the first of equals, so a bad decode is reported
            // once with its place and not once for each pixel.
            if (d > worst) {
                worst = d;
                where = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    EXPECT_LE(worst, c.tolerance) << c.name << ": worst at " << where;
}

// Writes the same bytes under a telling extension and under .dat, so the first load can go by name
// while the second has only the content to go by. Both files are overwritten for each case.
TEST(Formats, EachDecodesToItsPixelsByExtensionAndByContentAndItsProbeGivesTheSize)
{
    TempDir dir;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        // The HEIC and AVIF fixtures are empty when the library cannot encode them. That ends the
        // whole test as a failure; it does not skip the case.
        ASSERT_FALSE(bytes.empty()) << "no encoder";
        const std::string named = dir.file(std::string("picture.") + c.extension);
        const std::string unnamed = dir.file("picture.dat");
        test::writeFile(named, bytes);
        test::writeFile(unnamed, bytes);

        TPicture byExtension;
        const std::string error = errorOf([&] { byExtension.loadFromFile(named); });
        ASSERT_EQ(error, "(no error)");
        ASSERT_TRUE(byExtension.graphic() && byExtension.graphic()->kind() == GraphicKind::Bitmap);
        expectPixels(c, byExtension.bitmap());

        TPicture byContent;
        ASSERT_EQ(errorOf([&] { openOriginal(byContent, OpenRoute::ByContent, unnamed); }), "(no error)");
        ASSERT_TRUE(byContent.graphic() && byContent.graphic()->kind() == GraphicKind::Bitmap);
        // The two routes must agree byte for byte even for lossy formats, because both decode the
        // same data. Only width * 4 bytes of each row are compared, so anything beyond the pixels
        // of a row does not count.
        const TBitmap &a = byExtension.bitmap();
        const TBitmap &b = byContent.bitmap();
        for (int y = 0; y < c.height; ++y)
            ASSERT_EQ(0, std::memcmp(a.scanLine(y), b.scanLine(y), std::size_t(c.width) * 4)) << "row " << y;

        // The probe must report the shown size, including the canvas around a frame and the
        // exchanged sides of a turned AVIF.
        for (auto [route, file] : {std::pair{OpenRoute::ByExtension, named}, std::pair{OpenRoute::ByContent, unnamed}}) {
            const ProbedSize size = probeOriginalSize(route, file);
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

// An AVIF is shown as its rotation and mirror properties say, the turn first: every
// combination gives the coded picture (decoded without them) moved pixel for pixel, the
// HEIC reader's library shows the same file the same way, and the probe gives the shown
// size.
TEST(Formats, AvifIsShownTurnedAndMirroredAsItsPropertiesSay)
{
    const int w = 16, h = 12;
    // Red rises along x and green along y without wrapping (at most 225 and 220), and a 4 x 3
    // block at the top left is strongly blue. Together with unequal sides, this makes each turn
    // and mirror look different from the others.
    const Pixels picture = [](int x, int y) { return Rgba{std::uint8_t(x * 15), std::uint8_t(y * 20), std::uint8_t(x < 4 && y < 3 ? 250 : 30), 255}; };
    const Bytes plainBytes = avif(w, h, picture, false);
    ASSERT_FALSE(plainBytes.empty()) << "no encoder";
    // The decoded plain file is the reference, not the source function. The coded picture is the
    // same in all the files, so the losses of the coding cancel out and the comparison below can
    // be exact.
    const TBitmap plain = decodeRaster(RasterFormat::Avif, ByteView(plainBytes.data(), plainBytes.size()));
    TempDir dir;
    for (int turns = 0; turns < 4; ++turns) {
        for (int mirror = -1; mirror <= 1; ++mirror) {
            SCOPED_TRACE("quarter turns " + std::to_string(turns) + ", mirror " + std::to_string(mirror));
            // Where each coded pixel is shown: one quarter turn anticlockwise at a time
            // ((x, y) of a picture w wide goes to (y, w - 1 - x)), then the mirror.
            int shownW = w, shownH = h;
            std::vector<std::pair<int, int>> place; // coded pixel -> shown pixel
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    place.push_back({x, y});
            // Each turn needs the width the picture has before that turn, so the sides are
            // exchanged only after all pixels have moved. For two turns of 16 x 12, coded (0, 0)
            // goes to (0, 15) in 12 x 16, then to (15, 11) in 16 x 12, the opposite corner.
            for (int t = 0; t < turns; ++t) {
                // The pair is built from the old x and y before either is assigned; two separate
                // assignments would use the new x in the second.
                for (auto &[x, y] : place)
                    std::tie(x, y) = std::pair{y, shownW - 1 - x};
                std::swap(shownW, shownH);
            }
            // The mirror works on the sides left by the turns. Mirroring first would give another
            // picture for one or three quarter turns.
            for (auto &[x, y] : place) {
                if (mirror == 0)
                    y = shownH - 1 - y;
                if (mirror == 1)
                    x = shownW - 1 - x;
            }

            const Bytes bytes = avif(w, h, picture, false, turns, mirror);
            const TBitmap shown = decodeRaster(RasterFormat::Avif, ByteView(bytes.data(), bytes.size()));
            ASSERT_EQ(shown.width(), shownW);
            ASSERT_EQ(shown.height(), shownH);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The list was filled row by row in coded order, so its index uses the coded
                    // width w, not shownW.
                    const auto [sx, sy] = place[std::size_t(y * w + x)];
                    ASSERT_EQ(shown.pixel(sx, sy), plain.pixel(x, y)) << "coded " << x << "," << y;
                }

            // The same AVIF bytes go through the HEIC reader. Two different decoders may round
            // colours differently, hence the tolerance of 4 per channel below, while the sizes
            // must agree exactly.
            const TBitmap byLibheif = decodeRaster(RasterFormat::Heic, ByteView(bytes.data(), bytes.size()));
            ASSERT_EQ(byLibheif.width(), shownW);
            ASSERT_EQ(byLibheif.height(), shownH);
            int worst = 0;
            for (int y = 0; y < shownH; ++y)
                for (int x = 0; x < shownW; ++x) {
                    const ColorValue a = shown.pixel(x, y), b = byLibheif.pixel(x, y);
                    worst = std::max({worst, std::abs(int(redOf(a)) - int(redOf(b))),
                                      std::abs(int(greenOf(a)) - int(greenOf(b))),
                                      std::abs(int(blueOf(a)) - int(blueOf(b)))});
                }
            EXPECT_LE(worst, 4);

            const std::string file = dir.file("turned.avif");
            test::writeFile(file, bytes);
            for (OpenRoute route : {OpenRoute::ByExtension, OpenRoute::ByContent}) {
                const ProbedSize size = probeOriginalSize(route, file);
                EXPECT_EQ(size.width, shownW);
                EXPECT_EQ(size.height, shownH);
            }
        }
    }
}

// Checks the two ways of naming a format separately: the extension in any mix of cases, and the
// leading bytes. Among the extensions, heif and the empty string must stay unknown, and jpg must
// be a JPEG but not a raster format.
TEST(Formats, ExtensionsAndSignaturesNameTheFormats)
{
    struct Row { const char *extension; std::optional<RasterFormat> format; };
    for (const Row &r : {Row{"png", RasterFormat::Png}, Row{"PNG", RasterFormat::Png}, Row{"tif", RasterFormat::Tiff},
                         Row{"Tiff", RasterFormat::Tiff}, Row{"webp", RasterFormat::Webp}, Row{"GIF", RasterFormat::Gif},
                         Row{"heic", RasterFormat::Heic}, Row{"AVIF", RasterFormat::Avif}, Row{"heif", std::nullopt},
                         Row{"jpg", std::nullopt}, Row{"", std::nullopt}}) {
        EXPECT_EQ(rasterFormatForExtension(r.extension), r.format) << r.extension;
        EXPECT_EQ(kindForExtension(r.extension), r.format ? ExtensionKind::Raster
                  : std::string(r.extension) == "jpg" ? ExtensionKind::Jpeg : ExtensionKind::Unknown) << r.extension;
    }

    // Padding only ever lengthens: the size is the larger of the values given and padTo, so a
    // short padTo never cuts the signature.
    auto bytesOf = [](std::initializer_list<int> values, std::size_t padTo = 0) {
        Bytes b;
        for (int v : values)
            b.push_back(std::uint8_t(v));
        b.resize(std::max(b.size(), padTo), 0);
        return b;
    };
    auto text = [](const std::string &s, std::size_t padTo = 0) {
        Bytes b(s.begin(), s.end());
        b.resize(std::max(b.size(), padTo), 0);
        return b;
    };
    // The kind goes at offset 8, after the RIFF tag and the four size bytes, which stay zero here.
    // Recognition must thus rest on the tags alone.
    auto riff = [&](const char *kind) {
        Bytes b = text("RIFF", 20);
        std::memcpy(b.data() + 8, kind, 4);
        return b;
    };
    // A metafile header begins with a record of type 1 and has its signature at offset 40. The
    // second copy spoils one letter at offset 41, which shows that the record type alone is not
    // enough.
    Bytes emf = bytesOf({1, 0, 0, 0}, 64);
    std::memcpy(emf.data() + 40, " EMF", 4);
    Bytes notEmf = emf;
    notEmf[41] = 'X';
    // Builds a file type box: size, tag, major brand, four bytes of minor version, then the
    // compatible brands. Two compatible brands give a size of 16 + 4 * 2 = 24. Only the lowest
    // size byte is filled, which suffices up to 59 brands.
    auto ftyp = [](const char *major, std::vector<const char *> compatible) {
        Bytes b = {0, 0, 0, std::uint8_t(16 + 4 * compatible.size()), 'f', 't', 'y', 'p'};
        b.insert(b.end(), major, major + 4);
        b.insert(b.end(), {0, 0, 0, 0});
        for (const char *c : compatible)
            b.insert(b.end(), c, c + 4);
        return b;
    };
    struct Sniff { const char *name; Bytes head; ContentKind kind; std::optional<RasterFormat> raster; };
    // Near misses stand beside the real signatures: a directory with a count of zero, a PNG
    // signature one byte short, a RIFF of another kind. A looser check in the sniffing code would
    // turn one of these into a false match.
    const Sniff sniffs[] = {
        {"bitmap", text("BM", 54), ContentKind::Bitmap, {}},
        {"JPEG", bytesOf({0xFF, 0xD8, 0xFF, 0xE0}), ContentKind::Jpeg, {}},
        {"enhanced metafile", emf, ContentKind::Metafile, {}},
        {"record 1 without EMF", notEmf, ContentKind::Unknown, {}},
        {"placeable metafile", bytesOf({0xD7, 0xCD, 0xC6, 0x9A, 0, 0}), ContentKind::Metafile, {}},
        {"icon", bytesOf({0, 0, 1, 0, 1, 0}), ContentKind::Icon, {}},
        {"cursor", bytesOf({0, 0, 2, 0, 1, 0}), ContentKind::Icon, {}},
        {"cursor directory of no image", bytesOf({0, 0, 2, 0, 0, 0}), ContentKind::Unknown, {}},
        {"directory of type 3", bytesOf({0, 0, 3, 0, 1, 0}), ContentKind::Unknown, {}},
        {"icon directory of no image", bytesOf({0, 0, 1, 0, 0, 0}), ContentKind::Unknown, {}},
        {"PNG", bytesOf({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), ContentKind::Raster, RasterFormat::Png},
        {"PNG signature cut", bytesOf({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}), ContentKind::Unknown, {}},
        {"TIFF little-endian", text("II*", 8), ContentKind::Raster, RasterFormat::Tiff},
        {"TIFF big-endian", bytesOf({'M', 'M', 0, 42}), ContentKind::Raster, RasterFormat::Tiff},
        {"BigTIFF", bytesOf({'I', 'I', 43, 0}), ContentKind::Raster, RasterFormat::Tiff},
        {"WebP", riff("WEBP"), ContentKind::Raster, RasterFormat::Webp},
        {"RIFF of sound", riff("WAVE"), ContentKind::Unknown, {}},
        {"GIF87a", text("GIF87a"), ContentKind::Raster, RasterFormat::Gif},
        {"GIF89a", text("GIF89a"), ContentKind::Raster, RasterFormat::Gif},
        {"HEIC brand", ftyp("heic", {"mif1", "heic"}), ContentKind::Raster, RasterFormat::Heic},
        {"AVIF brand", ftyp("avif", {"mif1", "avif"}), ContentKind::Raster, RasterFormat::Avif},
        {"AVIF among compatible brands", ftyp("mif1", {"miaf", "avif"}), ContentKind::Raster, RasterFormat::Avif},
        {"MP4 video", ftyp("isom", {"isom", "mp41"}), ContentKind::Unknown, {}},
        {"text", text("hello"), ContentKind::Unknown, {}},
        {"empty", Bytes{}, ContentKind::Unknown, {}},
    };
    for (const Sniff &s : sniffs) {
        const PictureContent content = pictureContentOf(ByteView(s.head.data(), s.head.size()));
        EXPECT_EQ(content.kind, s.kind) << s.name;
        EXPECT_EQ(content.raster, s.raster) << s.name;
    }
}

// Sets a PNG's IHDR width and height and mends its check sum.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height)
{
    Bytes b = png(2, 2, 2, 8, false, colourful);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        b[at] = std::uint8_t(v >> 24);
        b[at + 1] = std::uint8_t(v >> 16);
        b[at + 2] = std::uint8_t(v >> 8);
        b[at + 3] = std::uint8_t(v);
    };
    // The checksum is computed after both sizes are in place. It covers 17 bytes from offset 12,
    // the four of the chunk's type and its 13 of data, and is stored right after them at 29. With
    // a stale one, a refusal could come from the checksum and not from the claimed size.
    be32(16, width);
    be32(20, height);
    be32(29, std::uint32_t(crc32(0, b.data() + 12, 17)));
    return b;
}

TEST(Formats, HostileFilesGiveTheModelsErrorAndLeaveThePictureAsItWas)
{
    const std::string invalid = errtext::kBitmapNotValid;
    const std::string outOfResources = errtext::kOutOfResources;
    Bytes gifHuge = gif(2, 2, fewOpaque, false);
    // Bytes 6 to 9 of a GIF are the screen's width and height, two bytes each.
    gifHuge[6] = gifHuge[7] = gifHuge[8] = gifHuge[9] = 0xFF; // a 65535 x 65535 screen
    Bytes webpHuge = webpLossless(2, 2, colourful);
    // The lossless header's 14-bit width and height minus one, all ones: 16384 x 16384.
    webpHuge[21] = 0xFF;
    webpHuge[22] = 0xFF;
    webpHuge[23] = 0xFF;
    // The two 14-bit fields take 28 bits, so they end in the low half of this byte. The high half
    // holds other header bits and is kept.
    webpHuge[24] = (webpHuge[24] & 0xF0) | 0x0F;
    // An animation's canvas in its VP8X chunk: width and height minus one, 24 bits each.
    auto webpCanvas = [](Bytes b, std::uint32_t width, std::uint32_t height) {
        for (int i = 0; i < 3; ++i) {
            b[std::size_t(24 + i)] = std::uint8_t((width - 1) >> (8 * i));
            b[std::size_t(27 + i)] = std::uint8_t((height - 1) >> (8 * i));
        }
        return b;
    };
    // The frame ends at column 15 and row 11, so it fits this canvas but not the 14 x 10 one
    // claimed for it below.
    const Bytes animation = webpAnimation(20, 14, {{4, 2, 11, 9, translucent}});
    Bytes gifNoFrame = gif(2, 2, fewOpaque, false);
    gifNoFrame.resize(13 + 6); // header, screen and the two-colour table only
    gifNoFrame.push_back(0x3B);

    struct Row { const char *name; const char *extension; Bytes bytes; std::string error; };
    // The two errors are kept apart: sizes that are well formed but too large to hold must report
    // a lack of resources, while impossible sizes, damage and empty files must report an invalid
    // bitmap.
    std::vector<Row> rows = {
        {"PNG claiming 1048577 x 1", "png", pngClaiming(1 << 20 | 1, 1), invalid},
        {"PNG claiming 40000 x 40000", "png", pngClaiming(40000, 40000), outOfResources},
        {"PNG with a damaged check sum", "png", [] { Bytes b = png(4, 4, 2, 8, false, colourful); b[30] ^= 1; return b; }(), invalid},
        {"TIFF claiming 100000 x 100000", "tif", tiffClaiming(100000, 100000), outOfResources},
        {"TIFF claiming 0 x 5", "tif", tiffClaiming(0, 5), invalid},
        {"GIF claiming a 65535 x 65535 screen", "gif", gifHuge, outOfResources},
        {"GIF without a frame", "gif", gifNoFrame, invalid},
        {"WebP claiming 16384 x 16384", "webp", webpHuge, outOfResources},
        {"WebP animation on a canvas of 40000 x 40000", "webp", webpCanvas(animation, 40000, 40000), outOfResources},
        {"WebP animation whose frame reaches beyond its canvas", "webp", webpCanvas(animation, 14, 10), invalid},
        {"empty PNG", "png", Bytes{}, invalid},
        {"empty TIFF", "tif", Bytes{}, invalid},
        {"empty WebP", "webp", Bytes{}, invalid},
        {"empty GIF", "gif", Bytes{}, invalid},
        {"empty HEIC", "heic", Bytes{}, invalid},
        {"empty AVIF", "avif", Bytes{}, invalid},
        {"a bitmap file named .png", "png", [] { Bytes b(62, 0); b[0] = 'B'; b[1] = 'M'; return b; }(), invalid},
    };
    // Every fixture cut short: before its end, its pixels are missing.
    for (const Case &c : cases()) {
        // The colour map of 65536 entries lies after the pixels: cut, libtiff reads the
        // page as grey, as it reads any palette picture without its map.
        if (std::strstr(c.name, "palette 16-bit"))
            continue;
        Bytes b = c.make();
        b.resize(b.size() * 2 / 3);
        // Row keeps only the pointers to the name and extension. They stay good after the table is
        // gone because they point to string literals.
        rows.push_back({c.name, c.extension, b, invalid});
    }
    TempDir dir;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = dir.file(std::string("hostile.") + r.extension);
        test::writeFile(file, r.bytes);
        TPicture picture;
        // A width of 3 is claimed by no row, so finding it after the failed load shows that the
        // earlier graphic was not replaced.
        picture.setGraphic(std::make_unique<TBitmap>(TBitmap::create(PixelFormat::Bit32, 3, 2)));
        EXPECT_EQ(errorOf([&] { picture.loadFromFile(file); }), r.error);
        EXPECT_EQ(picture.bitmap().width(), 3) << "the picture keeps what it held";
        EXPECT_EQ(errorOf([&] { openOriginal(picture, OpenRoute::ByContent, file); }), r.error);
        // The probe sees what the headers show: the claims, not the missing data.
        const std::string probed = errorOf([&] { probeOriginalSize(OpenRoute::ByExtension, file); });
        // An oversized claim must already stop the probe. For other rows both outcomes are
        // accepted: a file cut in its pixel data may still have a whole header, while an empty one
        // has none.
        if (r.error == outOfResources)
            EXPECT_EQ(probed, outOfResources);
        else
            EXPECT_TRUE(probed == invalid || probed == "(no error)") << probed;
    }
}

// Unlike the test above, this accepts success too, since a cut near the end may remove nothing the
// pixels need. What it forbids is any other error.
TEST(Formats, EveryCutOfEveryFixtureIsDecodedOrRefusedWithTheModelsError)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes whole = c.make();
        const std::optional<RasterFormat> format = rasterFormatForExtension(c.extension);
        // The step grows with the file, so there are at most 97 cuts: 970 bytes give a step of 11,
        // and files under 97 bytes are cut at each length. It starts from no bytes at all and
        // never reaches the whole file.
        for (std::size_t n = 0; n < whole.size(); n += 1 + whole.size() / 97) {
            const std::string error = errorOf([&] { decodeRaster(*format, ByteView(whole.data(), n)); });
            EXPECT_TRUE(error == errtext::kBitmapNotValid || error == "(no error)") << n << ": " << error;
        }
    }
}

TEST(Formats, TheBitmapCeilingRefusesAPictureBeforeDecoding)
{
    const std::uint64_t saved = limits::maxBitmapPixels();
    // Sets the limit to 98, one pixel below the 99 of an 11 x 9 picture, so the refusal is tested
    // right at its edge.
    limits::setMaxBitmapPixels(11 * 9 - 1);
    for (const Case &c : cases()) {
        if (c.width * c.height != 11 * 9)
            continue;
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        // An EXPECT lets the loop go on after a failure, so the saved ceiling is still put back
        // below. Without that, later tests would run with a limit of 98 pixels.
        EXPECT_EQ(errorOf([&] { decodeRaster(*rasterFormatForExtension(c.extension), ByteView(bytes.data(), bytes.size())); }),
                  errtext::kOutOfResources);
    }
    limits::setMaxBitmapPixels(saved);
}

} // namespace
