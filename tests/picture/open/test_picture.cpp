#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/open/PictureFormats.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace tamvid;

using test::errorOf;

// Verify the extension rule: the text after the last dot of the file's own name, any
// case, and the error that names the extension as written.
TEST(PictureLoad, ExtensionSelectsKind)
{
    struct Row { const char *name; ExtensionKind kind; const char *extension; };
    const Row rows[] = {
        {"/a/PHOTO.JPG", ExtensionKind::Jpeg, "JPG"},
        {"photo.Jpeg", ExtensionKind::Jpeg, "Jpeg"},
        {"x.bmp", ExtensionKind::Bitmap, "bmp"},
        {"x.tar.WMF", ExtensionKind::Metafile, "WMF"},
        {"x.emf", ExtensionKind::Metafile, "emf"},
        {"x.ico", ExtensionKind::Icon, "ico"},
        {"arrow.Cur", ExtensionKind::Icon, "Cur"},
        {"photo.png", ExtensionKind::Raster, "png"},
        {"photo.xcf", ExtensionKind::Unknown, "xcf"},
        {"/dir.bmp/noextension", ExtensionKind::Unknown, ""},
        {"trailingdot.", ExtensionKind::Unknown, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pictureExtension(row.name), row.extension);
        EXPECT_EQ(kindForExtension(pictureExtension(row.name)), row.kind);
    }
    TPicture picture;
    EXPECT_EQ(errorOf([&] { picture.loadFromFile("photo.xcf"); }), "Unknown picture file extension (.xcf)");
    EXPECT_EQ(errorOf([&] { picture.loadFromFile("/tmp/name"); }), "Unknown picture file extension (.)");
    EXPECT_EQ(errorOf([&] { picture.loadFromFile("/nonexistent/x.bmp"); }), "Cannot open file /nonexistent/x.bmp");
}

// Verify a failed load keeps the previous graphic, and a 0-byte bitmap file loads as
// an empty bitmap.
TEST(PictureLoad, FailedLoadKeepsPrevious)
{
    test::TempDir dir;
    test::writeFile(dir.file("empty.bmp"), {});
    test::writeFile(dir.file("bad.bmp"), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    TPicture picture;
    picture.assign(TBitmap::create(PixelFormat::Bit24, 2, 2));
    const TGraphic *before = picture.graphic();
    EXPECT_EQ(errorOf([&] { picture.loadFromFile(dir.file("bad.bmp")); }), "Bitmap image is not valid");
    EXPECT_EQ(picture.graphic(), before);

    picture.loadFromFile(dir.file("empty.bmp"));
    ASSERT_TRUE(picture.hasGraphic());
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Bitmap);
    EXPECT_TRUE(picture.bitmap().empty());
}

// Verify copies between pictures are independent both ways.
TEST(PictureCopy, Independent)
{
    TPicture a, b;
    a.assign(TBitmap::create(PixelFormat::Bit24, 3, 3));
    b.assign(a);
    b.bitmap().setPixel(1, 1, 0x00ABCDEF);
    EXPECT_EQ(a.bitmap().pixel(1, 1), 0u);
    a.bitmap().setPixel(0, 0, 0x00111111);
    EXPECT_EQ(b.bitmap().pixel(0, 0), 0u);

    TPicture none;
    b.assign(none);
    EXPECT_FALSE(b.hasGraphic());
}

// Verify the bitmap view of a picture without a bitmap replaces its content by an empty
// bitmap, and that a picture without a graphic saves nothing.
TEST(PictureView, ReplacesOtherKinds)
{
    TPicture picture;
    int changes = 0;
    picture.setOnChange([&] { ++changes; });
    TBitmap &view = picture.bitmap();
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(view.pixelFormat(), PixelFormat::Device);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(&picture.bitmap(), &view);
    EXPECT_EQ(changes, 1);

    test::TempDir dir;
    TPicture nothing;
    nothing.saveToFile(dir.file("none.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.bmp")));
}
