// The size probe behind `tamvid-cli capacity` against opening the picture for real: from
// the headers alone it must give the size of the bitmap view that opening gives, and
// the same error text, for every route and kind of file.

#include "JpegTestSupport.h"
#include "picture/open/SizeProbe.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <jerror.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// What one way of reading a file came to: a size or an error text. A field that was not set keeps
// its default, so a failure on one side and an empty picture on the other still differ in the
// error.
struct Seen {
    ProbedSize size;
    std::string error;
};

// The reference side of the comparison: opens the picture in full and reads the size from its
// bitmap view. The picture is new for each call, so nothing from an earlier file can stand in for
// a failed load.
Seen byOpening(OpenRoute route, const std::string &path)
{
    Seen seen;
    try {
        TPicture picture;
        openOriginal(picture, route, path);
        // The view turns a picture of another kind into an empty bitmap, so such a picture counts
        // as having no size.
        const TBitmap &bitmap = picture.bitmap();
        // An empty bitmap can still carry one side, such as width 0 with height 120. Only a bitmap
        // with pixels sets the size, and byProbing levels its result the same way.
        if (!bitmap.empty())
            seen.size = {bitmap.width(), bitmap.height()};
    } catch (const std::exception &e) {
        seen.error = e.what();
    }
    return seen;
}

// The side under test. Its result has the same form as that of byOpening, so the two can be
// compared field by field.
Seen byProbing(OpenRoute route, const std::string &path)
{
    Seen seen;
    try {
        seen.size = probeOriginalSize(route, path);
        // A size with an empty side becomes the default one; otherwise a 0 x 9 header could differ
        // from the unset size that byOpening leaves for an empty bitmap.
        if (seen.size.empty())
            seen.size = {};
    } catch (const std::exception &e) {
        seen.error = e.what();
    }
    return seen;
}

// Each side opens the path for itself, so the file must stay unchanged between the two calls and
// be readable twice. The checks do not stop at the first mismatch: a wrong error is shown along
// with the sizes that came with it.
void expectProbeMatches(OpenRoute route, const std::string &path)
{
    const Seen opened = byOpening(route, path);
    const Seen probed = byProbing(route, path);
    EXPECT_EQ(probed.error, opened.error);
    EXPECT_EQ(probed.size.width, opened.size.width);
    EXPECT_EQ(probed.size.height, opened.size.height);
}

// Builds a 24-bit bitmap file with a 40-byte info header. A negative height marks rows stored top
// down, and a planes value other than 1 makes the header invalid.
Bytes bitmapFile(std::int32_t width, std::int32_t height, std::uint16_t planes = 1)
{
    // Rows are padded to a multiple of 4 bytes: 37 pixels take 111 bytes and a stride of 112. A
    // negative width counts as 0 here, since converting it to an unsigned type would give an
    // enormous stride.
    const std::size_t stride = ((std::size_t(std::max(width, 0)) * 24 + 31) / 32) * 4;
    // The pixel data stops at 4096 bytes whatever the header claims. 37 x 21 gets all its 2352
    // bytes, while 30000 x 30000 would need 2.7 billion and so claims far more than the file
    // holds.
    const std::size_t data = std::min<std::size_t>(stride * std::size_t(std::abs(height)), 4096);
    Bytes b{'B', 'M'};
    put32(b, std::uint32_t(54 + data));
    put32(b, 0);
    // The pixels start at 54: 14 bytes of file header and 40 of info header.
    put32(b, 54);
    put32(b, 40);
    put32(b, std::uint32_t(width));
    put32(b, std::uint32_t(height));
    put16(b, planes);
    put16(b, 24);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    b.resize(b.size() + data, 0x5A);
    return b;
}

// A JPEG file with segments inserted after its SOI marker.
Bytes withSegment(const Bytes &jpeg, std::uint8_t marker, std::size_t length)
{
    // The 4 extra bytes are the marker and the length field. The payload is filled with 'x', so it
    // holds no 0xFF that could look like a marker.
    Bytes out(jpeg.size() + length + 4, 'x');
    std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
    out[2] = 0xFF;
    out[3] = marker;
    // The length is big-endian and counts its own two bytes: a payload of 60000 is written as
    // 60002, bytes 0xEA 0x62. The payload can therefore be at most 65533 bytes.
    out[4] = std::uint8_t((length + 2) >> 8);
    out[5] = std::uint8_t(length + 2);
    std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + std::ptrdiff_t(6 + length));
    return out;
}

// The frame header says width x height whatever the data holds.
Bytes claimingSize(Bytes jpeg, int width, int height)
{
    // Finds the baseline frame header; a progressive file has another marker, and at(0) would
    // throw. Counted from the 0xFF, the marker, length and precision take 5 bytes, then come
    // height and width, high byte first.
    const std::size_t sof = findMarkers(jpeg, 0xC0).at(0);
    jpeg[sof + 5] = std::uint8_t(height >> 8);
    jpeg[sof + 6] = std::uint8_t(height);
    jpeg[sof + 7] = std::uint8_t(width >> 8);
    jpeg[sof + 8] = std::uint8_t(width);
    return jpeg;
}

// A cursor of one 5 x 3 image of 1 bit a pixel, its hot spot at (2, 1).
Bytes cursorFile()
{
    Bytes b;
    put16(b, 0);
    put16(b, 2);
    put16(b, 1);
    b.insert(b.end(), {5, 3, 2, 0});
    put16(b, 2); // hot spot
    put16(b, 1);
    // Info header, two palette entries, then three colour rows and three mask rows of 4 bytes
    // each: 72 bytes. They start at 22, after the 6-byte directory and its one 16-byte entry.
    const std::uint32_t size = 40 + 8 + 3 * 4 + 3 * 4;
    put32(b, size);
    put32(b, 22);
    put32(b, 40);
    put32(b, 5);
    // The height covers the colour rows and the mask rows together, so 3 rows of image are given
    // as 6.
    put32(b, 6);
    put16(b, 1);
    put16(b, 1);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    put32(b, 0);          // black
    put32(b, 0x00FFFFFF); // white
    // 0xA8 is 10101 in its top five bits, white first, and 0x50 is 01010, black first, so the rows
    // alternate like a chessboard.
    for (int row = 0; row < 3; ++row)
        put32(b, row == 1 ? 0xA8u : 0x50u); // colour rows, bottom up, the first pixel in the high bit
    for (int row = 0; row < 3; ++row)
        put32(b, 0); // the AND mask: all drawn
    return b;
}

// The file is made by a function, so its bytes are built when the test runs, and an exception
// while building them fails that one test. The file name matters as well: by extension, it selects
// the reader.
struct Case {
    const char *name;
    OpenRoute route;
    const char *fileName;
    std::function<Bytes()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name << " (" << c.fileName << ", route " << int(c.route) << ")";
}

Bytes colour(int w, int h, EncodeOptions o = {})
{
    return encodeJpeg(makeRaster(w, h, 3), JCS_RGB, o);
}

// The rows hold inputs only, with no expected size or error, because opening the file supplies the
// answer. A new row needs a name that stays unique once its punctuation has become underscores.
const Case kCases[] = {
    {"bitmap", OpenRoute::ByExtension, "a.bmp", [] { return bitmapFile(37, 21); }},
    {"top-down bitmap", OpenRoute::ByExtension, "a.BMP", [] { return bitmapFile(5, -9); }},
    {"bitmap of width 0", OpenRoute::ByExtension, "a.bmp", [] { return bitmapFile(0, 9); }},
    {"bitmap with two planes", OpenRoute::ByExtension, "a.bmp", [] { return bitmapFile(4, 4, 2); }},
    {"bitmap beyond the side ceiling", OpenRoute::ByExtension, "a.bmp", [] { return bitmapFile(1 << 21, 1); }},
    {"bitmap claiming too much for its bytes", OpenRoute::ByExtension, "a.bmp", [] { return bitmapFile(30000, 30000); }},
    {"bitmap cut in its header", OpenRoute::ByExtension, "a.bmp", [] { return Bytes{'B', 'M', 1, 2, 3}; }},
    {"empty bitmap file", OpenRoute::ByExtension, "a.bmp", [] { return Bytes{}; }},
    {"JPEG data named .bmp", OpenRoute::ByExtension, "a.bmp", [] { return colour(8, 8); }},
    {"JPEG by extension", OpenRoute::ByExtension, "a.jpg", [] { return colour(40, 30); }},
    {"damaged JPEG by extension", OpenRoute::ByExtension, "a.jpeg", [] { return Bytes{0xFF, 0xD8, 0xFF, 0x01}; }},
    {"empty JPEG by extension", OpenRoute::ByExtension, "a.jpeg", [] { return Bytes{}; }},
    {"icon", OpenRoute::ByExtension, "a.ico", [] { return Bytes{0, 0, 1, 0, 0, 0}; }},
    {"icon of type 2", OpenRoute::ByExtension, "a.ico", [] { return Bytes{0, 0, 2, 0, 0, 0}; }},
    {"cursor by extension", OpenRoute::ByExtension, "a.cur", [] { return cursorFile(); }},
    {"cursor of type 3 by extension", OpenRoute::ByExtension, "a.cur", [] { return Bytes{0, 0, 3, 0, 0, 0}; }},
    {"by content, a cursor named .ico", OpenRoute::ByContent, "a.ico", [] { return cursorFile(); }},
    {"icon cut short", OpenRoute::ByExtension, "a.ico", [] { return Bytes{0, 0, 1}; }},
    {"metafile that is none", OpenRoute::ByExtension, "a.wmf", [] { return Bytes(200, 7); }},
    {"unknown extension", OpenRoute::ByExtension, "a.xcf", [] { return bitmapFile(3, 3); }},
    {"no extension", OpenRoute::ByExtension, "picture", [] { return bitmapFile(3, 3); }},
    {"JPEG route", OpenRoute::Jpeg, "a.bmp", [] { return colour(61, 17); }},
    {"JPEG route, grey", OpenRoute::Jpeg, "a.jpg", [] { return encodeJpeg(makeRaster(9, 33, 1), JCS_GRAYSCALE); }},
    {"JPEG route, progressive", OpenRoute::Jpeg, "a.jpg", [] {
         EncodeOptions o;
         o.progressive = true;
         return colour(50, 20, o);
     }},
    {"JPEG route, header beyond the first chunk", OpenRoute::Jpeg, "a.jpg",
     [] { return withSegment(withSegment(colour(24, 16), 0xE1, 60000), 0xFE, 60000); }},
    {"JPEG route, file ends in a segment", OpenRoute::Jpeg, "a.jpg", [] {
         // The inserted payload runs from byte 6 to byte 60005, so a cut at 30000 falls inside it
         // and the frame header is never reached.
         Bytes b = withSegment(colour(24, 16), 0xE1, 60000);
         b.resize(30000);
         return b;
     }},
    {"JPEG route, cut after the header", OpenRoute::Jpeg, "a.jpg", [] {
         Bytes b = colour(64, 64);
         // Keeps every header before the scan and 40 bytes from the scan marker on, so the size
         // can be read although most of the pixel data is gone.
         b.resize(findMarkers(b, 0xDA).at(0) + 40);
         return b;
     }},
    {"JPEG route, claiming too much for its bytes", OpenRoute::Jpeg, "a.jpg",
     [] { return claimingSize(colour(16, 16), 60000, 60000); }},
    {"JPEG route over a bitmap", OpenRoute::Jpeg, "a.bmp", [] { return bitmapFile(3, 3); }},
    {"JPEG route over an empty file", OpenRoute::Jpeg, "a.jpg", [] { return Bytes{}; }},
    {"metafile route over a bitmap", OpenRoute::Metafile, "a.emf", [] { return bitmapFile(3, 3); }},
    {"by content, a bitmap named .jpg", OpenRoute::ByContent, "a.jpg", [] { return bitmapFile(37, 21); }},
    {"by content, a bitmap claiming too much", OpenRoute::ByContent, "a", [] { return bitmapFile(30000, 30000); }},
    {"by content, a JPEG named .bmp", OpenRoute::ByContent, "a.bmp", [] { return colour(61, 17); }},
    {"by content, a JPEG claiming too much", OpenRoute::ByContent, "a.png",
     [] { return claimingSize(colour(16, 16), 60000, 60000); }},
    {"by content, an icon of no image", OpenRoute::ByContent, "a.bmp", [] { return Bytes{0, 0, 1, 0, 0, 0}; }},
    {"by content, no signature: by extension", OpenRoute::ByContent, "a.wmf", [] { return Bytes(200, 7); }},
    {"by content, no signature nor extension", OpenRoute::ByContent, "a.xcf", [] { return Bytes(200, 7); }},
    {"by content, an empty file", OpenRoute::ByContent, "a.bmp", [] { return Bytes{}; }},
};

class SizeProbe : public ::testing::TestWithParam<Case> {};

// Verify the probe gives the bitmap view's size, or the same error, as opening does.
TEST_P(SizeProbe, AgreesWithOpening)
{
    TempDir dir;
    const std::string path = dir.file(GetParam().fileName);
    writeFile(path, GetParam().make());
    expectProbeMatches(GetParam().route, path);
}

INSTANTIATE_TEST_SUITE_P(Files, SizeProbe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // Test names may hold only letters, digits and underscores, so "JPEG
                             // route, grey" becomes "JPEG_route__grey".
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Verify files that cannot be opened fail as opening fails, on every route.
TEST(SizeProbeErrors, MissingFileAndFolder)
{
    TempDir dir;
    for (OpenRoute route : {OpenRoute::ByExtension, OpenRoute::Jpeg, OpenRoute::Metafile}) {
        // By extension, the two missing names select different readers; the path ending in a slash
        // has no file name, and so no extension.
        for (const std::string &path : {dir.file("missing.bmp"), dir.file("missing.jpg"), dir.path() + "/"}) {
            SCOPED_TRACE(path);
            expectProbeMatches(route, path);
        }
    }
}

// Verify the metafiles of the corpus, by extension and through the metafile route.
TEST(SizeProbeCorpus, Metafiles)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(sharedDir() + "/corpus/metafile")) {
        const std::string path = entry.path().string();
        // Notes kept beside the pictures are not metafiles and are left out of the count too.
        if (path.ends_with(".md"))
            continue;
        SCOPED_TRACE(path);
        expectProbeMatches(OpenRoute::ByExtension, path);
        expectProbeMatches(OpenRoute::Metafile, path);
        ++files;
    }
    // Without this, a folder holding no metafiles would pass with nothing compared.
    EXPECT_GT(files, 0);
}

} // namespace
