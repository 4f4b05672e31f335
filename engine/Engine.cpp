#include "Engine.h"

#include "ProgressReporter.h"
#include "TBitmap.h"
#include "TPicture.h"

namespace tamvid {

// Placeholder until the engine lands.
void EmbedMessage(const std::string &, TPicture &, TPicture &, TPicture &, ProgressReporter &) {}
void MarkDelta(TPicture &, TPicture &, TPicture &, ProgressReporter &) {}
void ExtractMessage(TPicture &, TPicture &, ProgressReporter &, std::string &) {}

} // namespace tamvid
