#include "base/Errors.h"
#include "base/FileIO.h"
#include "JpegTestSupport.h"
#include "picture/model/TBitmap.h"
#include "picture/icon/TIcon.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <functional>
#include <gtest/gtest.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// One icon image as a DIB: all arrays top row first.
struct Dib {
    int width = 0;
    int height = 0;
    int bitCount = 24;
    std::vector<ColorValue> palette;  // written whole; its size is the header's colours-used
    std::vector<std::uint32_t> pixels; // palette index, or colour value for 24 and 32 bits
    std::vector<std::uint8_t> alpha;  // 32 bits only
    std::vector<std::uint8_t> mask;   // 1 = transparent
};

Bytes dibBytes(const Dib &d)
{
    Bytes b;
    put32(b, 40);            // header size
    put32(b, std::uint32_t(d.width));
    put32(b, std::uint32_t(d.height * 2)); // colour rows and mask rows
    put16(b, 1);             // planes
    put16(b, unsigned(d.bitCount));
    put32(b, 0);             // no compression
    put32(b, 0);             // image size
    put32(b, 0);             // resolution
    put32(b, 0);
    put32(b, std::uint32_t(d.palette.size())); // colours used
    put32(b, 0);             // colours important
    for (ColorValue c : d.palette) {
        b.push_back(std::uint8_t(blueOf(c)));
        b.push_back(std::uint8_t(greenOf(c)));
        b.push_back(std::uint8_t(redOf(c)));
        b.push_back(0);
    }
    const std::size_t stride = (std::size_t(d.width) * d.bitCount + 31) / 32 * 4;
    for (int y = d.height - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int x = 0; x < d.width; ++x) {
            const std::size_t i = std::size_t(y) * d.width + x;
            const std::uint32_t v = d.pixels[i];
            switch (d.bitCount) {
            case 1: row[x / 8] |= std::uint8_t(v << (7 - x % 8)); break;
            case 4: row[x / 2] |= std::uint8_t(x % 2 ? v : v << 4); break;
            case 8: row[x] = std::uint8_t(v); break;
            default: {
                std::uint8_t *p = &row[std::size_t(x) * (d.bitCount / 8)];
                p[0] = std::uint8_t(blueOf(v));
                p[1] = std::uint8_t(greenOf(v));
                p[2] = std::uint8_t(redOf(v));
                if (d.bitCount == 32)
                    p[3] = d.alpha[i];
            }
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    const std::size_t maskStride = (std::size_t(d.width) + 31) / 32 * 4;
    for (int y = d.height - 1; y >= 0; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < d.width; ++x)
            row[x / 8] |= std::uint8_t(d.mask[std::size_t(y) * d.width + x] << (7 - x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

struct IcoEntry {
    int width;  // as in the directory: 0 means 256
    int height;
    int bitCount;
    Bytes data;
};

Bytes icoBytes(const std::vector<IcoEntry> &entries, unsigned type = 1)
{
    Bytes b;
    put16(b, 0);
    put16(b, type);
    put16(b, unsigned(entries.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const IcoEntry &e : entries) {
        b.push_back(std::uint8_t(e.width));
        b.push_back(std::uint8_t(e.height));
        b.push_back(0); // colour count
        b.push_back(0); // reserved
        put16(b, 1);    // planes
        put16(b, unsigned(e.bitCount));
        put32(b, std::uint32_t(e.data.size()));
        put32(b, offset);
        offset += std::uint32_t(e.data.size());
    }
    for (const IcoEntry &e : entries)
        b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

Bytes pngBytes(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(out.begin(), out.end());
}

std::uint32_t crc32(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TIcon loadIcon(const Bytes &bytes)
{
    TIcon icon;
    icon.loadFromBytes(toFileBytes(bytes));
    return icon;
}

ColorValue background(int x, int y)
{
    return makeColor(20 * x + 5, 30 * y + 7, 200 - 10 * x);
}

TBitmap backgroundBitmap(int w, int h)
{
    TBitmap target = TBitmap::create(PixelFormat::Bit32, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            target.setPixel(x, y, background(x, y));
    return target;
}

int blendChannel(int s, int d, int a)
{
    return (s * a + d * (255 - a) + 127) / 255;
}

ColorValue blend(ColorValue s, ColorValue d, int a)
{
    return makeColor(blendChannel(redOf(s), redOf(d), a), blendChannel(greenOf(s), greenOf(d), a),
                     blendChannel(blueOf(s), blueOf(d), a));
}

// Verify the directory header checks at load and the icon's size from its first entry.
TEST(IconLoad, DirectoryHeader)
{
    Bytes cut = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0};
    const struct {
        const char *name;
        Bytes bytes;
        const char *error; // nullptr: loads
        int width;
        int height;
    } rows[] = {
        {"Empty", {}, errtext::kStreamRead, 0, 0},
        {"FiveBytes", {0, 0, 1, 0, 1}, errtext::kStreamRead, 0, 0},
        {"Cursor", {0, 0, 2, 0, 0, 0}, errtext::kIconNotValid, 0, 0},
        {"TypeAboveCursor", {0, 0, 9, 1, 0, 0}, errtext::kIconNotValid, 0, 0},
        {"TypeZeroNoEntries", {0, 0, 0, 0, 0, 0}, nullptr, 0, 0},
        {"FirstEntryCut", cut, nullptr, 0, 0},
        {"StoredZeroIs256", icoBytes({{0, 0, 32, {}}}), nullptr, 256, 256},
        {"Size16x32", icoBytes({{16, 32, 8, {}}, {48, 48, 8, {}}}), nullptr, 16, 32},
    };
    TempDir dir;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TIcon icon;
        EXPECT_EQ(errorOf([&] { icon.loadFromBytes(toFileBytes(row.bytes)); }), row.error ? row.error : "(no error)");
        if (!row.error) {
            EXPECT_EQ(icon.width(), row.width);
            EXPECT_EQ(icon.height(), row.height);
        }
        // Loading by extension: a failure keeps the previous graphic.
        writeFile(dir.file("x.Ico"), row.bytes);
        TPicture picture;
        picture.assign(TBitmap::create(PixelFormat::Bit24, 2, 2));
        EXPECT_EQ(errorOf([&] { picture.loadFromFile(dir.file("x.Ico")); }), row.error ? row.error : "(no error)");
        EXPECT_EQ(picture.graphic()->kind(), row.error ? GraphicKind::Bitmap : GraphicKind::Icon);
    }
}

// Verify BMP-based images of every depth through the AND mask (black masked pixels leave
// the screen, coloured ones invert it) or, for 32 bits with alpha, through alpha; odd
// widths exercise row padding, and nothing outside the icon changes.
TEST(IconDraw, BmpBasedImages)
{
    constexpr int kW = 5, kH = 3, kX = 2, kY = 1, kTargetW = 9, kTargetH = 6;
    for (int bits : {1, 4, 8, 24, 32, 320}) {
        const bool withAlpha = bits == 320;
        const int bitCount = withAlpha ? 32 : bits;
        SCOPED_TRACE(withAlpha ? std::string("32 with alpha") : std::to_string(bits));
        Dib d;
        d.width = kW;
        d.height = kH;
        d.bitCount = bitCount;
        if (bitCount == 1)
            d.palette = {makeColor(0, 0, 0), makeColor(255, 255, 255)};
        else if (bitCount <= 8)
            for (int i = 0; i < 5; ++i) // fewer entries than the depth allows
                d.palette.push_back(i == 0 ? 0 : makeColor(50 * i, 255 - 40 * i, 17 * i));
        std::vector<ColorValue> expectedColour;
        for (int i = 0; i < kW * kH; ++i) {
            std::uint32_t v = bitCount <= 8 ? std::uint32_t(i % d.palette.size())
                                            : makeColor(13 * i, 255 - 11 * i, 7 * i + 1);
            // Every third pixel is masked; half of those are black (transparent).
            const bool masked = i % 3 == 0;
            if (masked && i % 2 == 0)
                v = 0;
            d.pixels.push_back(v);
            d.mask.push_back(withAlpha ? 1 : masked); // with alpha the mask is ignored
            d.alpha.push_back(withAlpha ? std::uint8_t(i * 255 / (kW * kH - 1)) : 0);
            expectedColour.push_back(bitCount <= 8 ? d.palette[v] : v);
        }
        TIcon icon = loadIcon(icoBytes({{kW, kH, bitCount, dibBytes(d)}}));
        ASSERT_EQ(icon.width(), kW);
        TBitmap target = backgroundBitmap(kTargetW, kTargetH);
        target.draw(kX, kY, icon);
        for (int y = 0; y < kTargetH; ++y) {
            for (int x = 0; x < kTargetW; ++x) {
                const ColorValue bg = background(x, y);
                ColorValue expected = bg;
                if (x >= kX && x < kX + kW && y >= kY && y < kY + kH) {
                    const std::size_t i = std::size_t(y - kY) * kW + std::size_t(x - kX);
                    if (withAlpha)
                        expected = d.alpha[i] == 0 ? bg : blend(expectedColour[i], bg, d.alpha[i]);
                    else
                        expected = d.mask[i] ? (bg ^ expectedColour[i]) : expectedColour[i];
                }
                ASSERT_EQ(target.pixel(x, y), expected) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

// Verify a PNG-based image, composited through its alpha, and clipped at the target's edge.
TEST(IconDraw, PngBasedImage)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    const int alphas[] = {255, 0, 128, 64, 200, 1, 254, 255, 0, 100, 30, 255};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgba(60 * x, 80 * y, 255 - 50 * x, alphas[y * 4 + x]));
    TIcon icon = loadIcon(icoBytes({{4, 3, 32, pngBytes(image)}}));
    TBitmap target = backgroundBitmap(5, 3);
    target.draw(2, 1, icon); // the icon's right column and bottom row fall outside
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            ColorValue expected = background(x, y);
            if (x >= 2 && y >= 1) {
                QRgb p = image.pixel(x - 2, y - 1);
                int a = qAlpha(p);
                if (a)
                    expected = blend(makeColor(qRed(p), qGreen(p), qBlue(p)), expected, a);
            }
            ASSERT_EQ(target.pixel(x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

Bytes solidDib(int w, int h, int bitCount, ColorValue colour)
{
    Dib d;
    d.width = w;
    d.height = h;
    d.bitCount = bitCount;
    if (bitCount <= 8)
        d.palette = {colour};
    for (int i = 0; i < w * h; ++i) {
        d.pixels.push_back(bitCount <= 8 ? 0 : colour);
        d.alpha.push_back(255);
        d.mask.push_back(0);
    }
    return dibBytes(d);
}

// Verify the choice of image: the deepest of those with the icon's size (the first
// entry's), by the depth the image itself declares; an image of another real size is
// scaled to the icon's size.
TEST(IconDraw, ChoosesTheDeepestImageOfTheIconsSize)
{
    const ColorValue red = makeColor(255, 0, 0), green = makeColor(0, 255, 0), blue = makeColor(0, 0, 255),
                     grey = makeColor(90, 90, 90);
    TIcon icon = loadIcon(icoBytes({
        {4, 4, 4, solidDib(4, 4, 4, red)},
        {8, 8, 32, solidDib(8, 8, 32, green)},
        {4, 4, 0, solidDib(4, 4, 24, blue)}, // the directory leaves the depth out
        {4, 4, 8, solidDib(4, 4, 8, grey)},
    }));
    ASSERT_EQ(icon.width(), 4);
    TBitmap target = backgroundBitmap(4, 4);
    target.draw(0, 0, icon);
    EXPECT_EQ(target.pixel(0, 0), blue);
    EXPECT_EQ(target.pixel(3, 3), blue);

    // A 2 x 2 image under a 4 x 4 entry covers the whole 4 x 4 square.
    Dib d;
    d.width = 2;
    d.height = 2;
    d.pixels = {red, green, blue, grey};
    d.mask = {0, 0, 0, 0};
    TIcon scaled = loadIcon(icoBytes({{4, 4, 24, dibBytes(d)}}));
    TBitmap big = backgroundBitmap(4, 4);
    big.draw(0, 0, scaled);
    EXPECT_EQ(big.pixel(1, 1), red);
    EXPECT_EQ(big.pixel(2, 1), green);
    EXPECT_EQ(big.pixel(1, 2), blue);
    EXPECT_EQ(big.pixel(3, 3), grey);
}

// Verify that broken or hostile images load (only the directory header is read) and fail
// cleanly at every drawing with "Icon image is not valid", never reading outside the file.
TEST(IconDraw, HostileEntriesFailCleanly)
{
    Dib d;
    d.width = 4;
    d.height = 3;
    for (int i = 0; i < 12; ++i) {
        d.pixels.push_back(makeColor(i, i, i));
        d.mask.push_back(0);
    }
    const Bytes good = icoBytes({{4, 3, 24, dibBytes(d)}});
    // Directory entry: size at 14, offset at 18; the image starts at 22.
    constexpr std::size_t kSize = 14, kOffset = 18, kDib = 22;
    auto with = [&](std::size_t at, std::uint32_t value) {
        Bytes b = good;
        set32(b, at, value);
        return b;
    };
    auto withPng = [&](Bytes png) {
        Bytes b(good.begin(), good.begin() + kDib);
        set32(b, kSize, std::uint32_t(png.size()));
        b.insert(b.end(), png.begin(), png.end());
        return b;
    };
    QImage small(4, 3, QImage::Format_ARGB32);
    small.fill(qRgba(1, 2, 3, 255));
    Bytes png = pngBytes(small);
    Bytes hugePng = png;
    // IHDR follows the 8-byte signature: length (4), "IHDR", width and height big-endian, then CRC.
    for (int i = 0; i < 4; ++i) {
        hugePng[16 + i] = std::uint8_t(100000u >> (24 - 8 * i));
        hugePng[20 + i] = std::uint8_t(100000u >> (24 - 8 * i));
    }
    std::uint32_t crc = crc32(&hugePng[12], 17);
    for (int i = 0; i < 4; ++i)
        hugePng[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    Bytes garbagePng(png.begin(), png.begin() + 8);
    garbagePng.resize(60, 0xAB);
    Bytes cutPixels = good;
    cutPixels.resize(kDib + 40 + 10);
    const std::uint32_t fileSize = std::uint32_t(good.size());

    const struct {
        const char *name;
        Bytes bytes;
    } rows[] = {
        {"OffsetBeyondFile", with(kOffset, fileSize + 10)},
        {"SizeBeyondFile", with(kSize, fileSize)},
        {"OffsetPlusSizeWraps", with(kOffset, 0xFFFFFFF0u)},
        {"ZeroSize", with(kSize, 0)},
        {"HeaderSizeHuge", with(kDib, 0xFFFFFFFFu)},
        {"CoreHeader", with(kDib, 12)},
        {"WidthHuge", with(kDib + 4, 100000)},
        {"WidthZero", with(kDib + 4, 0)},
        {"WidthNegative", with(kDib + 4, std::uint32_t(-4))},
        {"HeightOne", with(kDib + 8, 1)},
        {"HeightNegative", with(kDib + 8, std::uint32_t(-6))},
        {"HeightHuge", with(kDib + 8, 0x7FFFFFFEu)},
        {"SixteenBits", with(kDib + 14, 16 | (0u << 16))},
        {"SevenBits", with(kDib + 14, 7)},
        {"Compressed", with(kDib + 16, 1)},
        {"ColourTableTooLong", with(kDib + 32, 1000)},
        {"ColourTableBeyondData", with(kDib + 32, 200)},
        {"PixelsCut", [&] {
             Bytes b = cutPixels;
             set32(b, kSize, 50);
             return b;
         }()},
        {"PngGarbage", withPng(garbagePng)},
        {"PngHuge", withPng(hugePng)},
        {"PngCut", withPng(Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TIcon icon;
        ASSERT_EQ(errorOf([&] { icon.loadFromBytes(toFileBytes(row.bytes)); }), "(no error)");
        EXPECT_EQ(icon.width(), 4);
        TBitmap target = backgroundBitmap(6, 6);
        EXPECT_EQ(errorOf([&] { target.draw(0, 0, icon); }), errtext::kIconNotValid);
        EXPECT_EQ(errorOf([&] { target.draw(1, 1, icon); }), errtext::kIconNotValid);
        EXPECT_EQ(target.pixel(0, 0), background(0, 0));
    }
    // The unmodified icon draws, so each row above fails for its own fault.
    TBitmap target = backgroundBitmap(6, 6);
    EXPECT_EQ(errorOf([&] { target.draw(0, 0, loadIcon(good)); }), "(no error)");
    EXPECT_EQ(errorOf([&] { target.draw(0, 0, loadIcon(withPng(png))); }), "(no error)");
}

// Verify that saving writes the loaded bytes unchanged, also from a copy in a picture.
TEST(IconImage, SaveWritesTheBytesAsLoaded)
{
    const Bytes bytes = icoBytes({{2, 2, 24, solidDib(2, 2, 24, makeColor(1, 2, 3))}});
    TempDir dir;
    writeFile(dir.file("in.ico"), bytes);
    TPicture picture, copy;
    picture.loadFromFile(dir.file("in.ico"));
    copy.assign(picture);
    ASSERT_EQ(copy.graphic()->kind(), GraphicKind::Icon);
    EXPECT_EQ(static_cast<const TIcon &>(*copy.graphic()).data().data(),
              static_cast<const TIcon &>(*picture.graphic()).data().data());
    copy.saveToFile(dir.file("out.bmp"));
    EXPECT_EQ(readFile(dir.file("out.bmp")), bytes);
}

} // namespace
