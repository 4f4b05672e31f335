#include "Windows1252.h"

#include <array>

namespace tamvid {

namespace {

// Windows-1252 0x80..0x9F. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) keep the C1 control of the same value, so every byte round-trips.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98..9F
};

constexpr std::array<char16_t, 256> makeDecodeTable()
{
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[std::size_t(b)] = (b >= 0x80 && b <= 0x9F) ? kHighControls[std::size_t(b - 0x80)] : char16_t(b);
    return table;
}
constexpr std::array<char16_t, 256> kDecode = makeDecodeTable();

constexpr char kReplacement = '?';

// The byte for one UTF-16 code unit outside a surrogate pair, or '?' when the code page
// has no such character.
char encodeUnit(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return char(u);
    switch (u) {
    case 0x0081: return char(0x81);
    case 0x008D: return char(0x8D);
    case 0x008F: return char(0x8F);
    case 0x0090: return char(0x90);
    case 0x009D: return char(0x9D);
    case 0x20AC: return char(0x80);
    case 0x201A: return char(0x82);
    case 0x0192: return char(0x83);
    case 0x201E: return char(0x84);
    case 0x2026: return char(0x85);
    case 0x2020: return char(0x86);
    case 0x2021: return char(0x87);
    case 0x02C6: return char(0x88);
    case 0x2030: return char(0x89);
    case 0x0160: return char(0x8A);
    case 0x2039: return char(0x8B);
    case 0x0152: return char(0x8C);
    case 0x017D: return char(0x8E);
    case 0x2018: return char(0x91);
    case 0x2019: return char(0x92);
    case 0x201C: return char(0x93);
    case 0x201D: return char(0x94);
    case 0x2022: return char(0x95);
    case 0x2013: return char(0x96);
    case 0x2014: return char(0x97);
    case 0x02DC: return char(0x98);
    case 0x2122: return char(0x99);
    case 0x0161: return char(0x9A);
    case 0x203A: return char(0x9B);
    case 0x0153: return char(0x9C);
    case 0x017E: return char(0x9E);
    case 0x0178: return char(0x9F);
    default: return kReplacement;
    }
}

} // namespace

QString fromWindows1252(const ByteString &bytes)
{
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (unsigned char b : bytes)
        *out++ = kDecode[b];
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
