// The bitmap reader against the BMP Suite conformance corpus: good files decode to their
// reference pictures, questionable ones decode to a reference or are refused by rule,
// bad ones and every truncation of every file fail with a model text or decode, never
// crash.

#include "BmpBytes.h"
#include "TestSupport.h"

#include <QImage>
#include <QRgba64>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace tamvid;
using namespace tamvid::test;

namespace {

struct SuiteFile {
    std::string file;    // e.g. "g/pal8.bmp"
    std::string verdict; // good, questionable, bad
    std::vector<std::string> references; // first the main one, then the alternatives
};

std::string suiteDir()
{
    return sharedDir() + "/corpus/bmpsuite/";
}

std::vector<SuiteFile> manifest()
{
    std::vector<SuiteFile> files;
    std::ifstream in(suiteDir() + "manifest.tsv");
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t'))
            cols.push_back(col);
        if (cols.size() < 2)
            continue;
        SuiteFile f{cols[0], cols[1], {}};
        if (cols.size() > 2 && !cols[2].empty())
            f.references.push_back(cols[2]);
        if (cols.size() > 3) {
            std::stringstream alts(cols[3]);
            while (std::getline(alts, col, ','))
                if (!col.empty())
                    f.references.push_back(col);
        }
        files.push_back(f);
    }
    return files;
}

std::string baseName(const std::string &path)
{
    return path.substr(path.find('/') + 1);
}

// Files the reader refuses, by rule: bit depths other than 1, 4, 8, 16, 24 and 32,
// compressions other than none, RLE8, RLE4 and bit fields, info headers shorter than 40
// bytes other than the 12-byte core header, top-down run-length data, negative widths,
// planes other than 1, and sizes beyond the storage ceiling.
const std::set<std::string> kRefused = {
    "q/pal1huffmsb.bmp",  // OS/2 Huffman 1D
    "q/pal2.bmp",         // 2 bits per pixel
    "q/pal2color.bmp",    // 2 bits per pixel
    "q/pal8os2v2-16.bmp", // 16-byte OS/2 2.x header
    "q/rgb24jpeg.bmp",    // embedded JPEG
    "q/rgb24png.bmp",     // embedded PNG
    "q/rgb24rle24.bmp",   // OS/2 RLE24
    "q/rgba32abf.bmp",    // alpha bit fields (Windows CE)
    "q/rgba64.bmp",       // 64 bits per pixel
    "b/badbitcount.bmp",
    "b/badplanes.bmp",
    "b/badwidth.bmp",
    "b/reallybig.bmp",
    "b/rletopdown.bmp",
};

// Decoded, but not to the reference: the picture relies on its embedded colour profile
// to swap red and green back, and the reader ignores colour profiles.
const std::set<std::string> kDecodedUnlikeReference = {"q/rgb24prof2.bmp"};

// The reference of this 11-11-10 file was not made from the file's own values: where a
// channel value v gives v * 255 / max = 44.47 or 210.52, the reference shows 45 and 211
// (128 pixels). The reader rounds to nearest, as for every other bit-field file, and is
// held to within 1 here.
const std::map<std::string, int> kTolerance = {{"q/rgb32-111110.bmp", 1}};

Bytes load(const std::string &file)
{
    return readFile(suiteDir() + file);
}

// Pixels whose red, green or blue is not the nearest 8-bit value to the reference's.
// References are read at 16 bits per channel (some are 16-bit pictures); where the
// reference is fully transparent its colour means nothing and is not compared.
int differingPixels(const TBitmap &bmp, const std::string &reference, int tolerance = 0)
{
    QImage ref(QString::fromStdString(suiteDir() + reference));
    if (ref.isNull())
        return -1;
    ref = ref.convertToFormat(QImage::Format_RGBA64);
    if (ref.width() != bmp.width() || ref.height() != bmp.height())
        return -2;
    int differ = 0;
    for (int y = 0; y < ref.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgba64 *>(ref.constScanLine(y));
        for (int x = 0; x < ref.width(); ++x) {
            const QRgba64 r = row[x];
            if (r.alpha() == 0)
                continue;
            const ColorValue c = bmp.pixel(x, y);
            auto near = [&](int ours, int ref16) { return std::abs(ours * 257 - ref16) <= 128 + 257 * tolerance; };
            if (!near(redOf(c), r.red()) || !near(greenOf(c), r.green()) || !near(blueOf(c), r.blue()))
                ++differ;
        }
    }
    return differ;
}

bool isModelText(const std::string &text)
{
    return text == errtext::kBitmapNotValid || text == errtext::kStreamRead;
}

// Writes the bitmap as it is and as a 32-bit target and reads both back.
void expectWriterRoundTrip(const TBitmap &bmp)
{
    TBitmap back = readBytes(writeToBytes(bmp));
    TBitmap target(bmp);
    target.convertTo32();
    TBitmap backTarget = readBytes(writeToBytes(target));
    ASSERT_EQ(back.width(), bmp.width());
    ASSERT_EQ(backTarget.height(), bmp.height());
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x) {
            ASSERT_EQ(back.pixel(x, y), bmp.pixel(x, y)) << x << "," << y;
            ASSERT_EQ(backTarget.pixel(x, y), bmp.pixel(x, y)) << x << "," << y;
        }
}

} // namespace

// Verify every good, questionable and bad file behaves as the reader's rules say:
// decoded files match their reference (or one of the alternatives the suite accepts)
// and survive a write and read back; refused files fail with a model text.
TEST(BmpSuite, EveryFileAsTheRulesSay)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kBmpSuite);
    const auto files = manifest();
    ASSERT_EQ(files.size(), 90u);
    std::vector<std::string> decoded, refused;
    for (const SuiteFile &f : files) {
        SCOPED_TRACE(f.file);
        const Bytes bytes = load(f.file);
        const std::string error = readError(bytes);
        const bool expectRefused = kRefused.count(f.file) > 0;
        ASSERT_FALSE(f.verdict == "good" && expectRefused);
        if (!error.empty()) {
            refused.push_back(f.file);
            EXPECT_TRUE(expectRefused) << "refused: " << error;
            EXPECT_TRUE(isModelText(error)) << error;
            continue;
        }
        decoded.push_back(f.file);
        EXPECT_FALSE(expectRefused) << "decoded";
        TBitmap bmp = readBytes(bytes);
        if (!f.references.empty() && f.references[0].ends_with(".png") && !kDecodedUnlikeReference.count(f.file)) {
            const int tolerance = kTolerance.count(f.file) ? kTolerance.at(f.file) : 0;
            std::string matches;
            for (const std::string &ref : f.references) {
                if (differingPixels(bmp, ref, tolerance) == 0) {
                    matches = ref;
                    break;
                }
            }
            EXPECT_FALSE(matches.empty()) << "differs from " << f.references[0] << " in "
                                          << differingPixels(bmp, f.references[0]) << " pixels";
        }
        expectWriterRoundTrip(bmp);
    }
    std::string list;
    for (const auto &name : refused)
        list += " " + baseName(name);
    RecordProperty("refused", list);
    std::cout << "decoded " << decoded.size() << ", refused " << refused.size() << ":" << list << "\n";
}

// Verify a run-length file that still holds its bytes writes them back unchanged.
TEST(BmpSuite, RunLengthFilesWriteBackUnchanged)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kBmpSuite);
    for (const char *file : {"g/pal4rle.bmp", "g/pal8rle.bmp", "q/pal8rlecut.bmp", "b/badrle4.bmp"}) {
        SCOPED_TRACE(file);
        const Bytes bytes = load(file);
        TBitmap bmp = readBytes(bytes);
        EXPECT_EQ(bmp.pixelFormat(), PixelFormat::Device);
        EXPECT_EQ(writeToBytes(bmp), bytes);
    }
}

// Verify no truncation of any suite file crashes or reads out of bounds: every length of
// the files up to 10000 bytes (all the run-length files among them), and of the larger
// uncompressed ones every length up to past the colour table and every 53rd after it,
// either decodes (and writes) or fails with a model text.
TEST(BmpSuite, EveryTruncationFailsCleanly)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kBmpSuite);
    for (const SuiteFile &f : manifest()) {
        SCOPED_TRACE(f.file);
        const Bytes bytes = load(f.file);
        const bool everyLength = bytes.size() <= 10000;
        for (std::size_t length = 0; length < bytes.size(); length += (everyLength || length < 1300) ? 1 : 53) {
            try {
                TBitmap bmp = readBmp(ByteView(bytes.data(), length));
                MemorySink sink;
                writeBmp(bmp, sink);
            } catch (const PictureError &e) {
                ASSERT_TRUE(isModelText(e.what())) << length << ": " << e.what();
            }
        }
    }
}
