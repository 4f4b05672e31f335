#include "picture/png/PngRows.h"

#include "base/Interrupted.h"
#include "base/Limits.h"
#include "picture/layout/PictureBytes.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <emmintrin.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The rows of a non-interlaced PNG file, read a batch at a time: zlib inflates the image
// data straight into a batch of filtered rows, each row is unfiltered and converted to
// 32 bits as it is handed out. The pixels are those of the whole-picture decoder
// (formats/PngReader.cpp: libpng expanding every colour type and depth to 8-bit blue,
// green, red, alpha, 16-bit samples scaled to 8 bits, then composited on white with the
// fourth byte 0). This reader takes on only files whose outcome it knows: anything that
// libpng might refuse, warn about or read another way (a damaged or unusual chunk, a bad
// checksum, a stream that ends early or carries more than the rows, an unusual window)
// makes it answer nothing at the header or raise WholePictureNeeded at the data, so that
// libpng decides. Whenever it gives every row, libpng gives the same picture.

namespace tamvid {
namespace {

constexpr std::uint32_t chunkType(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
           | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

constexpr std::uint32_t kIHDR = chunkType("IHDR");
constexpr std::uint32_t kPLTE = chunkType("PLTE");
constexpr std::uint32_t kIDAT = chunkType("IDAT");
constexpr std::uint32_t kIEND = chunkType("IEND");
constexpr std::uint32_t kTRNS = chunkType("tRNS");

std::uint32_t be32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t crcOf(std::uint32_t crc, const std::uint8_t *p, std::size_t n)
{
    return n ? crc32_gzip_refl(crc, p, n) : crc;
}

// A chunk type libpng accepts: four ASCII letters.
bool lettersOnly(const std::uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z')))
            return false;
    return true;
}

// The file read forward through a buffer.
class Input {
public:
    Input(int fd, std::size_t capacity) : m_fd(fd), m_buffer(capacity) {}
    ~Input() { ::close(m_fd); }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    const std::uint8_t *data() const { return m_buffer.data() + m_begin; }
    std::size_t available() const { return m_end - m_begin; }
    void consume(std::size_t n) { m_begin += n; }

    // At least n (at most the capacity) bytes available; false where the file ends first.
    bool want(std::size_t n)
    {
        if (available() >= n)
            return true;
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, available());
            m_end -= m_begin;
            m_begin = 0;
        }
        while (m_end < n) {
            if (!fill())
                return false;
        }
        return true;
    }

    // More bytes after those available (the buffer refilled when it is empty); false at
    // the end of the file.
    bool more()
    {
        if (available() > 0)
            return true;
        m_begin = m_end = 0;
        return fill();
    }

private:
    bool fill()
    {
        if (m_end == m_buffer.size())
            return false;
        for (;;) {
            const ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (got > 0) {
                m_end += std::size_t(got);
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// ---- unfiltering ----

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

// Undoes filter type `type` on the n bytes of row (the bytes after its filter byte),
// prev being the previous row unfiltered (zeros above the first row).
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

// ---- conversion to 32 bits, as the whole decoder's transforms give it ----

// A pixel of 8-bit red, green, blue, alpha composited on white (compositeOnWhite), as
// the 32-bit word blue, green, red, 0.
std::uint32_t onWhite(unsigned r, unsigned g, unsigned b, unsigned alpha)
{
    if (alpha != 255) {
        const unsigned white = 255 * (255 - alpha) + 127;
        r = (r * alpha + white) / 255;
        g = (g * alpha + white) / 255;
        b = (b * alpha + white) / 255;
    }
    return b | g << 8 | r << 16;
}

// libpng's scaling of a 16-bit sample to 8 bits (png_set_scale_16): round(v / 257).
unsigned scale16(const std::uint8_t *p)
{
    int v = p[0];
    v += ((int(p[1]) - v + 128) * 65535) >> 24;
    return unsigned(v);
}

unsigned sample16(const std::uint8_t *p)
{
    return unsigned(p[0]) << 8 | p[1];
}

void put(std::uint8_t *out, std::uint32_t v)
{
    std::memcpy(out, &v, 4);
}

class PngRowReader final : public PictureRows {
public:
    PngRowReader(int fd, std::size_t inputCapacity) : m_in(fd, inputCapacity) {}
    ~PngRowReader() override
    {
        stopInflater();
        if (m_zlibReady)
            inflateEnd(&m_z);
    }

    bool open(const std::string &fileName);
    int width() const override { return int(m_width); }
    int height() const override { return int(m_height); }
    void readRows(int count, std::uint8_t *out) override;

private:
    bool readChunkHeader(std::uint32_t &length, std::uint32_t &type);
    bool skipChunkData(std::uint32_t length, std::uint32_t &crc);
    bool checkCrc(std::uint32_t crc);
    bool readSmallChunk(std::uint32_t length, std::uint32_t type, std::uint8_t *data);
    void inflateRows(std::uint8_t *to, std::size_t bytes);
    void nextIdat();
    void finish();
    void convert(const std::uint8_t *row, std::uint8_t *out) const;
    void nextBatch();
    void readStreamBytes(std::uint8_t *to, std::size_t n);
    void inflateAhead();
    void inflaterLoop();
    void stopInflater();

    Input m_in;
    std::uint32_t m_width = 0, m_height = 0;
    int m_depth = 0, m_colourType = 0;
    int m_bpp = 1;             // bytes per complete pixel for the filters (at least 1)
    std::size_t m_rowBytes = 0; // packed samples of a row
    int m_paletteSize = 0;
    bool m_hasTrns = false;
    unsigned m_trns[3] = {};   // grey or red, green, blue (16-bit, as the file holds them)
    std::uint32_t m_table[256] = {}; // palette / grey value -> output word

    z_stream m_z{};
    bool m_zlibReady = false;
    bool m_streamEnded = false;
    std::uint64_t m_idatLimit = 0;
    std::uint32_t m_idatLeft = 0; // data bytes of the current IDAT not yet consumed
    std::uint32_t m_crc = 0;      // the current IDAT's check so far
    std::uint32_t m_adler = 1;    // the zlib stream's check of the rows handed out so far

    std::vector<std::uint8_t> m_batch; // filtered rows: filter byte + row bytes each
    // With a second core the batch after this one is inflated while this one is
    // unfiltered and converted (inflating is most of the work): into m_ahead, by the
    // inflater thread, which alone touches the stream's state while it works.
    std::vector<std::uint8_t> m_ahead;
    std::size_t m_aheadRows = 0;
    std::exception_ptr m_aheadError;
    bool m_aheadAsked = false; // under m_mutex
    bool m_aheadReady = false; // a batch (or its error) waits in m_ahead
    bool m_stopping = false;   // under m_mutex
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_inflater;
    std::vector<std::uint8_t> m_prev;  // the row above, unfiltered (zeros above the first)
    std::size_t m_batchRows = 0;
    std::size_t m_batchFilled = 0; // rows inflated into the batch
    std::size_t m_batchNext = 0;   // next row of the batch to hand out
    std::uint32_t m_rowsDone = 0;
};

bool PngRowReader::readChunkHeader(std::uint32_t &length, std::uint32_t &type)
{
    if (!m_in.want(8))
        return false;
    length = be32(m_in.data());
    type = be32(m_in.data() + 4);
    if (length > 0x7FFFFFFFu || !lettersOnly(m_in.data() + 4))
        return false;
    return true;
}

// Consumes the chunk's data, adding it to crc (which holds its type).
bool PngRowReader::skipChunkData(std::uint32_t length, std::uint32_t &crc)
{
    while (length > 0) {
        if (!m_in.more())
            return false;
        const std::size_t n = std::min<std::size_t>(length, m_in.available());
        crc = crcOf(crc, m_in.data(), n);
        m_in.consume(n);
        length -= std::uint32_t(n);
    }
    return true;
}

bool PngRowReader::checkCrc(std::uint32_t crc)
{
    if (!m_in.want(4))
        return false;
    const bool ok = be32(m_in.data()) == crc;
    m_in.consume(4);
    return ok;
}

// A chunk of at most 768 bytes: its header consumed, its data copied, its check verified.
bool PngRowReader::readSmallChunk(std::uint32_t length, std::uint32_t, std::uint8_t *data)
{
    if (!m_in.want(8 + std::size_t(length) + 4))
        return false;
    const std::uint32_t crc = crcOf(0, m_in.data() + 4, 4 + std::size_t(length));
    std::memcpy(data, m_in.data() + 8, length);
    m_in.consume(8 + std::size_t(length));
    return checkCrc(crc);
}

bool PngRowReader::open(const std::string &fileName)
{
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!m_in.want(33) || std::memcmp(m_in.data(), kSignature, 8) != 0)
        return false;
    m_in.consume(8);
    const std::uint8_t *h = m_in.data();
    if (be32(h) != 13 || be32(h + 4) != kIHDR || crcOf(0, h + 4, 17) != be32(h + 21))
        return false;
    m_width = be32(h + 8);
    m_height = be32(h + 12);
    m_depth = h[16];
    m_colourType = h[17];
    const int compression = h[18], filterMethod = h[19], interlace = h[20];
    m_in.consume(25);
    if (compression != 0 || filterMethod != 0 || interlace != 0) // interlaced files: read whole
        return false;
    int channels = 0;
    switch (m_colourType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return false;
    }
    const int d = m_depth;
    const bool depthOk = m_colourType == 0   ? (d == 1 || d == 2 || d == 4 || d == 8 || d == 16)
                         : m_colourType == 3 ? (d == 1 || d == 2 || d == 4 || d == 8)
                                             : (d == 8 || d == 16);
    if (!depthOk)
        return false;

    // The whole decoder's ceilings: libpng's side limit, the bitmap's size, and the image
    // data's worth for the rows it inflates to.
    if (m_width == 0 || m_height == 0 || m_width > std::uint32_t(limits::kMaxBitmapSide)
        || m_height > std::uint32_t(limits::kMaxBitmapSide))
        return false;
    if (!limits::bitmapSizeAllowed(m_width, m_height) || !limits::pictureWorthFile(m_width, m_height, UINT32_MAX))
        return false;
    const std::uint64_t inflated = picturebytes::pngInflatedBytes(m_width, m_height, m_depth, m_colourType, false);
    if (std::uint64_t(m_width) * m_height > limits::kFreePixels && !pngDataWorthPicture(fileName, m_width, m_height, inflated))
        return false;

    m_rowBytes = (std::size_t(m_width) * std::size_t(channels) * std::size_t(d) + 7) / 8;
    m_bpp = std::max(1, channels * d / 8);

    // The chunks before the image data: PLTE and tRNS shape the pixels; every other
    // ancillary chunk is skipped as the whole decoder skips it. Anything unusual is left
    // to that decoder.
    bool havePalette = false;
    std::uint8_t palette[768] = {};
    std::uint8_t alpha[256];
    std::memset(alpha, 255, sizeof alpha);
    std::uint32_t length = 0, type = 0;
    for (;;) {
        if (!readChunkHeader(length, type))
            return false;
        if (type == kIDAT)
            break;
        if (type == kIHDR || type == kIEND || length > limits::kMaxPngChunkBytes)
            return false;
        if (type == kPLTE) {
            if (m_colourType == 0 || m_colourType == 4 || havePalette || m_hasTrns || length == 0 || length % 3 != 0
                || length > 768 || (m_colourType == 3 && length / 3 > (1u << d)))
                return false;
            if (!readSmallChunk(length, type, palette))
                return false;
            havePalette = true;
            m_paletteSize = int(length / 3);
            continue;
        }
        if (!(m_in.data()[4] & 0x20)) // another critical chunk
            return false;
        if (type == kTRNS) {
            std::uint8_t t[256];
            if (m_hasTrns)
                return false;
            if (m_colourType == 3) {
                if (!havePalette || length == 0 || length > std::uint32_t(m_paletteSize) || !readSmallChunk(length, type, t))
                    return false;
                std::memcpy(alpha, t, length);
            } else if (m_colourType == 0 || m_colourType == 2) {
                const std::uint32_t samples = m_colourType == 0 ? 1 : 3;
                if (length != 2 * samples || !readSmallChunk(length, type, t))
                    return false;
                for (std::uint32_t i = 0; i < samples; ++i) {
                    m_trns[i] = unsigned(t[2 * i]) << 8 | t[2 * i + 1];
                    if (m_trns[i] >= (1u << d))
                        return false; // out of range: left to the whole decoder
                }
            } else {
                return false;
            }
            m_hasTrns = true;
            continue;
        }
        std::uint32_t crc = crcOf(0, m_in.data() + 4, 4);
        m_in.consume(8);
        if (!skipChunkData(length, crc) || !checkCrc(crc))
            return false;
    }
    if (m_colourType == 3 && !havePalette)
        return false;

    // The first IDAT: the zlib header's window must hold every distance as libpng reads
    // it row by row (the window it names, or the whole image).
    if (length < 1 || !m_in.want(9))
        return false;
    // libpng's ceiling on an IDAT chunk's length, or below it.
    m_idatLimit = std::max<std::uint64_t>(limits::kMaxPngChunkBytes,
        std::min<std::uint64_t>(0x7FFFFFFF, inflated + 6 + 5 * (inflated / std::min<std::uint64_t>(m_rowBytes + 1, 32566) + 1)));
    if (length > m_idatLimit)
        return false;
    const unsigned cmf = m_in.data()[8];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf >> 4) < 7 && inflated > (std::uint64_t(1) << ((cmf >> 4) + 8))))
        return false;
    m_crc = crcOf(0, m_in.data() + 4, 4);
    m_idatLeft = length;
    m_in.consume(8);
    // The zlib header is read here and its check value at the end (finish): zlib inflates
    // the raw deflate data between them, and the consumer of the rows computes their
    // Adler-32 (ISA-L's), off the inflating thread. A preset dictionary is left to libpng.
    std::uint8_t header[2];
    readStreamBytes(header, sizeof header);
    if ((unsigned(header[0]) << 8 | header[1]) % 31 != 0 || (header[1] & 0x20) != 0)
        return false;

    // The output words of palette entries and grey values.
    if (m_colourType == 3) {
        for (int i = 0; i < 256; ++i) // an index beyond the palette reads black
            m_table[i] = onWhite(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], alpha[i]);
    } else if (m_colourType == 0 && d <= 8) {
        const unsigned maxValue = (1u << d) - 1;
        for (unsigned v = 0; v <= maxValue; ++v) {
            const unsigned grey = v * 255 / maxValue;
            m_table[v] = onWhite(grey, grey, grey, m_hasTrns && v == m_trns[0] ? 0 : 255);
        }
    }

    if (inflateInit2(&m_z, -15) != Z_OK)
        return false;
    m_zlibReady = true;

    const std::size_t stride = m_rowBytes + 1;
    m_batchRows = std::max<std::size_t>(1, std::min<std::size_t>(m_height, (std::size_t(256) << 10) / stride));
    m_batch.resize(m_batchRows * stride + 16); // room for the filters' reads past a row
    m_prev.assign(m_rowBytes + 16, 0);
    return true;
}

// Moves to the next IDAT chunk once the current one is consumed (checking its CRC).
void PngRowReader::nextIdat()
{
    while (m_idatLeft == 0) {
        if (!checkCrc(m_crc))
            throw WholePictureNeeded();
        std::uint32_t length = 0, type = 0;
        if (!readChunkHeader(length, type) || type != kIDAT)
            throw WholePictureNeeded();
        if (length > m_idatLimit)
            throw WholePictureNeeded();
        m_crc = crcOf(0, m_in.data() + 4, 4);
        m_idatLeft = length;
        m_in.consume(8);
    }
}

// Inflates exactly `bytes` bytes of filtered rows into `to`.
void PngRowReader::inflateRows(std::uint8_t *to, std::size_t bytes)
{
    m_z.next_out = to;
    m_z.avail_out = uInt(bytes);
    while (m_z.avail_out > 0) {
        if (m_streamEnded)
            throw WholePictureNeeded(); // fewer rows than the header's
        nextIdat();
        if (!m_in.more())
            throw WholePictureNeeded();
        const std::size_t given = std::min<std::size_t>(m_in.available(), m_idatLeft);
        m_z.next_in = const_cast<Bytef *>(m_in.data());
        m_z.avail_in = uInt(given);
        const int ret = inflate(&m_z, Z_NO_FLUSH);
        const std::size_t used = given - m_z.avail_in;
        m_crc = crcOf(m_crc, m_in.data(), used);
        m_in.consume(used);
        m_idatLeft -= std::uint32_t(used);
        if (ret == Z_STREAM_END)
            m_streamEnded = true;
        else if (ret != Z_OK)
            throw WholePictureNeeded();
    }
}

// After the last row: the stream must end there, at the end of its IDAT chunk, whose
// check must hold (libpng reads that far; what it tolerates beyond is left to it).
// Reads n bytes of the IDAT data that are not deflate data (the zlib header and check
// value), across chunks.
void PngRowReader::readStreamBytes(std::uint8_t *to, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        nextIdat();
        if (!m_in.more())
            throw WholePictureNeeded();
        const std::size_t k = std::min<std::size_t>({m_in.available(), m_idatLeft, n - got});
        std::memcpy(to + got, m_in.data(), k);
        m_crc = crcOf(m_crc, m_in.data(), k);
        m_in.consume(k);
        m_idatLeft -= std::uint32_t(k);
        got += k;
    }
}

void PngRowReader::finish()
{
    std::uint8_t spare[16];
    while (!m_streamEnded) {
        nextIdat();
        if (!m_in.more())
            throw WholePictureNeeded();
        const std::size_t given = std::min<std::size_t>(m_in.available(), m_idatLeft);
        m_z.next_in = const_cast<Bytef *>(m_in.data());
        m_z.avail_in = uInt(given);
        m_z.next_out = spare;
        m_z.avail_out = sizeof spare;
        const int ret = inflate(&m_z, Z_NO_FLUSH);
        const std::size_t used = given - m_z.avail_in;
        m_crc = crcOf(m_crc, m_in.data(), used);
        m_in.consume(used);
        m_idatLeft -= std::uint32_t(used);
        if (m_z.avail_out != sizeof spare || (ret != Z_OK && ret != Z_STREAM_END))
            throw WholePictureNeeded(); // more data than rows, or a damaged end
        m_streamEnded = ret == Z_STREAM_END;
    }
    // The zlib stream's check value of the inflated bytes, in the IDAT data after it.
    std::uint8_t trailer[4];
    readStreamBytes(trailer, sizeof trailer);
    if (be32(trailer) != m_adler)
        throw WholePictureNeeded();
    if (m_idatLeft != 0 || !checkCrc(m_crc))
        throw WholePictureNeeded();
}

void PngRowReader::convert(const std::uint8_t *p, std::uint8_t *out) const
{
    const std::uint32_t w = m_width;
    const int d = m_depth;
    if (m_colourType == 3 || (m_colourType == 0 && d <= 8)) {
        if (d == 8) {
            for (std::uint32_t x = 0; x < w; ++x)
                put(out + 4 * std::size_t(x), m_table[p[x]]);
        } else {
            const unsigned mask = (1u << d) - 1;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t bit = std::size_t(x) * std::size_t(d);
                const unsigned v = (p[bit >> 3] >> (8 - d - (bit & 7))) & mask;
                put(out + 4 * std::size_t(x), m_table[v]);
            }
        }
        return;
    }
    if (d == 8) {
        switch (m_colourType) {
        case 2:
            if (!m_hasTrns) {
                for (std::uint32_t x = 0; x < w; ++x, p += 3)
                    put(out + 4 * std::size_t(x), std::uint32_t(p[2]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[0]) << 16);
            } else {
                for (std::uint32_t x = 0; x < w; ++x, p += 3) {
                    const bool clear = p[0] == m_trns[0] && p[1] == m_trns[1] && p[2] == m_trns[2];
                    put(out + 4 * std::size_t(x), onWhite(p[0], p[1], p[2], clear ? 0 : 255));
                }
            }
            return;
        case 4:
            for (std::uint32_t x = 0; x < w; ++x, p += 2)
                put(out + 4 * std::size_t(x), onWhite(p[0], p[0], p[0], p[1]));
            return;
        case 6:
            for (std::uint32_t x = 0; x < w; ++x, p += 4)
                put(out + 4 * std::size_t(x), onWhite(p[0], p[1], p[2], p[3]));
            return;
        }
        return;
    }
    // 16 bits a sample: transparency compares the file's samples, then each is scaled.
    switch (m_colourType) {
    case 0:
        for (std::uint32_t x = 0; x < w; ++x, p += 2) {
            const unsigned g = scale16(p);
            const bool clear = m_hasTrns && sample16(p) == m_trns[0];
            put(out + 4 * std::size_t(x), onWhite(g, g, g, clear ? 0 : 255));
        }
        return;
    case 2:
        for (std::uint32_t x = 0; x < w; ++x, p += 6) {
            const bool clear = m_hasTrns && sample16(p) == m_trns[0] && sample16(p + 2) == m_trns[1]
                               && sample16(p + 4) == m_trns[2];
            put(out + 4 * std::size_t(x), onWhite(scale16(p), scale16(p + 2), scale16(p + 4), clear ? 0 : 255));
        }
        return;
    case 4:
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const unsigned g = scale16(p);
            put(out + 4 * std::size_t(x), onWhite(g, g, g, scale16(p + 2)));
        }
        return;
    case 6:
        for (std::uint32_t x = 0; x < w; ++x, p += 8)
            put(out + 4 * std::size_t(x), onWhite(scale16(p), scale16(p + 2), scale16(p + 4), scale16(p + 6)));
        return;
    }
}

void PngRowReader::inflaterLoop()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_aheadAsked || m_stopping; });
        if (m_stopping)
            return;
        lock.unlock();
        try {
            inflateRows(m_ahead.data(), m_aheadRows * (m_rowBytes + 1));
        } catch (...) {
            m_aheadError = std::current_exception();
        }
        lock.lock();
        m_aheadAsked = false;
        lock.unlock();
        m_changed.notify_all();
    }
}

void PngRowReader::stopInflater()
{
    if (!m_inflater.joinable())
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_aheadAsked; });
        m_stopping = true;
    }
    m_changed.notify_all();
    m_inflater.join();
}

// Asks the inflater for the batch after the one just taken, when rows remain for it.
void PngRowReader::inflateAhead()
{
    const std::size_t remaining = m_height - m_rowsDone - m_batchFilled;
    if (remaining == 0 || std::thread::hardware_concurrency() < 2)
        return;
    if (!m_inflater.joinable()) {
        try {
            m_ahead.resize(m_batch.size());
            m_inflater = std::thread([this] { inflaterLoop(); });
        } catch (...) {
            return; // no second thread: each batch is inflated when it is needed
        }
    }
    m_aheadRows = std::min<std::size_t>(m_batchRows, remaining);
    m_aheadError = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aheadAsked = true;
    }
    m_aheadReady = true;
    m_changed.notify_all();
}

// The next batch of filtered rows into m_batch: the one inflated ahead, or inflated now.
void PngRowReader::nextBatch()
{
    const std::size_t stride = m_rowBytes + 1;
    if (m_aheadReady) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_aheadAsked; });
        }
        m_aheadReady = false;
        if (m_aheadError)
            std::rethrow_exception(m_aheadError);
        m_batch.swap(m_ahead);
        m_batchFilled = m_aheadRows;
    } else {
        const std::size_t rows = std::min<std::size_t>(m_batchRows, m_height - m_rowsDone);
        inflateRows(m_batch.data(), rows * stride);
        m_batchFilled = rows;
    }
    m_batchNext = 0;
    m_adler = isal_adler32(m_adler, m_batch.data(), uint64_t(m_batchFilled * stride));
    inflateAhead();
}

void PngRowReader::readRows(int count, std::uint8_t *out)
{
    if (count <= 0 || std::uint32_t(count) > m_height - m_rowsDone)
        throw WholePictureNeeded();
    const std::size_t stride = m_rowBytes + 1;
    for (int k = 0; k < count; ++k) {
        if (m_batchNext == m_batchFilled)
            nextBatch();
        std::uint8_t *row = m_batch.data() + m_batchNext * stride;
        const std::uint8_t *prev = m_batchNext == 0 ? m_prev.data() : row - stride + 1;
        if (row[0] > 4)
            throw WholePictureNeeded(); // libpng refuses an unknown filter
        unfilter(row[0], row + 1, prev, m_rowBytes, m_bpp);
        convert(row + 1, out + std::size_t(k) * 4 * m_width);
        if (++m_batchNext == m_batchFilled)
            std::memcpy(m_prev.data(), row + 1, m_rowBytes);
        ++m_rowsDone;
    }
    if (m_rowsDone == m_height)
        finish();
}

} // namespace

// Read by the chunk headers alone and only until the count is worth the picture: a
// mapping of the file would bring its pages into this process's memory (a whole huge
// page for each header on a tmpfs that uses them).
bool pngDataWorthPicture(const std::string &fileName, std::uint32_t width, std::uint32_t height,
                         std::uint64_t inflated)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::uint64_t total = 0;
    bool worth = false;
    if (::fstat(fd, &st) == 0) {
        const std::uint64_t size = std::uint64_t(st.st_size);
        for (std::uint64_t at = 8; at + 8 <= size && !worth;) {
            std::uint8_t header[8];
            if (retryInterrupted([&] { return ::pread(fd, header, sizeof header, off_t(at)); }) != ssize_t(sizeof header))
                break;
            const std::uint64_t length = be32(header);
            if (length > 0x7FFFFFFFu)
                break;
            if (std::memcmp(header + 4, "IDAT", 4) == 0) {
                total += std::min(length, size - (at + 8));
                worth = limits::inflatedPictureWorthData(width, height, inflated, total);
            }
            if (std::memcmp(header + 4, "IEND", 4) == 0)
                break;
            at += 12 + length;
        }
    }
    ::close(fd);
    return worth || limits::inflatedPictureWorthData(width, height, inflated, total);
}

std::unique_ptr<PictureRows> openPngRows(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<PngRowReader> reader;
    try {
        reader = std::make_unique<PngRowReader>(fd, std::size_t(256) << 10); // closes fd from here on
    } catch (...) {
        ::close(fd);
        return nullptr;
    }
    try {
        if (!reader->open(fileName))
            return nullptr;
        return reader;
    } catch (...) {
        return nullptr; // the whole decoder gives the answer, error or picture
    }
}

} // namespace tamvid
