#pragma once

// The steps of the hiding engine that only its own use cases (engine/UseCases.cpp) put
// together differently from the window's actions; each gives exactly the pixels and
// progress calls of the operation it belongs to.

#include "engine/Engine.h"
#include "engine/RowBatches.h"

#include <cstdint>
#include <string>

namespace tamvid {

// Encrypt Image's hiding with its progress (0, maximum L, the positions of
// hideMessageBits, 0), for a bitmap already made the target. Returns the pixels changed.
std::uint64_t hideMessage(const std::string &message, TBitmap &bitmap, ProgressReporter &progress);

// The target made from an original that has no further use: the original is let go
// before the conversion, so the target's pixels are its own and widen in place. Returns
// the target's bitmap.
TBitmap &makeTargetReleasing(TPicture &original, TPicture &target);

// MarkDelta after hideMessage for a delta that is the target's 32-bit copy made before
// the message was written (the original's colour values): only the rows the message
// reaches can differ, so only they are compared. Progress as MarkDelta reports it for
// those rows: maximum H, positions 0..rows-1, 0.
void markHiddenRows(std::uint64_t length, TPicture &target, TPicture &delta, ProgressReporter &progress);

// The rows of the target that Encrypt Image makes from a picture read by a row reader
// (batches), or of the delta that MarkDelta then makes (the original's
// rows, the pixels the message changes painted red), asked for top row first
// (writeBmpTopFirst, writePng). The batches must outlive the source.
enum class MadeRows { Target, Delta };
BmpRowSource madeRows(RowBatches &batches, int width, const std::string &message, MadeRows made);

} // namespace tamvid
