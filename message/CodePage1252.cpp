/*
 * Converts message text between UTF-8 and Windows-1252 bytes in both directions. Encoding decodes
 * and checks one UTF-8 character at a time, then looks up its single byte, tracking the position
 * so that a refusal can name it. Decoding needs no checks, since each byte indexes a table entry.
 */
#include "message/CodePage1252.h"

#include "base/Errors.h"

#include <cstdio>

namespace tamvid {

namespace {

std::string codePoint(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(c));
    return text;
}

} // namespace

ByteString utf8ToWindows1252(const std::string &utf8, const Utf8Reading &how, std::size_t *replaced)
{
    ByteString bytes;
    // Each character takes at least one UTF-8 byte and yields exactly one output byte, so this is
    // an upper bound.
    bytes.reserve(utf8.size());
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t lineStart = 0; // byte offset where the line starts
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t i = 0;
    if (how.skipByteOrderMark && size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        i = lineStart = 3;
    std::size_t replacements = 0;
    auto invalid = [&]() {
        raise("the message is not valid UTF-8 (line " + std::to_string(line) + ", byte "
              + std::to_string(i - lineStart + 1) + ")");
    };
    while (i < size) {
        const unsigned char lead = p[i];
        char32_t c;
        std::size_t length;
        if (lead < 0x80) {
            c = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // C0 and C1 could only start overlong forms; excluding them here is why the later
            // check skips length 2.
            c = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            length = 4;
        } else {
            invalid();
        }
        // Subtracting keeps the test free of overflow, and i < size holds here. It must precede
        // the loop that reads p[i + k].
        if (length > size - i)
            invalid();
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                invalid();
            // For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC, the euro sign.
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))
            || (c >= 0xD800 && c <= 0xDFFF))
            invalid();
        int byte = windows1252Byte(c);
        if (byte < 0) {
            if (!how.replaceWithoutForm) {
                raise("the character " + codePoint(c) + " at line " + std::to_string(line) + ", column "
                      + std::to_string(column) + " has no Windows-1252 form"
                      + (how.refusalAdvice.empty() ? std::string() : "; " + how.refusalAdvice));
            }
            byte = '?';
            // Tested before the push, so bytes.size() is the index this "?" will get: a
            // countedBytes of 10 covers indexes 0 to 9.
            if (bytes.size() < how.countedBytes)
                ++replacements;
        }
        bytes.push_back(char(byte));
        i += length;
        ++column;
        if (c == '\n') {
            ++line;
            column = 1;
            lineStart = i;
        }
    }
    // Reached only on success; when the text is refused, the caller's count stays untouched.
    if (replaced)
        *replaced = replacements;
    return bytes;
}

std::string windows1252ToUtf8(const ByteString &bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char b : bytes) {
        const char32_t c = kWindows1252[b];
        if (c < 0x80) {
            text.push_back(char(c));
        } else if (c < 0x800) {
            text.push_back(char(0xC0 | (c >> 6)));
            text.push_back(char(0x80 | (c & 0x3F)));
        } else {
            // Three bytes suffice, as Windows-1252 has no character above U+FFFF: 0x20AC becomes
            // E2 82 AC.
            text.push_back(char(0xE0 | (c >> 12)));
            text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

} // namespace tamvid
