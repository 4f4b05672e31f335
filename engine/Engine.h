#pragma once

#include <stdexcept>
#include <string>

namespace tamvid {

class ProgressReporter;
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

} // namespace tamvid
