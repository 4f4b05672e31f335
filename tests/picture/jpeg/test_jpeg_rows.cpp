// The JPEG row reader against the JPEG route that opens the file whole: the same rows
// (those of the bitmap converted to 32 bits) or the same error, for well-formed files of
// every kind the route decodes and for damaged ones.
#include "base/Errors.h"
#include "base/FileWindow.h"
#include "base/Limits.h"
#include "base/ShortData.h"
#include "JpegTestSupport.h"
#include "picture/jpeg/JpegRows.h"
#include "picture/model/Display.h"
#include "picture/layout/PictureBytes.h"
#include "picture/model/TBitmap.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jerror.h>
#include <unistd.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// What a route gave: the rows (width * height words of blue, green, red, fourth byte),
// or the error it raised; for the row reader, also whether it left the file to the
// whole-picture decoder (nothing from openJpegRows, or WholePictureNeeded).
struct Outcome {
    bool leftWhole = false;
    std::string error; // empty when none
    std::string detail; // the decoder's words for it
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<std::string> notes; // short-data notes told while reading
};

// Captures the short-data notes for one reading.
class NoteScope {
public:
    explicit NoteScope(std::vector<std::string> &notes)
    {
        setShortDataObserver([&notes](const std::string &text) { notes.push_back(text); });
    }
    ~NoteScope() { setShortDataObserver({}); }
};

class DisplayScope {
public:
    explicit DisplayScope(int bitsPerPixel) : m_saved(display()) { setDisplay({bitsPerPixel, m_saved.logicalDpiY}); }
    ~DisplayScope() { setDisplay(m_saved); }

private:
    DisplayInfo m_saved;
};

Outcome wholeRoute(const std::string &file)
{
    Outcome out;
    NoteScope notes(out.notes);
    try {
        TPicture picture;
        loadJpegOriginal(picture, file);
        TBitmap bitmap(picture.bitmap());
        bitmap.convertTo32();
        out.width = bitmap.width();
        out.height = bitmap.height();
        for (int y = 0; y < bitmap.height(); ++y) {
            const auto *row = reinterpret_cast<const std::uint32_t *>(bitmap.scanLine(y));
            out.pixels.insert(out.pixels.end(), row, row + bitmap.width());
        }
    } catch (const PictureError &e) {
        out.error = e.what();
        out.detail = e.detail();
    }
    return out;
}

// Reads every row, batch rows at a time (0: all at once).
Outcome rowRoute(const std::string &file, int batch)
{
    Outcome out;
    NoteScope notes(out.notes);
    std::unique_ptr<PictureRows> rows = openJpegRows(file);
    if (!rows) {
        out.leftWhole = true;
        return out;
    }
    out.width = rows->width();
    out.height = rows->height();
    out.pixels.assign(std::size_t(out.width) * std::size_t(out.height), 0xDEADBEEFu);
    try {
        for (int y = 0; y < out.height;) {
            const int count = batch <= 0 ? out.height : std::min(batch, out.height - y);
            rows->readRows(count, reinterpret_cast<std::uint8_t *>(out.pixels.data() + std::size_t(y) * out.width));
            y += count;
        }
    } catch (const PictureError &e) {
        out.error = e.what();
        out.detail = e.detail();
    } catch (const WholePictureNeeded &) {
        out.leftWhole = true;
    }
    return out;
}

struct Fixture {
    std::string name;
    Bytes bytes;
};

// The row reader gives what the whole route gives, read in batches of 1, 7 and all rows.
// leftWhole is where the reader is expected to leave the file to the whole route.
void expectSameAsWholeRoute(const Fixture &f, bool leftWhole = false)
{
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::string file = dir.file("picture.jpg");
    writeFile(file, f.bytes);
    const Outcome whole = wholeRoute(file);
    for (int batch : {1, 7, 0}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        const Outcome rows = rowRoute(file, batch);
        EXPECT_EQ(rows.leftWhole, leftWhole);
        if (rows.leftWhole)
            continue;
        EXPECT_EQ(rows.error, whole.error);
        EXPECT_EQ(rows.detail, whole.detail);
        if (!whole.error.empty())
            continue;
        EXPECT_EQ(rows.width, whole.width);
        EXPECT_EQ(rows.height, whole.height);
        EXPECT_TRUE(rows.pixels == whole.pixels) << "rows differ";
        EXPECT_EQ(rows.notes, whole.notes);
    }
}

Bytes encoded(int width, int height, int components, J_COLOR_SPACE space, EncodeOptions options = {})
{
    Bytes bytes = encodeJpeg(makeRaster(width, height, components, unsigned(width * 31 + height)), space, options);
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

EncodeOptions with(std::function<void(EncodeOptions &)> set)
{
    EncodeOptions options;
    set(options);
    return options;
}

std::vector<Fixture> wellFormedFixtures()
{
    return {
        {"colour 4:2:0 37x23", encoded(37, 23, 3, JCS_RGB)},
        {"colour 4:4:4 33x17", encoded(33, 17, 3, JCS_RGB, with([](auto &o) { o.subsample = false; }))},
        {"colour 4:2:2 45x30", encoded(45, 30, 3, JCS_RGB, with([](auto &o) { o.lumaH = 2, o.lumaV = 1; }))},
        {"colour 4:4:0 30x45", encoded(30, 45, 3, JCS_RGB, with([](auto &o) { o.lumaH = 1, o.lumaV = 2; }))},
        {"colour 1x1", encoded(1, 1, 3, JCS_RGB)},
        {"colour 17x9", encoded(17, 9, 3, JCS_RGB)},
        {"colour 200x131 quality 97", encoded(200, 131, 3, JCS_RGB, with([](auto &o) { o.quality = 97; }))},
        {"colour stored as RGB", encoded(40, 24, 3, JCS_RGB, with([](auto &o) { o.storeAs = JCS_RGB; }))},
        {"colour progressive 4:2:0 61x37", encoded(61, 37, 3, JCS_RGB, with([](auto &o) { o.progressive = true; }))},
        {"colour progressive 4:4:4", encoded(40, 40, 3, JCS_RGB, with([](auto &o) { o.progressive = true, o.subsample = false; }))},
        {"restart every MCU row", encoded(70, 50, 3, JCS_RGB, with([](auto &o) { o.restartRows = 1; }))},
        {"restart progressive", encoded(70, 50, 3, JCS_RGB, with([](auto &o) { o.restartRows = 2, o.progressive = true; }))},
        {"grey 37x23", encoded(37, 23, 1, JCS_GRAYSCALE)},
        {"grey 1x1", encoded(1, 1, 1, JCS_GRAYSCALE)},
        {"grey progressive 65x33", encoded(65, 33, 1, JCS_GRAYSCALE, with([](auto &o) { o.progressive = true; }))},
        {"grey restarts", encoded(90, 40, 1, JCS_GRAYSCALE, with([](auto &o) { o.restartRows = 1; }))},
        {"CMYK with Adobe marker", encoded(35, 21, 4, JCS_CMYK)},
        {"CMYK without Adobe marker", encoded(35, 21, 4, JCS_CMYK, with([](auto &o) { o.adobeMarker = false; }))},
        {"YCCK", encoded(35, 21, 4, JCS_CMYK, with([](auto &o) { o.storeAs = JCS_YCCK; }))},
        {"YCCK progressive 17x9", encoded(17, 9, 4, JCS_CMYK, with([](auto &o) { o.storeAs = JCS_YCCK, o.progressive = true; }))},
    };
}

TEST(JpegRows, GiveTheRowsOfTheWholeRoute)
{
    for (const Fixture &f : wellFormedFixtures())
        expectSameAsWholeRoute(f);
}

// A JPEG file made by another encoder than the fixtures' (the BMP Suite's reference).
TEST(JpegRows, GiveTheRowsOfTheWholeRouteForTheCorpusFile)
{
    TAMVID_REQUIRE_CORPUS(kBmpSuite);
    const Bytes bytes = readFile(sharedDir() + "/corpus/bmpsuite/ref/rgb24.jpg");
    ASSERT_FALSE(bytes.empty());
    expectSameAsWholeRoute({"rgb24.jpg", bytes});
}

// On a display of 8 bits the route quantizes colour pictures with the two-pass quantizer,
// which sees the whole picture first: those are left to it. Grey ones keep the one-pass
// quantizer, row by row.
TEST(JpegRows, ColourForAPalettedDisplayIsLeftToTheWholeRoute)
{
    DisplayScope eightBits(8);
    expectSameAsWholeRoute({"colour", encoded(37, 23, 3, JCS_RGB)}, true);
    expectSameAsWholeRoute({"grey", encoded(37, 23, 1, JCS_GRAYSCALE)});
    expectSameAsWholeRoute({"CMYK", encoded(35, 21, 4, JCS_CMYK)});
}

Bytes cut(const Bytes &bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(size, bytes.size())));
}

// The first byte of the first scan's entropy-coded data.
std::size_t scanData(const Bytes &jpeg)
{
    const std::size_t sos = findMarkers(jpeg, 0xDA).at(0);
    return sos + 2 + ((std::size_t(jpeg.at(sos + 2)) << 8) | jpeg.at(sos + 3));
}

// The offset of the first restart marker of the given code in the first scan's data.
std::size_t restartMarker(const Bytes &jpeg, std::uint8_t code)
{
    for (std::size_t at = scanData(jpeg); at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == code)
            return at;
    ADD_FAILURE() << "no restart marker";
    return 0;
}

Bytes withBytesAt(Bytes bytes, std::size_t at, const Bytes &put)
{
    for (std::size_t i = 0; i < put.size() && at + i < bytes.size(); ++i)
        bytes[at + i] = put[i];
    return bytes;
}

// A small JPEG whose frame header is rewritten to claim width x height.
Bytes claimingSize(const Bytes &real, int width, int height)
{
    Bytes jpeg = real;
    const std::size_t at = findMarkers(jpeg, 0xC0).at(0) + 5;
    jpeg.at(at) = std::uint8_t(height >> 8);
    jpeg.at(at + 1) = std::uint8_t(height);
    jpeg.at(at + 2) = std::uint8_t(width >> 8);
    jpeg.at(at + 3) = std::uint8_t(width);
    return jpeg;
}

// Damaged files: the same rows where the whole route gives a picture (a file cut short
// decodes grey where its data ends, and says so), the same error where it raises one.
TEST(JpegRows, DamagedFilesEndAsTheWholeRouteEnds)
{
    const Bytes base = encoded(64, 48, 3, JCS_RGB, with([](auto &o) { o.restartRows = 1; }));
    const Bytes plain = encoded(64, 48, 3, JCS_RGB);
    const Bytes progressive = encoded(64, 48, 3, JCS_RGB, with([](auto &o) { o.progressive = true; }));
    const Bytes grey = encoded(64, 48, 1, JCS_GRAYSCALE);
    const Bytes cmyk = encoded(64, 48, 4, JCS_CMYK);
    const std::size_t data = scanData(base);
    const std::size_t greyData = scanData(grey);
    Bytes extraScan = plain; // a second scan in a single-scan file: an error after the last row
    const std::size_t sos = findMarkers(plain, 0xDA).at(0);
    extraScan.insert(extraScan.end() - 2, plain.begin() + std::ptrdiff_t(sos), plain.end() - 2);
    // The last scan repeated: more scans than a file may have, and, over a picture
    // beyond the free allowance, more passes than its pixels may cost.
    auto repeatingLastScan = [](Bytes jpeg, int copies) {
        const std::size_t last = findMarkers(jpeg, 0xDA).back();
        const Bytes scan(jpeg.begin() + std::ptrdiff_t(last), jpeg.end() - 2);
        for (int i = 0; i < copies; ++i)
            jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
        return jpeg;
    };
    const Bytes manyScans = repeatingLastScan(progressive, int(limits::kMaxJpegScans));
    const Bytes manyPasses = repeatingLastScan(
        encoded(512, 512, 1, JCS_GRAYSCALE, with([](auto &o) { o.progressive = true; })), int(limits::kMaxJpegPasses));
    Bytes twoComponents = encodeJpeg(makeRaster(24, 16, 2), JCS_UNKNOWN);
    ASSERT_FALSE(twoComponents.empty());
    const std::vector<Fixture> cases = {
        {"cut in the first scan's header", cut(base, data - 4)},
        {"cut at the start of the data", cut(base, data)},
        {"cut a third into the data", cut(base, data + (base.size() - data) / 3)},
        {"cut half way into the data", cut(base, data + (base.size() - data) / 2)},
        {"cut before the end marker", cut(base, base.size() - 2)},
        {"cut in the end marker", cut(base, base.size() - 1)},
        {"cut without restarts", cut(plain, plain.size() * 2 / 3)},
        {"grey cut half way", cut(grey, grey.size() / 2)},
        {"CMYK cut half way", cut(cmyk, cmyk.size() / 2)},
        {"progressive cut half way", cut(progressive, progressive.size() / 2)},
        {"progressive cut in its last scan", cut(progressive, progressive.size() - 20)},
        {"garbage in the data", withBytesAt(base, data + (base.size() - data) / 2, {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46})},
        {"grey garbage in the data", withBytesAt(grey, greyData + 40, {0x55, 0xAA, 0x55, 0xAA, 0x12})},
        {"restart marker out of order", withBytesAt(base, restartMarker(base, 0xD1), {0xFF, 0xD6})},
        {"end marker inside the data", withBytesAt(plain, scanData(plain) + 100, {0xFF, 0xD9})},
        {"frame marker inside the data", withBytesAt(plain, scanData(plain) + 100, {0xFF, 0xC0, 0x00, 0x11})},
        {"table marker inside the data", withBytesAt(plain, scanData(plain) + 100, {0xFF, 0xC4, 0x00, 0x03, 0x00})},
        {"second scan after the last row", extraScan},
        {"progressive table damaged", withBytesAt(progressive, findMarkers(progressive, 0xDA).at(2) + 6, {0xEE})},
        {"more scans than a file may have", manyScans},
        {"more passes than the picture may cost", manyPasses},
        {"two components", twoComponents},
        {"claims 1024 x 768", claimingSize(plain, 1024, 768)},
    };
    for (const Fixture &f : cases)
        expectSameAsWholeRoute(f);
}

// Files the whole route refuses before it decodes a row are left to it: it raises
// its own error.
TEST(JpegRows, FilesRefusedBeforeDecodingAreLeftToTheWholeRoute)
{
    const Bytes plain = encoded(64, 48, 3, JCS_RGB);
    const std::vector<Fixture> cases = {
        {"empty", {}},
        {"not a JPEG", Bytes(300, 0x42)},
        {"only the start marker", {0xFF, 0xD8}},
        {"cut in the frame header", cut(plain, findMarkers(plain, 0xC0).at(0) + 6)},
        {"claims 20000 x 20000", claimingSize(plain, 20000, 20000)},
        {"claims 65535 x 65535", claimingSize(plain, 65535, 65535)},
    };
    for (const Fixture &f : cases) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        writeFile(dir.file("p.jpg"), f.bytes);
        EXPECT_NE(wholeRoute(dir.file("p.jpg")).error, "");
        expectSameAsWholeRoute(f, true);
    }
    EXPECT_EQ(openJpegRows("/nonexistent/folder/p.jpg"), nullptr);
}

// Beyond the free allowance a picture must be paid for with entropy-coded bytes, counted
// as the whole route counts them: here a scan padded to just below and just above
// what 8193 x 8192 pixels need (only the opening is tried: the large one is not decoded).
TEST(JpegRows, LargePicturesArePaidForAsTheWholeRouteCounts)
{
    const int width = 8193, height = 8192;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    ASSERT_GT(pixels, limits::kFreePixels);
    const std::uint64_t needed = (pixels + limits::kMaxPixelsPerFileByte - 1) / limits::kMaxPixelsPerFileByte;
    const Bytes plain = claimingSize(encoded(16, 16, 3, JCS_RGB), width, height);
    for (const std::int64_t delta : {std::int64_t(-1), std::int64_t(0)}) {
        SCOPED_TRACE(delta);
        Bytes padded = plain;
        const std::uint64_t have = picturebytes::jpeg(ByteView(plain.data(), plain.size()));
        // Stuffed 0xFF 0x00 pairs and restart markers inside the data count like any byte.
        Bytes filler;
        for (std::uint64_t i = have; i + 2 <= std::uint64_t(std::int64_t(needed) + delta); i += 2)
            filler.insert(filler.end(), {std::uint8_t(i % 3 == 0 ? 0xFF : 0x11), std::uint8_t(i % 3 == 0 ? 0x00 : 0x22)});
        if ((std::int64_t(needed) + delta - std::int64_t(have)) % 2)
            filler.push_back(0x33);
        padded.insert(padded.end() - 2, filler.begin(), filler.end());
        const std::uint64_t count = picturebytes::jpeg(ByteView(padded.data(), padded.size()));
        ASSERT_EQ(std::int64_t(count), std::int64_t(needed) + delta);
        TempDir dir;
        writeFile(dir.file("p.jpg"), padded);
        const bool worth = limits::pictureWorthFile(width, height, count);
        EXPECT_EQ(worth, delta >= 0);
        std::unique_ptr<PictureRows> rows = openJpegRows(dir.file("p.jpg"));
        EXPECT_EQ(rows != nullptr, worth);
    }
}

// The row reader and the size probe count a file's entropy-coded bytes through a buffer
// over the file, not a mapping, and stop once they pay for the picture: the count is the
// one over the whole file in memory, whatever the buffer's size and wherever the file
// ends, and so is the answer whether the picture is worth it.
TEST(JpegRows, DataCountedThroughAFileBufferAgreesWithTheWholeFile)
{
    EncodeOptions options;
    options.quality = 100;
    options.subsample = false;
    const Bytes large = encoded(400, 300, 3, JCS_RGB, options); // more than 64 KiB of scan data
    options = {};
    options.restartRows = 1;
    const Bytes restarts = encoded(64, 48, 3, JCS_RGB, options);
    options = {};
    options.progressive = true;
    const Bytes progressive = encoded(64, 48, 3, JCS_RGB, options);
    Bytes junkBetween = restarts; // bytes where a marker belongs, and fill bytes before one
    junkBetween.insert(junkBetween.begin() + 2, {0x12, 0x34, 0xFF, 0xFF, 0xFF});
    Bytes ffSegment = progressive; // an application segment of 0xFF bytes
    const Bytes app = {0xFF, 0xE5, 0x10, 0x02};
    ffSegment.insert(ffSegment.begin() + 2, app.begin(), app.end());
    ffSegment.insert(ffSegment.begin() + 2 + std::ptrdiff_t(app.size()), 0x1000 - 2, 0xFF);
    const std::size_t scan = findMarkers(large, 0xDA).at(0);
    const std::vector<std::pair<const char *, Bytes>> files = {
        {"large baseline", large},
        {"restart markers", restarts},
        {"progressive", progressive},
        {"junk between markers", junkBetween},
        {"a segment of 0xFF bytes", ffSegment},
        {"cut inside the scan", Bytes(large.begin(), large.begin() + std::ptrdiff_t(scan + 5000))},
        {"cut inside a segment's length", Bytes(large.begin(), large.begin() + std::ptrdiff_t(scan + 3))},
        {"after the end marker", [&] { Bytes b = restarts; b.insert(b.end(), 70000, 0x44); return b; }()},
        {"the start marker alone", Bytes{0xFF, 0xD8}},
        {"nothing", Bytes{}},
    };
    TempDir dir;
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        writeFile(dir.file("p.jpg"), bytes);
        const std::uint64_t whole = picturebytes::jpeg(ByteView(bytes.data(), bytes.size()));
        const int fd = ::open(dir.file("p.jpg").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const std::size_t buffer : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(4096), std::size_t(1) << 18}) {
            FileWindow window(fd, bytes.size(), buffer);
            EXPECT_EQ(picturebytes::countJpegScans(window, [](std::uint64_t) { return false; }), whole) << buffer;
        }
        // A picture of width x 1024 pixels is worth whole * 1024 pixels' data just when
        // width <= whole (once it is beyond the free pixels).
        for (const std::uint64_t width : {whole - 1, whole, whole + 1, std::uint64_t(70000)}) {
            if (width == 0 || width > std::uint64_t(limits::kMaxBitmapSide))
                continue;
            EXPECT_EQ(jpegDataWorthPicture(fd, bytes.size(), int(width), 1024),
                      limits::pictureWorthFile(std::int64_t(width), 1024, whole))
                << "width " << width << ", data " << whole;
        }
        ::close(fd);
    }
    EXPECT_GT(picturebytes::jpeg(ByteView(large.data(), large.size())), limits::kFreePixels / 1024);
}

// reveal reads only the rows its message reaches: a reader dropped part-way (before its
// first row, after a few, in a progressive file) lets everything go at once.
TEST(JpegRows, ReaderDroppedPartWayStops)
{
    const Bytes baseline = encoded(300, 200, 3, JCS_RGB);
    const Bytes progressive = encoded(300, 200, 3, JCS_RGB, with([](auto &o) { o.progressive = true; }));
    const Bytes grey = encoded(300, 200, 1, JCS_GRAYSCALE);
    TempDir dir;
    for (const Bytes *bytes : {&baseline, &progressive, &grey}) {
        writeFile(dir.file("p.jpg"), *bytes);
        const Outcome whole = wholeRoute(dir.file("p.jpg"));
        ASSERT_EQ(whole.error, "");
        for (int rowsRead : {0, 1, 3, 17}) {
            std::unique_ptr<PictureRows> rows = openJpegRows(dir.file("p.jpg"));
            ASSERT_NE(rows, nullptr);
            std::vector<std::uint32_t> got(std::size_t(rows->width()) * std::max(rowsRead, 1));
            if (rowsRead > 0)
                rows->readRows(rowsRead, reinterpret_cast<std::uint8_t *>(got.data()));
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(rowsRead) * rows->width(), whole.pixels.begin()));
        }
    }
}

} // namespace
