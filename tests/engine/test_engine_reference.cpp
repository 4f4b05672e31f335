// The row-based engine against the hiding scheme's pixel-by-pixel description, over
// pictures of every format, odd sizes and mismatched target and delta sizes.

#include "engine/Engine.h"
#include "EngineTestSupport.h"
#include "message/MessageText.h"
#include "picture/jpeg/TJPEGImage.h"

#include <gtest/gtest.h>

#include <random>

namespace tamvid::test {

// Walks the hiding scheme one pixel at a time in three reference functions and compares the
// engine's results with theirs: stored bitmap bytes, extracted text and the exact list of progress
// calls. Both sides get their own copies of the same pictures and run the same steps in the same
// order, because marking and extracting read the target that embedding left. The parameterised
// test runs the whole chain from embedding to revealing, while the last test skips embedding and
// supplies targets and deltas of its own. The progress recorders are not cleared between steps, so
// a later comparison also covers the calls before it.
void referenceEmbed(const std::string &message, TPicture &original, TPicture &target, TPicture &delta,
                    ProgressReporter &progress)
{
    progress.setPosition(0);
    progress.setMaximum(int(message.size()));
    target.assign(original);
    delta.assign(original);
    target.bitmap().convertTo32();
    delta.bitmap().convertTo32();
    int x = 0, y = 0;
    // y is not checked against the height, so a message too long for the picture still reports a
    // position for each character.
    for (std::size_t k = 1; k <= message.size(); ++k) {
        progress.setPosition(int(k));
        // The highest bit goes first, one pixel per bit. "A" is 01000001, so on a width of 3 its 1
        // bits fall on pixels 1 and 7, which are (1, 0) and (1, 2).
        for (unsigned mask = 128; mask != 0; mask >>= 1) {
            if (static_cast<unsigned char>(message[k - 1]) & mask) {
                ColorValue c = target.bitmap().pixel(x, y);
                target.bitmap().setPixel(x, y, c ^ 1);
            }
            // The width is checked only after position 1 is reported, and an empty message never
            // gets here. The throw also skips the closing position 0.
            int w = target.bitmap().width();
            if (w == 0)
                throw EngineError("Division by zero");
            x = (x + 1) % w;
            if (x == 0)
                ++y;
        }
    }
    progress.setPosition(0);
}

// The original alone sets the area walked and the progress maximum. The other two pictures may
// have any size, and the delta is written only where the pixels differ.
void referenceMarkDelta(TPicture &original, TPicture &target, TPicture &delta, ProgressReporter &progress)
{
    TBitmap &o = original.bitmap();
    int w = o.width(), h = o.height();
    progress.setMaximum(h);
    for (int y = 0; y < h; ++y) {
        progress.setPosition(y);
        for (int x = 0; x < w; ++x)
            if (original.bitmap().pixel(x, y) != target.bitmap().pixel(x, y))
                delta.bitmap().setPixel(x, y, 255);
    }
    progress.setPosition(0);
}

void referenceExtract(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text)
{
    // Both values live outside the row loop, so a byte may span rows. On 3 x 3 pixels the first
    // eight make one byte and the ninth is dropped, because its mask never reaches 0.
    unsigned mask = 128, byte = 0;
    int w = original.bitmap().width(), h = original.bitmap().height();
    for (int y = 0; y < h; ++y) {
        progress.setPosition(y);
        for (int x = 0; x < w; ++x) {
            if (original.bitmap().pixel(x, y) != target.bitmap().pixel(x, y))
                byte |= mask;
            mask >>= 1;
            if (mask == 0) {
                // Appends to what the caller's text already holds. Unlike the other two walks,
                // this one sets no maximum and does not return the position to 0.
                text.push_back(char(byte));
                mask = 128;
                byte = 0;
            }
        }
    }
}

namespace {

struct EmbedRow {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char *name;
    PixelFormat format;
    int width;
    int height;
    // Must hold no zero byte within the part that fits, or cutting the extracted text at its first
    // zero would return less than was hidden.
    std::string message;
    bool fourthByte = false; // a 32-bit original whose pixels carry a non-zero fourth byte
};

// GoogleTest finds this overload by argument lookup and uses it to describe the row when a test
// fails, instead of dumping its bytes.
void PrintTo(const EmbedRow &row, std::ostream *os)
{
    *os << row.name << " (" << row.width << " x " << row.height << ", " << row.message.size() << "-byte message"
        << (row.fourthByte ? ", fourth byte set" : "") << ")";
}

std::string printable(const testing::TestParamInfo<EmbedRow> &info)
{
    return info.param.name;
}

// Starts at 1 because a zero byte marks the end of the message. The 255 characters need 2040
// pixels, so a 47 x 33 picture with 1551 takes 193 whole ones and 7 bits of the next.
std::string allBytes()
{
    std::string s;
    for (int b = 1; b < 256; ++b)
        s.push_back(char(b));
    return s;
}

class EmbedAgainstReference : public testing::TestWithParam<EmbedRow> {};

// Verify embedding, marking and extracting give the very bytes and progress calls of the
// pixel-by-pixel description, and extraction returns what fitted.
TEST_P(EmbedAgainstReference, SameBytesAndProgress)
{
    const EmbedRow &row = GetParam();
    TBitmap source = patternBitmap(row.format, row.width, row.height);
    // Writes straight into the stored row, since a colour value does not carry this byte. The
    // offset 4 * x + 3 holds only for 32-bit rows, so the flag belongs with Bit32 alone.
    if (row.fourthByte) {
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x)
                source.mutableScanLine(y)[4 * x + 3] = std::uint8_t(0xA0 + x);
    }
    TPicture original, target, delta, refOriginal, refTarget, refDelta;
    hold(original, source);
    hold(refOriginal, source);

    RecordingProgress progress, refProgress;
    EmbedMessage(row.message, original, target, delta, progress);
    referenceEmbed(row.message, refOriginal, refTarget, refDelta, refProgress);
    EXPECT_EQ(progress.calls, refProgress.calls);
    expectSameBitmap(target.bitmap(), refTarget.bitmap());
    expectSameBitmap(delta.bitmap(), refDelta.bitmap());
    // Embedding must not write through to the original, even where the copies share its storage.
    expectSameBitmap(original.bitmap(), source);

    MarkDelta(original, target, delta, progress);
    referenceMarkDelta(refOriginal, refTarget, refDelta, refProgress);
    EXPECT_EQ(progress.calls, refProgress.calls);
    expectSameBitmap(delta.bitmap(), refDelta.bitmap());
    expectSameBitmap(target.bitmap(), refTarget.bitmap());

    // The prefix shows that extraction appends rather than replaces. Its 5 characters are skipped
    // in the checks below.
    std::string text = "kept:", refText = "kept:";
    ExtractMessage(original, target, progress, text);
    referenceExtract(refOriginal, refTarget, refProgress, refText);
    EXPECT_EQ(progress.calls, refProgress.calls);
    ASSERT_EQ(text, refText);
    // Division rounds down to whole characters: 5 x 5 gives 25 / 8 = 3, so only the first 3 of a
    // 7-character message are expected back.
    std::size_t capacity = std::size_t(row.width) * std::size_t(row.height) / 8;
    EXPECT_EQ(text.size(), 5 + capacity);
    EXPECT_EQ(cutAtFirstZero(text.substr(5)), row.message.substr(0, capacity));

    std::string stopped = "kept:";
    // The zero byte itself is not appended, so a message that fills the picture gives the same
    // text as the full walk.
    extractMessageBits(original.bitmap(), target, progress, stopped, /*stopAtFirstZero=*/true);
    EXPECT_EQ(stopped, "kept:" + cutAtFirstZero(text.substr(5)));

    // revealMessage: Decrypt Image's progress around the comparison (position 0,
    // maximum H, the rows, position 0), over every row or up to the first zero byte.
    const int height = original.bitmap().height();
    for (const RevealExtent extent : {RevealExtent::WholePicture, RevealExtent::ToFirstZero}) {
        const bool whole = extent == RevealExtent::WholePicture;
        SCOPED_TRACE(whole ? "whole picture" : "to the first zero byte");
        RecordingProgress revealProgress;
        std::string revealed = "kept:";
        revealMessage(original, target, revealProgress, revealed, extent);
        EXPECT_EQ(revealed, whole ? text : stopped);
        const ProgressCalls &calls = revealProgress.calls;
        // Guards the subtraction of 3 below, which would wrap around on a shorter list, and the
        // fixed indexes.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[0], std::make_pair('P', 0));
        EXPECT_EQ(calls[1], std::make_pair('M', height));
        EXPECT_EQ(calls.back(), std::make_pair('P', 0));
        const std::size_t rows = calls.size() - 3;
        // A zero byte can end the walk before the last row, so that case has only an upper limit.
        EXPECT_TRUE(whole ? rows == std::size_t(height) : rows <= std::size_t(height));
        for (std::size_t y = 0; y < rows; ++y)
            EXPECT_EQ(calls[2 + y], std::make_pair('P', int(y)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EmbedAgainstReference,
    testing::Values(
        EmbedRow{"Empty24", PixelFormat::Bit24, 9, 4, ""},
        EmbedRow{"OneChar24", PixelFormat::Bit24, 3, 3, "A"},
        EmbedRow{"AllBytes24Odd", PixelFormat::Bit24, 47, 33, allBytes()},
        EmbedRow{"ExactlyFills32", PixelFormat::Bit32, 8, 5, "\xFF\x80\x01\x7F\x55"},
        EmbedRow{"TooLong5x5", PixelFormat::Bit24, 5, 5, "\xFF\xFF\xFF\xFFzzz"},
        EmbedRow{"Width1", PixelFormat::Bit24, 1, 40, "Hi\r\n\xE9"},
        EmbedRow{"Height1", PixelFormat::Bit32, 64, 1, "row!\x01\x02\x03\x04"},
        EmbedRow{"Palette8", PixelFormat::Bit8, 31, 7, "palette\tbits"},
        EmbedRow{"Palette4", PixelFormat::Bit4, 13, 9, "four"},
        EmbedRow{"Palette1", PixelFormat::Bit1, 17, 6, "one\xFE"},
        EmbedRow{"Bits565", PixelFormat::Bit16, 11, 5, "16 bits"},
        EmbedRow{"Bits555", PixelFormat::Bit15, 11, 5, "15 bits"},
        EmbedRow{"Device", PixelFormat::Device, 21, 3, "device"},
        EmbedRow{"FourthByte32", PixelFormat::Bit32, 10, 6, "x\xFFy", /*fourthByte=*/true},
        EmbedRow{"FourthByteEmpty", PixelFormat::Bit32, 10, 6, "", /*fourthByte=*/true}),
    printable);

// The comparison of MarkDelta and ExtractMessage over pictures of different sizes and
// formats: missing target pixels count as changed, marks outside the delta do nothing.
TEST(CompareAgainstReference, MismatchedSizesAndFormats)
{
    struct Shape {
        PixelFormat format;
        int width;
        int height;
    };
    const Shape originals[] = {{PixelFormat::Bit24, 7, 5}, {PixelFormat::Bit32, 12, 4}, {PixelFormat::Bit8, 9, 9}};
    // Includes a target larger than each original, one narrower but taller, an empty one, and one
    // that matches an original's size in another format.
    const Shape others[] = {{PixelFormat::Bit32, 5, 3},  {PixelFormat::Bit24, 12, 4}, {PixelFormat::Bit32, 20, 11},
                            {PixelFormat::Bit8, 3, 20},  {PixelFormat::Bit32, 0, 0},  {PixelFormat::Bit16, 8, 6}};
    // A fixed seed gives the same mix of equal and unequal pixels on each run, so a failing
    // combination can be repeated.
    std::mt19937 random(7);
    for (const Shape &o : originals) {
        for (const Shape &t : others) {
            for (const Shape &d : others) {
                SCOPED_TRACE(testing::Message() << o.width << "x" << o.height << " vs " << t.width << "x" << t.height
                                                << " delta " << d.width << "x" << d.height);
                TBitmap source = patternBitmap(o.format, o.width, o.height);
                // Where the target reaches beyond the original there is no colour to copy, so the
                // loop below writes 0 instead of kNoPixel.
                TBitmap changed = patternBitmap(t.format, t.width, t.height);
                // Copy some of the original's pixels so that equal and unequal pixels mix.
                for (int y = 0; y < t.height; ++y)
                    for (int x = 0; x < t.width; ++x)
                        if (random() % 3 != 0)
                            changed.setPixel(x, y, source.pixel(x, y) == kNoPixel ? 0 : source.pixel(x, y));
                TBitmap deltaSource = patternBitmap(d.format, d.width, d.height, /*seed=*/99);

                TPicture original, target, delta, refOriginal, refTarget, refDelta;
                hold(original, source);
                // Set directly, because EmbedMessage would replace target and delta with 32-bit
                // copies of the original's size.
                hold(target, changed);
                hold(delta, deltaSource);
                hold(refOriginal, source);
                hold(refTarget, changed);
                hold(refDelta, deltaSource);
                RecordingProgress progress, refProgress;
                MarkDelta(original, target, delta, progress);
                referenceMarkDelta(refOriginal, refTarget, refDelta, refProgress);
                EXPECT_EQ(progress.calls, refProgress.calls);
                expectSameBitmap(delta.bitmap(), refDelta.bitmap());

                std::string text, refText;
                // With the 0 x 0 target each pixel counts as changed, so a 7 x 5 original gives 35
                // one bits: four 0xFF bytes, with 3 bits dropped.
                ExtractMessage(original, target, progress, text);
                referenceExtract(refOriginal, refTarget, refProgress, refText);
                EXPECT_EQ(text, refText);
            }
        }
    }
}

} // namespace
} // namespace tamvid::test
