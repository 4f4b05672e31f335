// tamvid-cli over the formats read through decoding libraries: the default route opens
// a picture by its content whatever its name, --route bitmap by its extension as the
// window does, and a message hidden in each comes back from the saved bitmap file, and
// from that target written as PNG.
#include "CliRunner.h"
#include "FormatFixtures.h"
#include "picture/model/TBitmap.h"
#include "picture/model/TPicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace tamvid::test {
namespace {

using fixtures::Rgba;

struct Picture {
    const char *name;
    const char *extension;
    int width, height;
    Bytes (*make)();
};

const Picture kPictures[] = {
    {"PNG", "png", 40, 30, [] { return fixtures::png(40, 30, 6, 8, true, fixtures::translucent); }},
    {"TIFF", "tif", 40, 30,
     [] {
         fixtures::TiffLayout tiles;
         tiles.tileSide = 32;
         return fixtures::tiff(40, 30, tiles, fixtures::colourful);
     }},
    {"WebP", "webp", 40, 30, [] { return fixtures::webpLossless(40, 30, fixtures::colourful); }},
    {"GIF", "gif", 40, 30,
     [] { return fixtures::gif(40, 30, [](int x, int y) { return Rgba{std::uint8_t(x * 6), std::uint8_t(y % 2 * 99), 0, 255}; }, false); }},
    {"HEIC", "heic", 40, 30, [] { return fixtures::heic(40, 30, fixtures::colourful); }},
    {"AVIF", "avif", 40, 30, [] { return fixtures::avif(40, 30, fixtures::colourful, false); }},
};

TEST(CliFormats, EachFormatOpensByContentAndByExtensionAndKeepsAMessage)
{
    TempDir dir;
    writeFile(dir.file("message.txt"), asBytes("hidden in a picture"));
    for (const Picture &p : kPictures) {
        SCOPED_TRACE(p.name);
        const std::string named = dir.file(std::string("picture.") + p.extension);
        const std::string misnamed = dir.file("picture.bmp"); // content wins over the name
        writeFile(named, p.make());
        writeFile(misnamed, p.make());
        const std::string size = " width=" + std::to_string(p.width) + " height=" + std::to_string(p.height);
        const std::string capacity = std::to_string(p.width * p.height / 8) + "\n";

        EXPECT_EQ(runCli({"info", misnamed}).out, "kind=bitmap" + size + " bpp=32 palette=0\n");
        EXPECT_EQ(runCli({"info", "--route", "bitmap", named}).out, "kind=bitmap" + size + " bpp=32 palette=0\n");
        EXPECT_EQ(runCli({"capacity", misnamed}).out, capacity);
        EXPECT_EQ(runCli({"capacity", "--route", "bitmap", named}).out, capacity);

        // Hide by content, reveal by content; then the window's way, by extension.
        const std::string target = dir.file("target.bmp");
        CliResult hidden = runCli({"hide", misnamed, dir.file("message.txt"), target});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(runCli({"reveal", misnamed, target}).out, "hidden in a picture");
        EXPECT_EQ(runCli({"reveal", "--route", "bitmap", named, target}).out, "hidden in a picture");

        // The target as a PNG file, under a name that says nothing: reveal opens it by
        // its content, and the window's Decrypt Image by its extension.
        TPicture saved;
        saved.loadFromFile(target);
        const TBitmap &bits = saved.bitmap();
        const Bytes targetPng = fixtures::png(bits.width(), bits.height(), 2, 8, false, [&](int x, int y) {
            const ColorValue c = bits.pixel(x, y);
            return Rgba{std::uint8_t(redOf(c)), std::uint8_t(greenOf(c)), std::uint8_t(blueOf(c)), 255};
        });
        writeFile(dir.file("target.out"), targetPng);
        writeFile(dir.file("target.png"), targetPng);
        EXPECT_EQ(runCli({"reveal", named, dir.file("target.out")}).out, "hidden in a picture");
        TPicture original, pngTarget;
        original.loadFromFile(named);
        pngTarget.loadFromFile(dir.file("target.png"));
        ASSERT_EQ(pngTarget.bitmap().width(), p.width);
        int changed = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                changed += original.bitmap().pixel(x, y) != pngTarget.bitmap().pixel(x, y);
        EXPECT_GT(changed, 0) << "the PNG target carries the message's flipped bits";
    }
}

// The default route tells every known signature from the bytes, whatever the name;
// a file of no known signature is opened by its extension.
TEST(CliFormats, TheDefaultRouteOpensByContent)
{
    TempDir dir;
    writeFile(dir.file("photo.png"), jpeg(33, 17));
    writeFile(dir.file("p24.jpg"), bmp24(9, 7, [](int x, int y) { return std::uint32_t(x * 20 + y); }));
    writeFile(dir.file("text.bmp"), asBytes("not a picture at all"));
    writeFile(dir.file("text.zzz"), asBytes("not a picture at all"));
    struct Row { std::vector<std::string> args; std::string out; int status; };
    const Row rows[] = {
        {{"info", dir.file("photo.png")}, "kind=bitmap width=33 height=17 bpp=24 palette=0\n", 0},
        {{"capacity", dir.file("photo.png")}, "70\n", 0},
        {{"info", "--route", "auto", dir.file("p24.jpg")}, "kind=bitmap width=9 height=7 bpp=24 palette=0\n", 0},
        {{"capacity", dir.file("p24.jpg")}, "7\n", 0},
        // The window's route keeps loading by extension.
        {{"info", "--route", "bitmap", dir.file("photo.png")}, "", 1},
        {{"info", "--route", "bitmap", dir.file("p24.jpg")}, "kind=jpeg width=0 height=0\n", 1},
        {{"info", dir.file("text.bmp")}, "", 1},
        {{"info", dir.file("text.zzz")}, "", 1},
    };
    for (const Row &r : rows) {
        CliResult result = runCli(r.args);
        SCOPED_TRACE(r.args.back() + ": " + result.err);
        if (r.status == 0) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, r.out);
        } else {
            EXPECT_NE(result.err, "");
        }
    }
    EXPECT_NE(runCli({"info", dir.file("text.bmp")}).err.find("Bitmap image is not valid"), std::string::npos);
    EXPECT_NE(runCli({"info", dir.file("text.zzz")}).err.find("Unknown picture file extension (.zzz)"), std::string::npos);
}

} // namespace
} // namespace tamvid::test
