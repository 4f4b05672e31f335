#pragma once

#include <functional>
#include <string>

namespace tamvid {

// A picture whose data ends before the picture does is read as designed: a JPEG file's
// missing rows grey (the decoder's fill), a bitmap file's missing pixels zero. The
// window says nothing of it; tamvid-cli warns on standard error. The readers tell the
// one observer of the program (none by default; an empty one removes it) in words of
// their own, for instance "Premature end of JPEG file; the missing rows are grey".
void setShortDataObserver(std::function<void(const std::string &text)> observer);
void noteShortData(const std::string &text);

} // namespace tamvid
