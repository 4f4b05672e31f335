#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace tamvid {

class ProgressReporter;
class TBitmap;
class TPicture;

// An error of the hiding engine itself; what() is the text the error box shows.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- The operations of the window's actions ----

// Makes target and delta 32-bit copies of the original and hides the message in the
// target, one bit per pixel: bits of each byte from the most significant, pixel i at
// (i mod W, i div W), a 1 bit flips bit 0 of the pixel's colour value. Bits beyond the
// last pixel are dropped. Raises "Division by zero" when the target is empty and the
// message is not.
void EmbedMessage(const std::string &message, TPicture &original, TPicture &target, TPicture &delta,
                  ProgressReporter &progress);

// Paints every pixel where original and target differ pure red (0x000000FF) on delta.
void MarkDelta(TPicture &original, TPicture &target, TPicture &delta, ProgressReporter &progress);

// Encrypt Image as a whole: EmbedMessage, then MarkDelta when a delta is given, with
// their progress (on progressFor("hiding"), then progressFor("marking"), each asked for
// when its step begins). The window
// keeps its original, which stays in its pane. tamvid-cli, which has no further use for
// it, lets it go (Released): the target takes the original's pixels before converting
// them (in place, without a second copy), the delta starts as the converted copy, and
// only the rows the message reaches are compared, with MarkDelta's progress for those
// rows. The pictures made are the same either way.
enum class OriginalAfterHiding { Kept, Released };
using StepProgress = std::function<ProgressReporter &(const char *step)>;
void encryptImage(const std::string &message, TPicture &original, TPicture &target, TPicture *delta,
                  const StepProgress &progressFor, OriginalAfterHiding after);

// Appends to text one byte per eight pixels of the original's walk: a pixel that
// differs from the target's is a 1 bit. Positions 0..H-1; the maximum is the caller's
// (revealMessage sets it).
void ExtractMessage(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text);

// The pure red that MarkDelta paints.
inline constexpr std::uint32_t kDeltaMark = 0x000000FFu;

// ---- Reveal: the comparison as the window and tamvid-cli run it ----

enum class RevealExtent {
    WholePicture, // every row, every byte appended (ExtractMessage)
    ToFirstZero,  // up to the row that completes the first zero byte: text gets the bytes
                  // before it, what the message area would show, without comparing the rest
};

// What a comparison found besides the message bits. A target made by hiding differs
// from its original only in bit 0 of red; a pixel that differs in any other bit (or that
// the target lacks) shows the target was changed after hiding, or that the original is
// not its own. Counted in the rows compared, in the same loop, at no extra cost.
struct PixelChanges {
    int rowsCompared = 0;
    bool anyDiffers = false;     // a pixel differs at all, if only in bit 0 of red
    std::uint64_t changed = 0;   // pixels that differ anywhere but bit 0 of red
    int firstX = -1;             // the first changed pixel, row by row from the top
    int firstY = -1;
};

// Decrypt Image's comparison with its whole progress: position 0, maximum H (the
// original's bitmap view is taken here, its first use), the rows compared (positions
// 0..H-1, or fewer with ToFirstZero), position 0. An error of the comparison itself goes
// to onComparisonError when one is given (the window's "Cannot Decrypt Message"), the
// bytes read so far staying in text; otherwise it goes out. changes, when given, gets
// what the rows compared hold besides the message bits.
void revealMessage(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text,
                   RevealExtent extent, const std::function<void()> &onComparisonError = {},
                   PixelChanges *changes = nullptr);

// ---- The walk itself, for the use cases and for tests ----

// Writes the message bits into bitmap along the walk (the loop of EmbedMessage):
// position k before the bits of character k (1..L), nothing else reported. Raises
// "Division by zero" after position 1 when the bitmap's width is 0 and the message is
// not empty. Returns the number of pixels that changed.
std::uint64_t hideMessageBits(const std::string &message, TBitmap &bitmap, ProgressReporter &progress);

// The comparison loop of ExtractMessage over the original's rows (positions 0..H-1).
// The target's bitmap view is taken at the first compared pixel. With stopAtFirstZero
// the loop ends at the row that completes the first zero byte and text gets only the
// bytes before it; the result then tells whether a zero byte was found. changes, when
// given, gets what the rows compared hold besides the message bits.
bool extractMessageBits(const TBitmap &original, TPicture &target, ProgressReporter &progress,
                        std::string &text, bool stopAtFirstZero = false, PixelChanges *changes = nullptr);

// How many whole characters a picture width x height pixels holds: floor(W * H / 8),
// 0 when it is empty (either side 0 or less).
std::uint64_t messageCapacity(int width, int height);
// The same for a bitmap: 0 when it is empty.
std::uint64_t messageCapacity(const TBitmap &bitmap);

// How many rows from the top the bits of a message `length` characters long reach in a
// picture width x height pixels along the walk: ceil(8 * length / W), at most H; 0 when
// the picture is empty. Only these rows of the target can differ from the original.
int rowsReached(std::uint64_t length, int width, int height);

} // namespace tamvid
