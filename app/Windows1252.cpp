#include "app/Windows1252.h"

#include "message/CodePage1252.h"

#include <array>

namespace tamvid {

namespace {

constexpr char kReplacement = '?';

// The byte for one UTF-16 code unit outside a surrogate pair, or '?' when the code page
// has no such character.
char encodeUnit(char16_t u)
{
    if (u < 0x80)
        return char(u);
    const int byte = windows1252Byte(u);
    return byte < 0 ? kReplacement : char(byte);
}

} // namespace

QString fromWindows1252(const ByteString &bytes)
{
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (unsigned char b : bytes)
        *out++ = kWindows1252[b];
    return text;
}

ByteString toWindows1252(const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    ByteString bytes;
    bytes.reserve(std::size_t(text.size()));
    while (p < end) {
        char16_t u = *p++;
        if (u >= 0xD800 && u <= 0xDFFF) {
            // A character beyond the 16-bit range is one character: one '?', not two.
            if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                ++p;
            bytes.push_back(kReplacement);
            continue;
        }
        bytes.push_back(encodeUnit(u));
    }
    return bytes;
}

} // namespace tamvid

namespace tamvid {

std::size_t countWithoutWindows1252Form(const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    std::size_t count = 0;
    while (p < end) {
        char16_t u = *p++;
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                ++p;
            ++count;
        } else if (windows1252Byte(u) < 0) {
            ++count;
        }
    }
    return count;
}

} // namespace tamvid
