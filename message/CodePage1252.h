#pragma once

#include "base/CodePage1252.h"
#include "message/MessageText.h"

#include <string>

// The message's character set without Qt: UTF-8 text to and from Windows-1252 bytes,
// through the table in base/CodePage1252.h.
namespace tamvid {

// UTF-8 text as Windows-1252 bytes. Raises "the message is not valid UTF-8 (line %d,
// byte %d)" or "the character U+XXXX at line L, column C has no Windows-1252 form"
// (lines counted by LF from 1, columns in characters from 1).
ByteString utf8ToWindows1252(const std::string &utf8);
// Windows-1252 bytes as UTF-8 text.
std::string windows1252ToUtf8(const ByteString &bytes);

} // namespace tamvid
