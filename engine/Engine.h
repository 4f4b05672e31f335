#pragma once

#include "picture/bmp/BmpCodec.h"

#include <cstdint>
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

// Makes target and delta 32-bit copies of the original and hides the message in the
// target, one bit per pixel: bits of each byte from the most significant, pixel i at
// (i mod W, i div W), a 1 bit flips bit 0 of the pixel's colour value. Bits beyond the
// last pixel are dropped. Raises "Division by zero" when the target is empty and the
// message is not.
void EmbedMessage(const std::string &message, TPicture &original, TPicture &target, TPicture &delta,
                  ProgressReporter &progress);

// Paints every pixel where original and target differ pure red (0x000000FF) on delta.
void MarkDelta(TPicture &original, TPicture &target, TPicture &delta, ProgressReporter &progress);

// Appends to text one byte per eight pixels of the original's walk: a pixel that
// differs from the target's is a 1 bit.
void ExtractMessage(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text);

// The steps the operations above are made of, for callers that need only some of them
// (tamvid-cli hides without making a delta picture). Each gives exactly the pixels and
// progress calls of the operation it belongs to.

// The pure red that MarkDelta paints.
inline constexpr std::uint32_t kDeltaMark = 0x000000FFu;

// Copy of the original into copy, then the copy's bitmap view converted to 32 bits per
// pixel (what EmbedMessage does for each of target and delta). Returns that bitmap.
TBitmap &makeConvertedCopy(const TPicture &original, TPicture &copy);

// Writes the message bits into bitmap along the walk (the loop of EmbedMessage):
// position k before the bits of character k (1..L), nothing else reported. Raises
// "Division by zero" after position 1 when the bitmap's width is 0 and the message is
// not empty. Returns the number of pixels that changed.
std::uint64_t hideMessageBits(const std::string &message, TBitmap &bitmap, ProgressReporter &progress);
// The flips hideMessageBits makes in row y of a 32-bit bitmap width pixels wide (words
// of blue, green, red and x), for writing a target a few rows at a time. Returns the
// pixels changed.
std::uint64_t hideMessageBitsInRow(const std::string &message, int width, int y, std::uint32_t *row);

// Encrypt Image's hiding with its progress (0, maximum L, the positions of
// hideMessageBits, 0), for a bitmap already made the target. Returns the pixels changed.
std::uint64_t hideMessage(const std::string &message, TBitmap &bitmap, ProgressReporter &progress);

// makeConvertedCopy for a caller that has no further use of the original: the original
// is let go before the conversion, so the target's pixels are its own and widen in
// place. Returns the target's bitmap.
TBitmap &makeTargetReleasing(TPicture &original, TPicture &target);

// MarkDelta after hideMessage for a delta that is the target's 32-bit copy made before
// the message was written (the original's colour values): only the rows the message
// reaches can differ, so only they are compared. Progress as MarkDelta reports it for
// those rows: maximum H, positions 0..rows-1, 0.
void markHiddenRows(std::uint64_t length, TPicture &target, TPicture &delta, ProgressReporter &progress);

// The target that Encrypt Image makes from the bitmap file behind reader, as rows for
// writeBmp or writePng (source): read a batch at a time, 32-bit as loaded and converted,
// the message's bits flipped in, so that neither the original nor the target is ever
// held whole. The message must fit the picture (messageCapacity(reader.shape())); the
// reader must outlive the source.
BmpRowSource hidingRows(BmpRowReader &reader, const std::string &message);

// The comparison loop of MarkDelta over the original's first `rows` rows (at most its
// height): positions 0..rows-1, nothing else reported. The original may be the delta's
// own bitmap (a 32-bit copy of the original, as tamvid-cli holds it): each pixel is
// compared before it is marked.
void markDeltaRows(const TBitmap &original, TPicture &target, TPicture &delta, ProgressReporter &progress,
                   int rows);

// The comparison loop of ExtractMessage over the original's rows (positions 0..H-1).
// The target's bitmap view is taken at the first compared pixel. With stopAtFirstZero
// the loop ends at the row that completes the first zero byte and text gets only the
// bytes before it: what the message area would show, without comparing the rest; the
// result then tells whether a zero byte was found.
bool extractMessageBits(const TBitmap &original, TPicture &target, ProgressReporter &progress,
                        std::string &text, bool stopAtFirstZero = false);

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
