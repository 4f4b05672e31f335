// tamvid-cli starts without Qt: metafiles and the PNG images inside icons are drawn by
// the module tamvid-draw.so, loaded beside the executable on first use.

#include "CliRunner.h"
#include "picture/model/TBitmap.h"
#include "picture/model/TPicture.h"
#include "TestSupport.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/MetafileFormat.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace tamvid::test {
namespace {

// A 20 x 10 enhanced metafile (frame in 0.01 mm on a 10-pixels-a-millimetre reference
// device, so logical units are pixels) with a black rectangle over its left half.
Bytes halfBlackEmf()
{
    using namespace metafile;
    EmfWriter out;
    out.record(emr::kSelectObject, {std::int32_t(0x80000000u | 4)}); // BLACK_BRUSH
    out.record(emr::kRectangle, {0, 0, 10, 10});
    EmfHeader h;
    h.frame = IntRect{0, 0, 200, 100};
    h.bounds = IntRect{0, 0, 19, 9};
    h.devicePixels = IntSize{1000, 1000};
    h.deviceMillimetres = IntSize{100, 100};
    h.handleCount = 1;
    return out.finish(h);
}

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

} // namespace
} // namespace tamvid::test
