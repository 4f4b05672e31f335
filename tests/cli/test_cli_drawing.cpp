// tamvid-cli starts without Qt: metafiles and the PNG images inside icons are drawn by
// the module tamvid-draw.so, loaded beside the executable on first use; PNG, TIFF, WebP,
// GIF, HEIC and AVIF pictures are read by the module tamvid-formats.so, loaded the same
// way.

#include "CliRunner.h"
#include "FormatFixtures.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/MetafileFormat.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace tamvid::test {
namespace {

TBitmap loadBitmap(const std::string &path)
{
    TPicture picture;
    picture.loadFromFile(path);
    return picture.bitmap();
}

TEST(CliDrawingModule, MetafilesAreDrawnByTheModule)
{
    TempDir dir;
    writeFile(dir.file("half.emf"), halfBlackEmf());
    CliResult r = runCli({"decode", "--route", "metafile", dir.file("half.emf"), dir.file("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const TBitmap drawn = loadBitmap(dir.file("out.bmp"));
    ASSERT_EQ(drawn.width(), 20);
    ASSERT_EQ(drawn.height(), 10);
    EXPECT_EQ(drawn.pixel(4, 4), 0x000000u);
    EXPECT_EQ(drawn.pixel(15, 4), kWhite);
}

// A copy of the program without its module still does all its bitmap work, and says why
// it cannot draw a metafile instead of failing at start.
TEST(CliDrawingModule, MissingModuleFailsOnlyTheDrawing)
{
    TempDir dir;
    const std::string lone = dir.file("tamvid-cli");
    std::filesystem::copy_file(TAMVID_CLI_PATH, lone);
    std::filesystem::permissions(lone, std::filesystem::perms::owner_all);
    writeFile(dir.file("half.emf"), halfBlackEmf());
    writeFile(dir.file("p.bmp"), bmp24(8, 4, [](int x, int y) { return std::uint32_t(x * 30 + y); }));
    writeFile(dir.file("m.txt"), asBytes("hi"));

    CliRun hide({"hide", dir.file("p.bmp"), dir.file("m.txt"), dir.file("t.bmp")});
    hide.program = lone;
    CliResult hidden = runCli(hide);
    EXPECT_EQ(hidden.status, 0) << hidden.err;

    CliRun decode({"decode", "--route", "metafile", dir.file("half.emf"), dir.file("out.bmp")});
    decode.program = lone;
    CliResult r = runCli(decode);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Cannot load the drawing module (tamvid-draw.so not found beside "), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bmp")));
}

// A copy of the program with its drawing module but without the format module: bitmap
// files and JPEG files are hidden in and read back (a target written as PNG too, which
// needs no module), a metafile is still drawn, and a PNG original fails with the
// module's name and exit status 1, writing nothing.
TEST(CliDrawingModule, MissingFormatModuleFailsOnlyTheFormats)
{
    TempDir dir;
    const std::string lone = dir.file("tamvid-cli");
    std::filesystem::copy_file(TAMVID_CLI_PATH, lone);
    std::filesystem::permissions(lone, std::filesystem::perms::owner_all);
    const std::filesystem::path built = std::filesystem::path(TAMVID_CLI_PATH).parent_path();
    std::filesystem::copy_file(built / "tamvid-draw.so", dir.file("tamvid-draw.so"));
    ASSERT_TRUE(std::filesystem::exists(built / "tamvid-formats.so")) << "the module this test leaves out";
    auto runLone = [&](std::vector<std::string> args) {
        CliRun run(std::move(args));
        run.program = lone;
        return runCli(run);
    };
    writeFile(dir.file("m.txt"), asBytes("no formats needed"));
    writeFile(dir.file("p.bmp"), bmp24(16, 9, [](int x, int y) { return std::uint32_t(x * 30 + y * 700); }));
    writeFile(dir.file("p.jpg"), jpeg(24, 16));
    writeFile(dir.file("half.emf"), halfBlackEmf());
    // A PNG file with a damaged ancillary chunk (a comment whose check is wrong) is read
    // whole, by the module's libpng, which passes over that chunk; a sound one, plain or
    // interlaced, is read a batch of rows at a time by the program's own reader, without
    // the module.
    {
        Bytes png = fixtures::png(16, 9, 2, 8, false, fixtures::colourful);
        const Bytes comment{0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 0, 0, 0, 0};
        png.insert(png.begin() + 33, comment.begin(), comment.end()); // after the signature and IHDR
        writeFile(dir.file("p.png"), png);
    }
    writeFile(dir.file("rows.png"), fixtures::png(16, 9, 2, 8, false, fixtures::colourful));
    writeFile(dir.file("rows-i.png"), fixtures::png(16, 9, 2, 8, true, fixtures::colourful));
    for (const char *rowsPng : {"rows.png", "rows-i.png"}) {
        SCOPED_TRACE(rowsPng);
        CliResult hidden = runLone({"hide", dir.file(rowsPng), dir.file("m.txt"), dir.file("rows.bmp")});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        CliResult revealed = runLone({"reveal", dir.file(rowsPng), dir.file("rows.bmp")});
        EXPECT_EQ(revealed.status, 0) << revealed.err;
        EXPECT_EQ(revealed.out, "no formats needed");
        EXPECT_EQ(runCli({"hide", dir.file(rowsPng), dir.file("m.txt"), dir.file("whole.bmp")}).status, 0);
        EXPECT_TRUE(readFile(dir.file("rows.bmp")) == readFile(dir.file("whole.bmp")));
    }

    for (const char *original : {"p.bmp", "p.jpg"}) {
        for (const char *target : {"t.bmp", "t.png"}) {
            SCOPED_TRACE(std::string(original) + " to " + target);
            CliResult hidden = runLone({"hide", dir.file(original), dir.file("m.txt"), dir.file(target)});
            ASSERT_EQ(hidden.status, 0) << hidden.err;
            if (std::string(target) == "t.bmp") {
                CliResult revealed = runLone({"reveal", dir.file(original), dir.file(target)});
                EXPECT_EQ(revealed.status, 0) << revealed.err;
                EXPECT_EQ(revealed.out, "no formats needed");
            } else {
                // Reading a PNG target is the module's work: the built program with it.
                EXPECT_EQ(runCli({"reveal", dir.file(original), dir.file(target)}).out, "no formats needed");
            }
        }
    }
    CliResult drawn = runLone({"decode", dir.file("half.emf"), dir.file("half.bmp")});
    EXPECT_EQ(drawn.status, 0) << drawn.err;

    // Named after the PNG file that needed the module.
    const std::string missing =
        ": Cannot load the picture format module (tamvid-formats.so not found beside " + dir.path() + ")\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"hide", dir.file("p.png"), dir.file("m.txt"), dir.file("from-png.bmp")},
          std::vector<std::string>{"capacity", dir.file("p.png")},
          std::vector<std::string>{"info", "--route", "bitmap", dir.file("p.png")},
          std::vector<std::string>{"reveal", dir.file("p.bmp"), dir.file("p.png")}}) {
        SCOPED_TRACE(args[0]);
        CliResult r = runLone(args);
        EXPECT_EQ(r.status, 1);
        const std::string png = args[0] == "reveal" ? args.back() : args.at(args.size() - (args[0] == "hide" ? 3 : 1));
        EXPECT_EQ(r.err, "tamvid-cli: " + png + missing);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("from-png.bmp")));
}

} // namespace
} // namespace tamvid::test
