#include "message/CodePage1252.h"

#include "base/Errors.h"

#include <cstdio>

namespace tamvid {

int windows1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    switch (c) {
    case 0x0081: return (0x81);
    case 0x008D: return (0x8D);
    case 0x008F: return (0x8F);
    case 0x0090: return (0x90);
    case 0x009D: return (0x9D);
    case 0x20AC: return (0x80);
    case 0x201A: return (0x82);
    case 0x0192: return (0x83);
    case 0x201E: return (0x84);
    case 0x2026: return (0x85);
    case 0x2020: return (0x86);
    case 0x2021: return (0x87);
    case 0x02C6: return (0x88);
    case 0x2030: return (0x89);
    case 0x0160: return (0x8A);
    case 0x2039: return (0x8B);
    case 0x0152: return (0x8C);
    case 0x017D: return (0x8E);
    case 0x2018: return (0x91);
    case 0x2019: return (0x92);
    case 0x201C: return (0x93);
    case 0x201D: return (0x94);
    case 0x2022: return (0x95);
    case 0x2013: return (0x96);
    case 0x2014: return (0x97);
    case 0x02DC: return (0x98);
    case 0x2122: return (0x99);
    case 0x0161: return (0x9A);
    case 0x203A: return (0x9B);
    case 0x0153: return (0x9C);
    case 0x017E: return (0x9E);
    case 0x0178: return (0x9F);
    default: return -1;
    }
}

namespace {

std::string codePoint(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(c));
    return text;
}

} // namespace

ByteString utf8ToWindows1252(const std::string &utf8)
{
    ByteString bytes;
    bytes.reserve(utf8.size());
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t lineStart = 0; // byte offset where the line starts
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t i = 0;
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
        if (length > size - i)
            invalid();
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                invalid();
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))
            || (c >= 0xD800 && c <= 0xDFFF))
            invalid();
        const int byte = windows1252Byte(c);
        if (byte < 0) {
            raise("the character " + codePoint(c) + " at line " + std::to_string(line) + ", column "
                  + std::to_string(column) + " has no Windows-1252 form");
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
            text.push_back(char(0xE0 | (c >> 12)));
            text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

} // namespace tamvid
