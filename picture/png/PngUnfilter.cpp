// PNG's five row filters undone, the common pixel widths in SIMD form (the row reader's
// hot loop: PngRows.cpp).
#include "picture/png/PngUnfilter.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tamvid {
namespace {

__m128i load4(const std::uint8_t *p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

void store4(std::uint8_t *p, __m128i v)
{
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

__m128i ifThenElse(__m128i c, __m128i t, __m128i e)
{
    return _mm_or_si128(_mm_and_si128(c, t), _mm_andnot_si128(c, e));
}

__m128i abs16(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// Sub for 3 and 4 bytes a pixel, four pixels at a time: each block's own running sum is
// made apart (shifted adds), so that only one add a block waits for the block before:
// the sum carried in, every lane holding the previous block's last pixel. The loads may
// read up to 4 bytes past the row (the buffers have room); the stores do not go past.
void subPixels3(std::uint8_t *row, std::size_t n)
{
    const __m128i lowPixel = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 12 <= n; i += 12) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
        __m128i last = _mm_and_si128(_mm_srli_si128(x, 9), lowPixel);
        last = _mm_or_si128(last, _mm_slli_si128(last, 3));
        last = _mm_or_si128(last, _mm_slli_si128(last, 6));
        const __m128i d = _mm_add_epi8(x, carry);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + i), d);
        const int high = _mm_cvtsi128_si32(_mm_srli_si128(d, 8));
        std::memcpy(row + i + 8, &high, 4);
        carry = _mm_add_epi8(carry, last);
    }
    for (i = std::max<std::size_t>(i, 3); i < n; ++i)
        row[i] = std::uint8_t(row[i] + row[i - 3]);
}

void subPixels4(std::uint8_t *row, std::size_t n)
{
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        const __m128i d = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), d);
        carry = _mm_shuffle_epi32(d, 0xFF);
    }
    for (i = std::max<std::size_t>(i, 4); i < n; ++i)
        row[i] = std::uint8_t(row[i] + row[i - 4]);
}

// Average and Paeth for 3 and 4 bytes a pixel, a pixel at a time (each needs the one
// before it). A pixel of 3 bytes is loaded and stored as 4: the fourth lane's predictor
// is kept at zero, so the byte after the pixel (the next pixel's, or the byte after the
// row, inside the buffer) is written back as it was. Each pixel's bytes are loaded before
// the pixel before it is stored, so that no load waits for an overlapping store.
template <int Bpp>
void averagePixels(std::uint8_t *row, const std::uint8_t *prev, std::size_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lanes = _mm_cvtsi32_si128(Bpp == 4 ? -1 : 0x00FFFFFF);
    __m128i a = _mm_setzero_si128();
    __m128i next = load4(row);
    for (std::size_t i = 0; i < n; i += Bpp) {
        const __m128i x = next;
        next = load4(row + i + Bpp);
        const __m128i b = load4(prev + i);
        __m128i average = _mm_avg_epu8(a, b); // rounds up: take back the odd bit
        average = _mm_sub_epi8(average, _mm_and_si128(_mm_xor_si128(a, b), one));
        const __m128i d = _mm_add_epi8(x, _mm_and_si128(average, lanes));
        store4(row + i, d);
        a = d;
    }
}

template <int Bpp>
void paethPixels(std::uint8_t *row, const std::uint8_t *prev, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes = _mm_set_epi16(0, 0, 0, 0, Bpp == 4 ? -1 : 0, -1, -1, -1);
    __m128i a = zero, c = zero;
    __m128i next = load4(row);
    for (std::size_t i = 0; i < n; i += Bpp) {
        __m128i d = _mm_unpacklo_epi8(next, zero);
        next = load4(row + i + Bpp);
        const __m128i b = _mm_unpacklo_epi8(load4(prev + i), zero);
        // p = a + b - c; the distances of p to a, b, c are |b - c|, |a - c|, |a + b - 2c|.
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = abs16(pa);
        pb = abs16(pb);
        pc = abs16(pc);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            ifThenElse(_mm_cmpeq_epi16(smallest, pa), a, ifThenElse(_mm_cmpeq_epi16(smallest, pb), b, c));
        d = _mm_add_epi8(d, _mm_and_si128(nearest, lanes)); // the high bytes stay zero
        store4(row + i, _mm_packus_epi16(d, d));
        a = d;
        c = b;
    }
}

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

} // namespace

void unfilter(int type, std::uint8_t *row, const std::uint8_t *prev, std::size_t n, int bpp)
{
    switch (type) {
    case 0: return;
    case 1:
        if (bpp == 4)
            return subPixels4(row, n);
        if (bpp == 3)
            return subPixels3(row, n);
        for (std::size_t i = std::size_t(bpp); i < n; ++i)
            row[i] = std::uint8_t(row[i] + row[i - std::size_t(bpp)]);
        return;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = std::uint8_t(row[i] + prev[i]);
        return;
    case 3:
        if (bpp == 4)
            return averagePixels<4>(row, prev, n);
        if (bpp == 3)
            return averagePixels<3>(row, prev, n);
        for (std::size_t i = 0; i < std::size_t(bpp) && i < n; ++i)
            row[i] = std::uint8_t(row[i] + (prev[i] >> 1));
        for (std::size_t i = std::size_t(bpp); i < n; ++i)
            row[i] = std::uint8_t(row[i] + ((row[i - std::size_t(bpp)] + prev[i]) >> 1));
        return;
    case 4:
        if (bpp == 4)
            return paethPixels<4>(row, prev, n);
        if (bpp == 3)
            return paethPixels<3>(row, prev, n);
        for (std::size_t i = 0; i < std::size_t(bpp) && i < n; ++i)
            row[i] = std::uint8_t(row[i] + prev[i]);
        for (std::size_t i = std::size_t(bpp); i < n; ++i) {
            const std::size_t j = i - std::size_t(bpp);
            row[i] = std::uint8_t(row[i] + paeth(row[j], prev[i], prev[j]));
        }
        return;
    }
}


} // namespace tamvid
