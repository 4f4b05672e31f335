// What the comparison that reads a message finds besides it: the pixels of the target
// that differ from the original anywhere but bit 0 of red, counted in the rows it reads.

#include "engine/Engine.h"
#include "EngineTestSupport.h"
#include "message/MessageText.h"

#include <gtest/gtest.h>

#include <functional>

namespace tamvid::test {
namespace {

struct ChangeRow {
    const char *name;
    PixelFormat format; // the original's
    std::function<void(TBitmap &target)> edit;
    bool stopAtFirstZero;
    std::uint64_t changed;
    int firstX, firstY;
    int rowsCompared;
};

std::ostream &operator<<(std::ostream &os, const ChangeRow &row)
{
    return os << row.name;
}

constexpr int kWidth = 40;
constexpr int kHeight = 10;
// "Hi" and its zero byte reach the first row only: 24 of its 40 pixels.
const std::string kMessage = "Hi";

// Flips bits of the colour value of the target's pixel (x, y).
std::function<void(TBitmap &)> flip(int x, int y, ColorValue bits)
{
    return [=](TBitmap &target) { target.setPixel(x, y, target.pixel(x, y) ^ bits); };
}

class PixelChangesTest : public testing::TestWithParam<ChangeRow> {};

// Verify each kind of change is counted, with the first changed pixel, in the rows the
// comparison reads, and that the message bits themselves never count.
TEST_P(PixelChangesTest, CountedInTheRowsRead)
{
    const ChangeRow &row = GetParam();
    TPicture original, target, delta;
    hold(original, patternBitmap(row.format, kWidth, kHeight));
    NullProgress progress;
    EmbedMessage(kMessage, original, target, delta, progress);
    if (row.edit)
        row.edit(target.bitmap());

    std::string text;
    PixelChanges changes;
    extractMessageBits(original.bitmap(), target, progress, text, row.stopAtFirstZero, &changes);
    EXPECT_EQ(changes.changed, row.changed);
    EXPECT_EQ(changes.firstX, row.firstX);
    EXPECT_EQ(changes.firstY, row.firstY);
    EXPECT_EQ(changes.rowsCompared, row.rowsCompared);
    EXPECT_TRUE(changes.anyDiffers) << "the message's own bits differ";
    if (!row.edit) {
        EXPECT_EQ(cutAtFirstZero(text), kMessage);
    }

    // The window's comparison gives the same bytes with or without counting.
    std::string plain;
    extractMessageBits(original.bitmap(), target, progress, plain, row.stopAtFirstZero);
    EXPECT_EQ(plain, text);
}

const ChangeRow kChangeRows[] = {
    {"genuine24", PixelFormat::Bit24, {}, false, 0, -1, -1, kHeight},
    {"genuinePalette", PixelFormat::Bit8, {}, false, 0, -1, -1, kHeight},
    {"genuine32", PixelFormat::Bit32, {}, true, 0, -1, -1, 1},
    {"greenInTheFirstRow", PixelFormat::Bit24, flip(5, 0, makeColor(0, 4, 0)), true, 1, 5, 0, 1},
    {"redBitOne", PixelFormat::Bit24, flip(30, 0, makeColor(2, 0, 0)), true, 1, 30, 0, 1},
    {"redBitZeroAndBlue", PixelFormat::Bit24, flip(2, 0, makeColor(1, 0, 1)), true, 1, 2, 0, 1},
    // A second message bit where none was hidden is no change beyond the message bit.
    {"anotherRedBitZero", PixelFormat::Bit24, flip(35, 0, makeColor(1, 0, 0)), true, 0, -1, -1, 1},
    {"belowTheRowsRead", PixelFormat::Bit24, flip(3, 7, makeColor(0, 0, 16)), true, 0, -1, -1, 1},
    {"belowCountedWhenEveryRowIsRead", PixelFormat::Bit24, flip(3, 7, makeColor(0, 0, 16)), false, 1, 3, 7, kHeight},
    {"twoChangedFirstKept", PixelFormat::Bit24,
     [](TBitmap &t) {
         t.setPixel(9, 2, t.pixel(9, 2) ^ makeColor(0, 1, 0));
         t.setPixel(1, 4, t.pixel(1, 4) ^ makeColor(0, 0, 1));
     },
     false, 2, 9, 2, kHeight},
    // The fourth byte of a 32-bit pixel is no part of its colour.
    {"fourthByteIgnored", PixelFormat::Bit24, [](TBitmap &t) { t.mutableScanLine(0)[4 * 7 + 3] ^= 0x55; }, true, 0,
     -1, -1, 1},
    // Pixels the target lacks differ, and not in the message bit.
    {"narrowerTarget", PixelFormat::Bit24, [](TBitmap &t) { t.setSize(36, kHeight); }, true, 4, 36, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Engine, PixelChangesTest, testing::ValuesIn(kChangeRows),
                         [](const testing::TestParamInfo<ChangeRow> &info) { return std::string(info.param.name); });

// Verify Decrypt Image's comparison reports the same through revealMessage, and that a
// target equal to its original differs nowhere.
TEST(PixelChanges, RevealMessageReportsThemAndAnEqualTargetHasNone)
{
    TPicture original, target;
    hold(original, patternBitmap(PixelFormat::Bit24, kWidth, kHeight));
    hold(target, patternBitmap(PixelFormat::Bit24, kWidth, kHeight));
    NullProgress progress;
    std::string text;
    PixelChanges changes;
    revealMessage(original, target, progress, text, RevealExtent::WholePicture, {}, &changes);
    EXPECT_FALSE(changes.anyDiffers);
    EXPECT_EQ(changes.changed, 0u);
    EXPECT_EQ(changes.rowsCompared, kHeight);
    EXPECT_EQ(cutAtFirstZero(text), "");

    hold(target, patternBitmap(PixelFormat::Bit24, kWidth, kHeight, /*seed=*/1));
    revealMessage(original, target, progress, text, RevealExtent::ToFirstZero, {}, &changes);
    EXPECT_GT(changes.changed, 0u);
    EXPECT_EQ(changes.firstX, 0);
    EXPECT_EQ(changes.firstY, 0);
}

} // namespace
} // namespace tamvid::test
