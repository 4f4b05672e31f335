#include "picture/model/Display.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/jpeg/JpegCodec.h"
#include "JpegTestSupport.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/model/TBitmap.h"
#include "picture/jpeg/TJPEGImage.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <QImage>
#include <QStandardPaths>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <jerror.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// Sets the display's bits per pixel for one test and restores it afterwards.
class DisplayScope {
public:
    explicit DisplayScope(int bitsPerPixel) : m_saved(display())
    {
        setDisplay({bitsPerPixel, m_saved.logicalDpiY});
    }
    ~DisplayScope() { setDisplay(m_saved); }

private:
    DisplayInfo m_saved;
};

Bytes truncated(Bytes bytes, double fraction)
{
    bytes.resize(std::size_t(double(bytes.size()) * fraction));
    return bytes;
}

Bytes colourJpeg(int w, int h, EncodeOptions options = {})
{
    return encodeJpeg(makeRaster(w, h, 3), JCS_RGB, options);
}

Bytes greyJpeg(int w, int h, EncodeOptions options = {})
{
    return encodeJpeg(makeRaster(w, h, 1), JCS_GRAYSCALE, options);
}

EncodeOptions progressive()
{
    EncodeOptions o;
    o.progressive = true;
    return o;
}

TJPEGImage loadJpeg(const Bytes &bytes)
{
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(bytes));
    return image;
}

std::string djpegPath()
{
    return QStandardPaths::findExecutable("djpeg").toStdString();
}

// Runs djpeg on the file and reads its BMP output; a null image when it failed.
QImage runDjpeg(const Bytes &jpeg, bool quantize)
{
    TempDir dir;
    writeFile(dir.file("in.jpg"), jpeg);
    std::string command = "'" + djpegPath() + "' -dct float " + (quantize ? "-colors 236 " : "") + "-bmp -outfile '"
        + dir.file("out.bmp") + "' '" + dir.file("in.jpg") + "' 2>/dev/null";
    int status = std::system(command.c_str());
    // djpeg exits with 2 when the decoder warned (a truncated file), which still gives output.
    if (status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        return QImage();
    return QImage(QString::fromStdString(dir.file("out.bmp")), "BMP");
}

// Every pixel (and, for indexed output, every index and the palette) equals djpeg's.
void expectSameAsDjpeg(const TBitmap &ours, const QImage &theirs)
{
    ASSERT_FALSE(theirs.isNull()) << "djpeg gave no readable output";
    ASSERT_EQ(ours.width(), theirs.width());
    ASSERT_EQ(ours.height(), theirs.height());
    const bool indexed = ours.bitsPerPixel() == 8;
    ASSERT_EQ(indexed, theirs.format() == QImage::Format_Indexed8);
    if (indexed) {
        const QList<QRgb> table = theirs.colorTable();
        ASSERT_LE(ours.palette().size(), std::size_t(table.size()));
        for (std::size_t i = 0; i < ours.palette().size(); ++i)
            ASSERT_EQ(ours.palette()[i], makeColor(qRed(table[qsizetype(i)]), qGreen(table[qsizetype(i)]), qBlue(table[qsizetype(i)])))
                << "palette entry " << i;
    }
    int mismatches = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            QRgb q = theirs.pixel(x, y);
            bool same = ours.pixel(x, y) == makeColor(qRed(q), qGreen(q), qBlue(q));
            if (indexed)
                same = same && ours.scanLine(y)[x] == theirs.pixelIndex(x, y);
            if (!same && mismatches++ == 0)
                ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

void expectAllWhite(const TBitmap &bitmap)
{
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.pixel(x, y) != kWhite) {
                ADD_FAILURE() << "not white at (" << x << ", " << y << ")";
                return;
            }
}

void expectSamePixels(const TBitmap &a, const TBitmap &b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
                return;
            }
}

struct Sample {
    const char *name;
    std::function<Bytes()> make;
    int width;
    int height;
    bool grayscale;
    bool progressive;
};

void PrintTo(const Sample &sample, std::ostream *os)
{
    *os << sample.name << " (" << sample.width << " x " << sample.height << (sample.grayscale ? ", grey" : "")
        << (sample.progressive ? ", progressive" : "") << ")";
}

const Sample kSamples[] = {
    {"Colour420", [] { return colourJpeg(97, 61); }, 97, 61, false, false},
    {"Colour444Quality100",
     [] {
         EncodeOptions o;
         o.quality = 100;
         o.subsample = false;
         return colourJpeg(33, 17, o);
     },
     33, 17, false, false},
    {"Progressive", [] { return colourJpeg(97, 61, progressive()); }, 97, 61, false, true},
    {"Grey", [] { return greyJpeg(61, 37); }, 61, 37, true, false},
    {"GreyProgressive", [] { return greyJpeg(45, 23, progressive()); }, 45, 23, true, true},
    {"OnePixelHigh", [] { return colourJpeg(50, 1); }, 50, 1, false, false},
    {"OnePixelHighGrey", [] { return greyJpeg(13, 1); }, 13, 1, true, false},
    // Cut files decode without error: the decoder warns and fills in the rest.
    {"Truncated", [] { return truncated(colourJpeg(97, 61), 0.6); }, 97, 61, false, false},
    {"TruncatedProgressive", [] { return truncated(colourJpeg(97, 61, progressive()), 0.5); }, 97, 61, false, true},
};

class JpegSample : public ::testing::TestWithParam<Sample> {};

// Verify the header values read at load, before any decoding.
TEST_P(JpegSample, HeaderValues)
{
    const Sample &s = GetParam();
    TJPEGImage image = loadJpeg(s.make());
    EXPECT_EQ(image.width(), s.width);
    EXPECT_EQ(image.height(), s.height);
    EXPECT_EQ(image.grayscale(), s.grayscale);
    EXPECT_EQ(image.progressive(), s.progressive);
    EXPECT_FALSE(image.decoded());
}

// Verify the output format, and that the pixels are libjpeg's own RGB decode (through
// its memory source, in RGB order): catches a wrong channel order or source manager.
TEST_P(JpegSample, DecodesLikeLibjpeg)
{
    const Sample &s = GetParam();
    const Bytes bytes = s.make();
    TJPEGImage image = loadJpeg(bytes);
    const TBitmap &bitmap = image.bitmap();
    ASSERT_EQ(bitmap.width(), s.width);
    ASSERT_EQ(bitmap.height(), s.height);
    Raster reference = referenceDecode(bytes, JCS_RGB);
    ASSERT_EQ(reference.width, s.width);
    if (s.grayscale) {
        // Quantized with dithering: a grey palette of at most 236 levels, every pixel
        // close to the exact grey.
        EXPECT_EQ(bitmap.pixelFormat(), PixelFormat::Bit8);
        ASSERT_GT(bitmap.palette().size(), 200u);
        ASSERT_LE(bitmap.palette().size(), 236u);
        for (ColorValue c : bitmap.palette())
            EXPECT_TRUE(redOf(c) == greenOf(c) && greenOf(c) == blueOf(c));
        int worst = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                worst = std::max(worst, std::abs(redOf(bitmap.pixel(x, y)) - reference.samples[(std::size_t(y) * s.width + x) * 3]));
        EXPECT_LE(worst, 3);
        return;
    }
    EXPECT_EQ(bitmap.pixelFormat(), PixelFormat::Bit24);
    EXPECT_TRUE(bitmap.palette().empty());
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const std::uint8_t *p = &reference.samples[(std::size_t(y) * s.width + x) * 3];
            ASSERT_EQ(bitmap.pixel(x, y), makeColor(p[0], p[1], p[2])) << "at (" << x << ", " << y << ")";
        }
    }
}

// Verify against an independent decoder run: djpeg with the same settings gives the same
// pixels, palette and indices (greyscale files quantized to 236 levels).
TEST_P(JpegSample, DecodesLikeDjpeg)
{
    if (djpegPath().empty())
        GTEST_SKIP() << "djpeg is not installed (libjpeg-turbo-progs)";
    const Sample &s = GetParam();
    const Bytes bytes = s.make();
    TJPEGImage image = loadJpeg(bytes);
    expectSameAsDjpeg(image.bitmap(), runDjpeg(bytes, /*quantize=*/s.grayscale));
}

INSTANTIATE_TEST_SUITE_P(Samples, JpegSample, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample> &info) { return std::string(info.param.name); });

// Verify that on a display of 8 bits per pixel colour files are quantized too, exactly
// as djpeg's two-pass quantizer does it, and the same each time.
TEST(JpegDecode, QuantizedOnPalettedDisplay)
{
    DisplayScope scope(8);
    const struct {
        const char *name;
        Bytes bytes;
    } rows[] = {
        {"Colour420", colourJpeg(97, 61)},
        {"Progressive", colourJpeg(64, 40, progressive())},
        {"OnePixelHigh", colourJpeg(50, 1)},
        {"Grey", greyJpeg(30, 20)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TJPEGImage image = loadJpeg(row.bytes);
        const TBitmap &bitmap = image.bitmap();
        EXPECT_EQ(bitmap.pixelFormat(), PixelFormat::Bit8);
        EXPECT_FALSE(bitmap.palette().empty());
        EXPECT_LE(bitmap.palette().size(), 236u);
        expectSamePixels(bitmap, loadJpeg(row.bytes).bitmap());
        if (!djpegPath().empty())
            expectSameAsDjpeg(bitmap, runDjpeg(row.bytes, /*quantize=*/true));
    }
}

Bytes patchedSof(Bytes bytes, int width, int height)
{
    std::vector<std::size_t> sof = findMarkers(bytes, 0xC0);
    if (sof.empty())
        return {};
    // SOF: marker, length (2), precision (1), height (2), width (2), big-endian.
    bytes[sof[0] + 5] = std::uint8_t(height >> 8);
    bytes[sof[0] + 6] = std::uint8_t(height);
    bytes[sof[0] + 7] = std::uint8_t(width >> 8);
    bytes[sof[0] + 8] = std::uint8_t(width);
    return bytes;
}

// Verify that a header the decoder refuses fails the load with its message code, and
// that loading by extension keeps the picture's previous graphic.
TEST(JpegLoad, HeaderErrorsCarryTheDecoderCode)
{
    Bytes lossless = colourJpeg(16, 16);
    lossless[findMarkers(lossless, 0xC0).at(0) + 1] = 0xC3;
    const struct {
        const char *name;
        Bytes bytes;
        int code;
    } rows[] = {
        {"BitmapFile", Bytes{'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0}, JERR_NO_SOI},
        {"StartMarkerOnly", Bytes{0xFF, 0xD8}, JERR_NO_IMAGE},
        {"Lossless", lossless, JERR_SOF_UNSUPPORTED},
        {"ZeroWidth", patchedSof(colourJpeg(16, 16), 0, 16), JERR_EMPTY_IMAGE},
        {"CutInsideTables", truncated(colourJpeg(16, 16), 0.1), -1},
    };
    TempDir dir;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TJPEGImage image;
        std::string error = errorOf([&] { image.loadFromBytes(toFileBytes(row.bytes)); });
        if (row.code >= 0)
            EXPECT_EQ(error, jpegError(row.code));
        else
            EXPECT_EQ(error.rfind("JPEG error #", 0), 0u) << error;

        TPicture picture;
        picture.assign(TBitmap::create(PixelFormat::Bit24, 3, 2));
        writeFile(dir.file("x.jpg"), row.bytes);
        EXPECT_EQ(errorOf([&] { picture.loadFromFile(dir.file("x.jpg")); }), error);
        ASSERT_TRUE(picture.hasGraphic());
        EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Bitmap);
    }
}

// Verify that an empty file loads, reports no size, and fails at its first decoding only.
TEST(JpegLoad, EmptyFileFailsAtFirstDecoding)
{
    TJPEGImage image = loadJpeg({});
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    EXPECT_EQ(errorOf([&] { image.bitmap(); }), jpegError(JERR_NO_SOI));
    EXPECT_EQ(errorOf([&] { image.bitmap(); }), "(no error)");
    EXPECT_TRUE(image.bitmap().empty());
}

Bytes withSecondScanComponent(Bytes bytes, std::uint8_t component)
{
    std::vector<std::size_t> sos = findMarkers(bytes, 0xDA);
    if (sos.size() < 2)
        return {};
    // SOS: marker, length (2), component count (1), then component id and tables.
    bytes[sos[1] + 5] = component;
    return bytes;
}

Bytes withMarkerBeforeEnd(Bytes bytes, std::uint8_t code)
{
    std::vector<std::size_t> eoi = findMarkers(bytes, 0xD9);
    if (eoi.empty())
        return {};
    bytes.insert(bytes.begin() + std::ptrdiff_t(eoi.back()), {0xFF, code});
    return bytes;
}

// Verify that a decoding error is raised once, with the decoder's code; that the image
// keeps what was decoded (white where nothing was) and never decodes again.
TEST(JpegDecode, ErrorRaisedOnceAndBitmapKept)
{
    const Bytes clean = colourJpeg(40, 24);
    const struct {
        const char *name;
        Bytes bytes;
        int code;
        PixelFormat format;
        bool white; // nothing decoded; otherwise every row was decoded before the error
    } rows[] = {
        // Multi-scan data is read when decompression starts, before any row comes out.
        {"BadSecondScan", withSecondScanComponent(colourJpeg(40, 24, progressive()), 0x77), JERR_BAD_COMPONENT_ID,
         PixelFormat::Bit24, true},
        {"BadSecondScanGrey", withSecondScanComponent(greyJpeg(40, 24, progressive()), 0x77), JERR_BAD_COMPONENT_ID,
         PixelFormat::Bit8, true},
        // Two components: neither grey nor colour, refused at the start.
        {"TwoComponents", encodeJpeg(makeRaster(40, 24, 2), JCS_UNKNOWN), JERR_CONVERSION_NOTIMPL,
         PixelFormat::Bit24, true},
        // A reserved marker after the last row fails only when decoding finishes.
        {"ReservedMarkerAfterScan", withMarkerBeforeEnd(clean, 0x02), JERR_UNKNOWN_MARKER, PixelFormat::Bit24, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.empty());
        TJPEGImage image = loadJpeg(row.bytes);
        EXPECT_EQ(errorOf([&] { image.bitmap(); }), jpegError(row.code));
        EXPECT_TRUE(image.decoded());
        EXPECT_EQ(errorOf([&] { image.bitmap(); }), "(no error)");
        TBitmap target = TBitmap::create(PixelFormat::Bit32, 40, 24);
        EXPECT_EQ(errorOf([&] { target.draw(0, 0, image); }), "(no error)");

        const TBitmap &kept = image.bitmap();
        EXPECT_EQ(kept.pixelFormat(), row.format);
        ASSERT_EQ(kept.width(), 40);
        ASSERT_EQ(kept.height(), 24);
        if (row.white)
            expectAllWhite(kept);
        else
            expectSamePixels(kept, loadJpeg(clean).bitmap());
        expectSamePixels(target, kept);
    }
}

// Verify that an image too large for the bitmap ceiling fails once with the system's
// text and keeps an empty bitmap, without asking for the memory.
TEST(JpegDecode, TooLargeToStore)
{
    TJPEGImage image = loadJpeg(patchedSof(colourJpeg(16, 16), 65000, 65000));
    EXPECT_EQ(image.width(), 65000);
    EXPECT_EQ(errorOf([&] { image.bitmap(); }), errtext::kOutOfResources);
    EXPECT_EQ(errorOf([&] { image.bitmap(); }), "(no error)");
    EXPECT_TRUE(image.bitmap().empty());
}

// Verify decode-once: the bitmap is kept, copies share the bytes, a copy of a decoded
// image shares its pixels, and a copy made before decoding decodes on its own.
TEST(JpegImage, DecodedOnceAndCopies)
{
    TJPEGImage image = loadJpeg(colourJpeg(21, 13));
    TJPEGImage before(image);
    EXPECT_EQ(before.data().data(), image.data().data());

    const TBitmap &first = image.bitmap();
    EXPECT_TRUE(image.decoded());
    EXPECT_EQ(&image.bitmap(), &first);
    EXPECT_FALSE(before.decoded());

    TJPEGImage after(image);
    EXPECT_TRUE(after.decoded());
    EXPECT_TRUE(after.bitmap().sharesStorageWith(first));
    auto cloned = image.clone();
    EXPECT_TRUE(static_cast<const TJPEGImage &>(*cloned).bitmap().sharesStorageWith(first));

    EXPECT_FALSE(before.bitmap().sharesStorageWith(first));
    expectSamePixels(before.bitmap(), first);

    // A copy of the bitmap written to leaves the image's own bitmap alone.
    TBitmap copy(first);
    ColorValue original = first.pixel(0, 0);
    copy.setPixel(0, 0, original ^ 1);
    EXPECT_EQ(image.bitmap().pixel(0, 0), original);
}

// Verify that saving writes the loaded bytes unchanged, through a picture and a copy.
TEST(JpegImage, SaveWritesTheBytesAsLoaded)
{
    const Bytes bytes = colourJpeg(20, 10, progressive());
    TJPEGImage image = loadJpeg(bytes);
    image.bitmap();
    MemorySink sink;
    image.saveTo(sink, "any.bmp");
    EXPECT_EQ(sink.bytes, bytes);

    TempDir dir;
    writeFile(dir.file("in.JPEG"), bytes);
    TPicture picture, copy;
    picture.loadFromFile(dir.file("in.JPEG"));
    ASSERT_EQ(picture.graphic()->kind(), GraphicKind::Jpeg);
    copy.assign(picture);
    copy.saveToFile(dir.file("out.bmp"));
    EXPECT_EQ(readFile(dir.file("out.bmp")), bytes);
}

// Verify that drawing puts the decoded pixels at the given place and nothing elsewhere.
TEST(JpegImage, DrawsTheDecodedBitmap)
{
    TJPEGImage image = loadJpeg(colourJpeg(9, 5));
    TBitmap target = TBitmap::create(PixelFormat::Bit32, 13, 8);
    const ColorValue background = makeColor(1, 2, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 13; ++x)
            target.setPixel(x, y, background);
    target.draw(3, 2, image);
    const TBitmap &decoded = image.bitmap();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 13; ++x) {
            bool inside = x >= 3 && x < 12 && y >= 2 && y < 7;
            ASSERT_EQ(target.pixel(x, y), inside ? decoded.pixel(x - 3, y - 2) : background) << x << "," << y;
        }
    }
}

// Verify the JPEG route: whatever the extension, the file is decoded into a bitmap;
// a failure leaves the original image as it was.
TEST(JpegRoute, DecodesIntoTheOriginal)
{
    TempDir dir;
    const Bytes colour = colourJpeg(31, 7);
    writeFile(dir.file("photo.bmp"), colour);
    writeFile(dir.file("grey.jpg"), greyJpeg(17, 9));
    writeFile(dir.file("empty.jpg"), {});
    writeFile(dir.file("bitmap.jpg"), Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    TPicture original;
    loadJpegOriginal(original, dir.file("photo.bmp"));
    ASSERT_EQ(original.graphic()->kind(), GraphicKind::Bitmap);
    const TBitmap &held = original.bitmap();
    EXPECT_EQ(held.pixelFormat(), PixelFormat::Bit24);
    expectSamePixels(held, loadJpeg(colour).bitmap());

    loadJpegOriginal(original, dir.file("grey.jpg"));
    EXPECT_EQ(original.bitmap().pixelFormat(), PixelFormat::Bit8);
    EXPECT_EQ(original.bitmap().width(), 17);

    for (const char *name : {"empty.jpg", "bitmap.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { loadJpegOriginal(original, dir.file(name)); }), jpegError(JERR_NO_SOI));
        EXPECT_EQ(original.bitmap().width(), 17);
    }
}

// Verify the conversion of four-component files: Adobe's inverted CMYK (and YCCK,
// which libjpeg turns into it) and plain CMYK, exactly per the stated rounding, on any
// display; a solid ink patch comes out the colour it means.
TEST(JpegCmyk, ConvertedToRgb)
{
    const struct {
        const char *name;
        J_COLOR_SPACE storeAs;
        bool adobe;
    } rows[] = {
        {"AdobeCmyk", JCS_CMYK, true},
        {"AdobeYcck", JCS_YCCK, true},
        {"PlainCmyk", JCS_CMYK, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EncodeOptions o;
        o.storeAs = row.storeAs;
        o.adobeMarker = row.adobe;
        o.subsample = false;
        o.quality = 95;
        const Bytes bytes = encodeJpeg(makeRaster(23, 11, 4), JCS_CMYK, o);
        ASSERT_FALSE(bytes.empty());
        const Raster cmyk = referenceDecode(bytes, JCS_CMYK);
        ASSERT_EQ(cmyk.width, 23);
        for (int bits : {32, 8}) {
            DisplayScope scope(bits);
            TJPEGImage image = loadJpeg(bytes);
            EXPECT_FALSE(image.grayscale());
            const TBitmap &bitmap = image.bitmap();
            ASSERT_EQ(bitmap.pixelFormat(), PixelFormat::Bit24);
            for (int y = 0; y < 11; ++y) {
                for (int x = 0; x < 23; ++x) {
                    const std::uint8_t *s = &cmyk.samples[(std::size_t(y) * 23 + x) * 4];
                    ColorValue expected = makeColor(cmykToRgbChannel(s[0], s[3], row.adobe),
                                                    cmykToRgbChannel(s[1], s[3], row.adobe),
                                                    cmykToRgbChannel(s[2], s[3], row.adobe));
                    ASSERT_EQ(bitmap.pixel(x, y), expected) << "at (" << x << ", " << y << ")";
                }
            }
        }

        // Full magenta and yellow ink, no cyan or black: red. Adobe files store 255 - ink.
        std::vector<std::uint8_t> ink = {0, 255, 255, 0};
        if (row.adobe)
            for (std::uint8_t &v : ink)
                v = std::uint8_t(255 - v);
        EncodeOptions solid = o;
        solid.quality = 100;
        TJPEGImage patch = loadJpeg(encodeJpeg(solidRaster(8, 8, ink), JCS_CMYK, solid));
        ColorValue c = patch.bitmap().pixel(4, 4);
        EXPECT_GE(redOf(c), 252);
        EXPECT_LE(greenOf(c), 3);
        EXPECT_LE(blueOf(c), 3);
    }
}

} // namespace
