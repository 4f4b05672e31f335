#pragma once

#include "message/MessageText.h"

#include <QString>

namespace tamvid {

// Windows-1252 both ways. Every byte 1..255 maps to one character and back (the five
// bytes Windows-1252 leaves undefined map to the C1 controls of the same value);
// characters outside the code page become '?'.
QString fromWindows1252(const ByteString &bytes);
ByteString toWindows1252(const QString &text);
// How many characters of text toWindows1252 writes as '?' for want of a form.
std::size_t countWithoutWindows1252Form(const QString &text);

} // namespace tamvid
