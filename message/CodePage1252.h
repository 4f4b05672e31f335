#pragma once

#include "base/CodePage1252.h"
#include "message/MessageText.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The message's character set without Qt: UTF-8 text to and from Windows-1252 bytes,
// through the table in base/CodePage1252.h.
namespace tamvid {

// How UTF-8 text is made Windows-1252 bytes.
struct Utf8Reading {
    // A leading U+FEFF (the byte-order mark many Windows editors write) is no character
    // of the text; columns are counted after it.
    bool skipByteOrderMark = false;
    // A character without a Windows-1252 form becomes "?", as the window hides it,
    // instead of being refused.
    bool replaceWithoutForm = false;
    // Added to the refusal of such a character after "; " (the way out), when not empty.
    std::string refusalAdvice;
    // replaced counts the "?" written among the first this many bytes (those hidden).
    std::size_t countedBytes = SIZE_MAX;
};

// UTF-8 text as Windows-1252 bytes. Raises "the message is not valid UTF-8 (line %d,
// byte %d)" or "the character U+XXXX at line L, column C has no Windows-1252 form"
// (lines counted by LF from 1, columns in characters from 1). replaced, when given,
// gets how many characters were written as "?" (replaceWithoutForm).
ByteString utf8ToWindows1252(const std::string &utf8, const Utf8Reading &how = {}, std::size_t *replaced = nullptr);
// Windows-1252 bytes as UTF-8 text.
std::string windows1252ToUtf8(const ByteString &bytes);

} // namespace tamvid
