// One look at a file: a picture identified once is read from the file identified, even
// when another file takes its name before it is read, whole or by its rows.
#include "base/FileIO.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/model/TBitmap.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/open/PictureInput.h"
#include "picture/open/PictureRows.h"
#include "picture/open/TPicture.h"
#include "picture/png/PngWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tamvid;

namespace {

std::vector<std::uint8_t> pictureFile(bool png, int width, int height)
{
    TBitmap bitmap = TBitmap::create(PixelFormat::Bit32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.mutableScanLine(y)[4 * x + 2] = std::uint8_t(x * 7 + y);
    MemorySink sink;
    if (png)
        writePng(bitmap, sink);
    else
        writeBmp(bitmap, sink);
    return sink.bytes;
}

} // namespace

// Verify that the whole picture and the rows come from the file that was identified:
// a second look at the name would read the 9 x 4 picture that replaced it.
TEST(PictureInput, ReadsTheFileItIdentifiedAfterTheNameIsReplaced)
{
    struct Row {
        const char *name;
        bool png;
        OpenRoute route;
        RowReader rows;
    };
    const Row rows[] = {
        {"bitmap by content", false, OpenRoute::ByContent, RowReader::Bitmap},
        {"bitmap by extension", false, OpenRoute::ByExtension, RowReader::Bitmap},
        {"PNG by content", true, OpenRoute::ByContent, RowReader::Png},
        {"PNG by extension", true, OpenRoute::ByExtension, RowReader::Png},
    };
    test::TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = dir.file(row.png ? "picture.png" : "picture.bmp");
        const std::string other = dir.file(row.png ? "other.png" : "other.bmp");
        test::writeFile(name, pictureFile(row.png, 5, 3));
        test::writeFile(other, pictureFile(row.png, 9, 4));
        std::unique_ptr<PictureInput> input = PictureInput::identify(row.route, name);
        ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
        EXPECT_EQ(input->rowReader(), row.rows);

        TPicture whole;
        openOriginal(whole, *input);
        ASSERT_TRUE(whole.hasGraphic());
        EXPECT_EQ(whole.graphic()->width(), 5);
        EXPECT_EQ(whole.graphic()->height(), 3);
        if (row.png) {
            // Twice: the row reader reads the file from its start each time it opens.
            for (int pass = 0; pass < 2; ++pass) {
                std::unique_ptr<PictureRows> pictureRows = openPictureRows(*input);
                ASSERT_TRUE(pictureRows);
                EXPECT_EQ(pictureRows->width(), 5);
                std::vector<std::uint8_t> out(5 * 3 * 4);
                pictureRows->readRows(3, out.data());
                EXPECT_EQ(out[4 * 4 + 2], 4 * 7) << "the top row's fifth red byte";
            }
        }
    }
}

// Verify a bitmap file from a pipe is read by its rows like any other: its bytes (the
// first ones, read to identify it, put back) go into a regular file of their own, no
// further than its headers let the picture need, and its rows are the picture's.
TEST(PictureInput, BitmapFromAPipeIsReadByItsRows)
{
    std::vector<std::uint8_t> bytes = pictureFile(false, 5, 3);
    const std::size_t fileSize = bytes.size();
    // What follows the picture in the pipe; all of it fits in the pipe's buffer.
    bytes.resize(fileSize + 8000, 0xEE);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(ends[1]);
    });
    {
        std::unique_ptr<PictureInput> input =
            PictureInput::identify(OpenRoute::ByContent, "/proc/self/fd/" + std::to_string(ends[0]));
        EXPECT_EQ(input->rowReader(), RowReader::Bitmap);
        EXPECT_TRUE(input->regular());
        struct stat st;
        ASSERT_EQ(::fstat(input->descriptor(), &st), 0);
        EXPECT_GE(std::size_t(st.st_size), fileSize);
        EXPECT_LT(std::size_t(st.st_size), bytes.size()) << "read no further than the headers let the picture need";
        std::unique_ptr<PictureRows> rows = openPictureRows(*input);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->width(), 5);
        ASSERT_EQ(rows->height(), 3);
        std::vector<std::uint8_t> out(5 * 3 * 4);
        rows->readRows(3, out.data());
        EXPECT_EQ(out[4 * 4 + 2], 4 * 7) << "the top row's fifth red byte";
        EXPECT_EQ(out[2 * 5 * 4 + 4 * 4 + 2], 4 * 7 + 2) << "the bottom row's fifth red byte";
    }
    ::close(ends[0]);
    writer.join();
}
