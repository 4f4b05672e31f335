// Pictures that other decoders showed and ours refused or showed otherwise, each against
// what an independent decoder made of it when the picture was made (tests/formats/
// reference/make-references.py writes both): high-bit-depth AVIF against libavif's own
// 8-bit output, cropped AVIF against libheif's, TIFF beyond libtiff's RGBA reader against
// ImageMagick's and PIL's, cursors against ImageMagick's, and GIF without a
// colour table against PIL's indices on the code size's grey ramp.

#include "TestSupport.h"

#include "base/ByteReader.h"
#include "base/Errors.h"
#include "picture/model/TBitmap.h"
#include "picture/icon/TIcon.h"
#include "picture/open/TPicture.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/open/SizeProbe.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace tamvid;
using tamvid::test::errorOf;
using tamvid::test::readFile;

namespace {

const std::string kFolder = TAMVID_REFERENCE_DIR;

struct Reference {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// A binary PPM of 8-bit samples.
Reference readPpm(const std::string &path)
{
    const std::vector<std::uint8_t> bytes = readFile(path);
    std::string head(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min<std::size_t>(bytes.size(), 64)));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    Reference r;
    in >> magic >> r.width >> r.height >> maxval;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxval, 255);
    const std::size_t start = std::size_t(in.tellg()) + 1;
    r.rgb.assign(bytes.begin() + std::ptrdiff_t(start), bytes.end());
    EXPECT_EQ(r.rgb.size(), std::size_t(r.width) * std::size_t(r.height) * 3) << path;
    return r;
}

struct Row {
    const char *file;
    const char *shownBy; // the independent decoder
    int tolerance;       // largest difference of a channel
};

const Row kRows[] = {
    // libyuv's conversion, which the AVIF reader no longer takes for more than 8 bits,
    // is 2 or 3 levels off at 10 bits and 86 at 12-bit 4:2:0 on these.
    {"avif-10bit-420.avif", "avifdec --depth 8", 1},
    {"avif-10bit-422.avif", "avifdec --depth 8", 1},
    {"avif-10bit-444.avif", "avifdec --depth 8", 1},
    {"avif-12bit-420.avif", "avifdec --depth 8", 1},
    {"avif-12bit-422.avif", "avifdec --depth 8", 1},
    {"avif-12bit-444.avif", "avifdec --depth 8", 1},
    // Grey ramps of 4 levels a column and 5 a row: a shift by one pixel shows.
    {"avif-clap-even.avif", "heif-convert", 1},
    {"avif-clap-odd-turned.avif", "heif-convert", 1},
    {"avif-clap-fraction-mirrored.avif", "heif-convert", 1},
    {"tiff-grey-12bit.tif", "ImageMagick", 1},
    {"tiff-grey-32bit.tif", "ImageMagick", 1},
    {"tiff-grey-5bit-alpha.tif", "ImageMagick", 1},
    {"tiff-float32.tif", "PIL", 0},
    {"tiff-float64-range.tif", "ImageMagick", 1},
    {"tiff-float32-rgb-planes.tif", "ImageMagick", 1},
    {"tiff-cmyk-16bit.tif", "ImageMagick", 1},
    {"tiff-cmyk-16bit-planes.tif", "ImageMagick", 1},
    {"tiff-rgba-32bit.tif", "ImageMagick", 1},
    {"cursor-32bit.cur", "ImageMagick", 1},
    {"cursor-4bit.cur", "ImageMagick", 0},
    {"gif-no-colour-table-8.gif", "PIL", 0},
    {"gif-no-colour-table-3.gif", "PIL", 0},
};

// The picture as a bitmap: the route by content, or loading by extension (an icon drawn
// on white, as the route by content draws it).
TBitmap opened(const std::string &path, OpenRoute route)
{
    TPicture picture;
    openOriginal(picture, route, path);
    if (picture.graphic() && picture.graphic()->kind() == GraphicKind::Icon) {
        const TGraphic &icon = *picture.graphic();
        TBitmap bitmap;
        bitmap.setHeight(icon.height());
        bitmap.setWidth(icon.width());
        bitmap.draw(0, 0, icon);
        return bitmap;
    }
    return picture.bitmap();
}

// The largest difference of a channel from the reference, and where.
std::string worstDifference(const TBitmap &bitmap, const Reference &reference, int &worst)
{
    worst = 0;
    std::string where = "nowhere";
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const ColorValue c = bitmap.pixel(x, y);
            const std::uint8_t *want = reference.rgb.data() + (std::size_t(y) * std::size_t(reference.width) + std::size_t(x)) * 3;
            const int d = std::max({std::abs(int(redOf(c)) - want[0]), std::abs(int(greenOf(c)) - want[1]),
                                    std::abs(int(blueOf(c)) - want[2])});
            if (d > worst) {
                worst = d;
                where = std::to_string(x) + "," + std::to_string(y);
            }
        }
    return where;
}

// Verify each picture shows as its independent decoder showed it, by content and by
// extension alike, and that the size probe gives its shown size.
TEST(ReferencePictures, EachShowsAsAnIndependentDecoderShowsIt)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(std::string(row.file) + " against " + row.shownBy);
        const std::string path = kFolder + "/" + row.file;
        const std::string stem = path.substr(0, path.rfind('.'));
        const Reference reference = readPpm(stem + ".ppm");
        for (OpenRoute route : {OpenRoute::ByContent, OpenRoute::ByExtension}) {
            SCOPED_TRACE(route == OpenRoute::ByContent ? "by content" : "by extension");
            TBitmap bitmap;
            ASSERT_EQ(errorOf([&] { bitmap = opened(path, route); }), "(no error)");
            ASSERT_EQ(bitmap.width(), reference.width);
            ASSERT_EQ(bitmap.height(), reference.height);
            int worst = 0;
            const std::string where = worstDifference(bitmap, reference, worst);
            EXPECT_LE(worst, row.tolerance) << "worst at " << where;
        }
        const ProbedSize size = probeOriginalSize(OpenRoute::ByContent, path);
        EXPECT_EQ(size.width, reference.width);
        EXPECT_EQ(size.height, reference.height);
    }
}

// Verify that a cursor is an icon only where cursors are asked for: named .cur or
// found by its content, not named .ico (whose type must be 0 or 1).
TEST(ReferencePictures, ACursorNamedAsAnIconIsRefusedAsItAlwaysWas)
{
    test::TempDir dir;
    const std::vector<std::uint8_t> bytes = readFile(kFolder + "/cursor-4bit.cur");
    test::writeFile(dir.file("c.ico"), bytes);
    test::writeFile(dir.file("c.CUR"), bytes);
    TPicture picture;
    EXPECT_EQ(errorOf([&] { picture.loadFromFile(dir.file("c.ico")); }), "Icon image is not valid");
    EXPECT_EQ(errorOf([&] { picture.loadFromFile(dir.file("c.CUR")); }), "(no error)");
    EXPECT_EQ(errorOf([&] { openOriginal(picture, OpenRoute::ByContent, dir.file("c.ico")); }), "(no error)");
    EXPECT_EQ(picture.bitmap().width(), 32);
    // A directory type above 2 is no cursor either.
    std::vector<std::uint8_t> three = bytes;
    three[2] = 3;
    test::writeFile(dir.file("t.cur"), three);
    EXPECT_EQ(errorOf([&] { picture.loadFromFile(dir.file("t.cur")); }), "Icon image is not valid");
}

// Verify the clean aperture's edge cases: a box that leaves nothing of the picture, or
// has a zero denominator, is refused as the HEIC reader's library refuses it; one
// reaching beyond the picture is cut to it.
TEST(ReferencePictures, ACleanApertureOutsideThePictureIsRefusedAndOneBeyondItIsCut)
{
    const std::vector<std::uint8_t> original = readFile(kFolder + "/avif-clap-even.avif");
    auto withClap = [&](std::initializer_list<std::int32_t> values) {
        std::vector<std::uint8_t> bytes = original;
        const std::string text(bytes.begin(), bytes.end());
        std::size_t at = text.find("clap") + 4;
        for (std::int32_t v : values) {
            for (int k = 3; k >= 0; --k)
                bytes[at++] = std::uint8_t(std::uint32_t(v) >> (8 * k));
        }
        return bytes;
    };
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::string error;
        int width, height;
    };
    const Case cases[] = {
        {"zero denominator", withClap({40, 0, 32, 1, 0, 1, 0, 1}), "Bitmap image is not valid", 0, 0},
        {"wholly to the right", withClap({10, 1, 10, 1, 100, 1, 0, 1}), "Bitmap image is not valid", 0, 0},
        {"of no width", withClap({0, 1, 10, 1, 0, 1, 0, 1}), "Bitmap image is not valid", 0, 0},
        {"wider and taller than the picture", withClap({100, 1, 60, 1, 0, 1, 0, 1}), "(no error)", 32, 24},
        {"a single pixel in the corner", withClap({1, 1, 1, 1, -31, 2, -23, 2}), "(no error)", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        EXPECT_EQ(errorOf([&] { bitmap = decodeRaster(RasterFormat::Avif, ByteView(c.bytes.data(), c.bytes.size())); }),
                  c.error);
        if (c.error == "(no error)") {
            EXPECT_EQ(bitmap.width(), c.width);
            EXPECT_EQ(bitmap.height(), c.height);
        }
    }
}

// Verify that a TIFF neither libtiff's RGBA reader nor the sample reader reads is
// refused with the reason as the error's detail.
TEST(ReferencePictures, AnUnreadTiffIsRefusedNamingWhy)
{
    // The 32-bit grey picture, its photometric interpretation made CIE L*a*b* (8).
    std::vector<std::uint8_t> bytes = readFile(kFolder + "/tiff-grey-32bit.tif");
    const std::uint32_t directory = test::get32(bytes, 4);
    const std::uint32_t entries = std::uint32_t(bytes[directory] | bytes[directory + 1] << 8);
    bool changed = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + 12 * i;
        if (bytes[at] == 262 % 256 && bytes[at + 1] == 262 / 256) {
            bytes[at + 8] = 8;
            changed = true;
        }
    }
    ASSERT_TRUE(changed);
    try {
        decodeRaster(RasterFormat::Tiff, ByteView(bytes.data(), bytes.size()));
        ADD_FAILURE() << "decoded";
    } catch (const PictureError &e) {
        EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        EXPECT_EQ(e.detail(), "photometric interpretation 8 is not read at 32 bits a sample");
    }
}

} // namespace
