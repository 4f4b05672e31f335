// The spill file: a bitmap file stored bottom row first, made from rows that come top
// row first, reaches an output that cannot place rows (a pipe) whole and in order.
#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/SpillFile.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/model/TBitmap.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tamvid;

namespace {

TBitmap gradient(int width, int height)
{
    TBitmap bitmap = TBitmap::create(PixelFormat::Bit32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            bitmap.mutableScanLine(y)[x] = std::uint8_t(x * 3 + y * 11);
    return bitmap;
}

} // namespace

// Verify that the rows placed out of order (the bottom row written first comes last)
// come back as writeBmp's bytes for the same picture, whatever its size.
TEST(SpillFile, HandsOnTheBitmapFileWholeAndInOrder)
{
    struct Row {
        const char *name;
        int width, height;
    };
    const Row rows[] = {{"odd width", 47, 33}, {"one pixel", 1, 1}, {"more rows than a batch", 300, 700}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const TBitmap bitmap = gradient(row.width, row.height);
        MemorySink expected;
        writeBmp(bitmap, expected);
        const BmpRowSource source = [&](const int *ys, int count, const std::uint8_t **out) {
            for (int k = 0; k < count; ++k)
                out[k] = bitmap.scanLine(ys[k]);
        };
        SpillFile spill;
        writeBmpTopFirst(bitmap, spill, {}, source);
        MemorySink got;
        spill.copyInto(got);
        EXPECT_EQ(got.bytes, expected.bytes);
    }
}

// Verify that a temporary folder that cannot take the file is a write error, not a crash.
TEST(SpillFile, NoTemporaryFolderIsAWriteError)
{
    const char *old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/folder", 1);
    EXPECT_THROW(SpillFile(), PictureError);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
