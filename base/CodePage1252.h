#pragma once

#include <array>
#include <cstddef>

// Windows-1252, without Qt: the one table that the message (the window's text,
// tamvid-cli's --encoding utf-8) and the metafile player's text records convert through.
namespace tamvid {

// Windows-1252 0x80..0x9F. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) keep the C1 control of the same value, so every byte round-trips.
inline constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98..9F
};

inline constexpr std::array<char16_t, 256> makeWindows1252Table()
{
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[std::size_t(b)] = (b >= 0x80 && b <= 0x9F) ? kWindows1252High[std::size_t(b - 0x80)] : char16_t(b);
    return table;
}
// The character of each byte.
inline constexpr std::array<char16_t, 256> kWindows1252 = makeWindows1252Table();

// The byte of a character, or -1 when Windows-1252 has no form for it.
inline constexpr int windows1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
        if (kWindows1252High[i] == c)
            return int(0x80 + i);
    }
    return -1;
}

} // namespace tamvid
