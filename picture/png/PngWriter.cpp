#include "picture/png/PngWriter.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/LargeBuffer.h"
#include "picture/model/TBitmap.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tamvid {

namespace {

// The PNG file's fixed parts (PNG, 5.2 PNG signature, 11.2.2 IHDR).
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColourTypeRgb = 2;
constexpr std::uint8_t kFilterSub = 1;
// A zlib stream's header (RFC 1950, 2.2): deflate with a 32 KB window (0x78), the
// fastest compression level, and the check bits that make 0x7801 a multiple of 31.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
// Deflate with the Intel storage library's level 2: on the photograph-like 24 MP bench
// picture it compresses five times as fast as zlib's level 1 (and twice as fast as
// libdeflate's), to the same size (a third of the 32-bit bitmap file). Its levels 0 to
// 3 all took about as long there; level 0 gave a file a third larger, level 1 a tenth,
// level 3 1% smaller with a larger buffer.
constexpr int kDeflateLevel = 2;
// A batch of rows holds about this many bytes of the bitmap (as the bitmap writer's
// batches do), at most kMaxBatchRows rows. A batch is compressed as two pieces, each
// from its own empty history, so that two threads can share the work.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
constexpr int kMaxBatchRows = 256;

void putU32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

void writeChunk(ByteSink &sink, const char *type, const std::uint8_t *data, std::uint32_t size)
{
    std::uint8_t head[8];
    putU32(head, size);
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = crc32_gzip_refl(0, head + 4, 4);
    if (size)
        crc = crc32_gzip_refl(crc, data, size);
    std::uint8_t tail[4];
    putU32(tail, crc);
    sink.write(head, sizeof head);
    if (size)
        sink.write(data, size);
    sink.write(tail, sizeof tail);
}

// A growable byte buffer that never clears what it reuses: its own memory, or a part of
// a larger block it is given (place) until it needs more than that part.
class Bytes {
public:
    std::uint8_t *data() { return m_data; }
    std::size_t capacity() const { return m_capacity; }
    void place(std::uint8_t *data, std::size_t capacity)
    {
        m_owned.reset();
        m_data = data;
        m_capacity = capacity;
    }
    // Keeps the first `keep` bytes.
    void reserve(std::size_t size, std::size_t keep = 0)
    {
        if (size <= m_capacity)
            return;
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[size]);
        if (keep)
            std::memcpy(grown.get(), m_data, keep);
        m_owned = std::move(grown);
        m_data = m_owned.get();
        m_capacity = size;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_owned;
    std::uint8_t *m_data = nullptr;
    std::size_t m_capacity = 0;
};

// The Adler-32 check value of the zlib stream (RFC 1950, 8.2) taken as the filtered rows
// are made, while they are still in the processor's registers or its nearest cache.
struct Adler32 {
    static constexpr std::uint32_t kBase = 65521;
    // The most bytes whose sums cannot overflow 32 bits before they are reduced
    // (zlib's NMAX).
    static constexpr std::size_t kMaxRun = 5552;
    std::uint32_t a = 1, b = 0;

    void add(const std::uint8_t *p, std::size_t n)
    {
        while (n) {
            std::size_t run = std::min(n, kMaxRun);
            n -= run;
            for (; run; --run) {
                a += *p++;
                b += a;
            }
            a %= kBase;
            b %= kBase;
        }
    }
    std::uint32_t value() const { return b << 16 | a; }
};

// One row of blue, green, red, x bytes as a PNG row with the Sub filter, after its
// filter byte: red, green and blue, each less the same byte of the pixel to its left
// (PNG, 9.2). Sub needs nothing of the row above, so a piece of rows stands alone; on
// the bench picture it gives a file as small as Up. The plain form, from pixel `from`.
void filterRowPlain(const std::uint8_t *s, int from, int width, std::uint8_t *out)
{
    std::uint8_t r = 0, g = 0, b = 0;
    if (from > 0) {
        r = s[4 * from - 2];
        g = s[4 * from - 3];
        b = s[4 * from - 4];
    }
    s += 4 * std::size_t(from);
    out += 3 * std::size_t(from);
    for (int x = from; x < width; ++x, s += 4, out += 3) {
        out[0] = std::uint8_t(s[2] - r);
        out[1] = std::uint8_t(s[1] - g);
        out[2] = std::uint8_t(s[0] - b);
        r = s[2];
        g = s[1];
        b = s[0];
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define TAMVID_PNG_SSSE3 1
// The same, four pixels at a time with SSSE3's byte shuffle: the bytes less those four
// bytes to the left, then red, green and blue of each pixel gathered into 12 bytes. Each
// store writes 16 bytes, the last 4 of them past the 12 (overwritten by the next store,
// or by the next row's filter byte); the row's output needs 4 bytes of room after it.
// Returns the pixels done; the plain form does the rest.
__attribute__((target("ssse3"))) int filterRowSsse3(const std::uint8_t *s, int width, std::uint8_t *out)
{
    const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i previous = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * std::size_t(x)));
        const __m128i left = _mm_alignr_epi8(current, previous, 12);
        const __m128i difference = _mm_sub_epi8(current, left);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * std::size_t(x)), _mm_shuffle_epi8(difference, gather));
        previous = current;
    }
    return x;
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// The sums of Adler-32 over blocks of 24 bytes, each the first 24 of 32 bytes whose last 8
// are zero (the AVX2 filter's output), kept in eight lanes and added into the check
// value now and then: a, the sum of the bytes; before, the sum over the blocks of a as
// it was before each; weighted, each byte times its distance from the block's end.
struct AdlerLanes {
    static constexpr int kBlock = 24;
    // Blocks between reductions: `before` grows with their square, and stays below 2^32
    // (each lane takes at most 8 bytes of 255 a block).
    static constexpr int kMaxBlocks = 1024;
    __m256i a, before, weighted;
    int blocks = 0;

    __attribute__((target("avx2"))) void clear()
    {
        a = before = weighted = _mm256_setzero_si256();
        blocks = 0;
    }
    __attribute__((target("avx2"))) void addBlock(__m256i bytes, Adler32 &adler)
    {
        const __m256i weights = _mm256_setr_epi8(24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, //
                                                 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        before = _mm256_add_epi32(before, a);
        a = _mm256_add_epi32(a, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        weighted = _mm256_add_epi32(weighted,
                                    _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), _mm256_set1_epi16(1)));
        if (++blocks == kMaxBlocks)
            reduce(adler);
    }
    // Adds the blocks so far into adler and clears the lanes.
    __attribute__((target("avx2"))) void reduce(Adler32 &adler)
    {
        const std::uint64_t sumA = sum(a), sumBefore = sum(before), sumWeighted = sum(weighted);
        const std::uint64_t n = std::uint64_t(blocks);
        adler.b = std::uint32_t((adler.b + kBlock * (n * adler.a + sumBefore) + sumWeighted) % Adler32::kBase);
        adler.a = std::uint32_t((adler.a + sumA) % Adler32::kBase);
        clear();
    }
    __attribute__((target("avx2"))) static std::uint64_t sum(__m256i lanes)
    {
        alignas(32) std::uint32_t values[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(values), lanes);
        std::uint64_t total = 0;
        for (std::uint32_t v : values)
            total += v;
        return total;
    }
};

// The same, eight pixels at a time with AVX2: each pixel less the one 4 bytes before it
// (for the row's first eight, the pixels moved up one place, a zero shifted in), the 12
// bytes of each half gathered by the byte shuffle and the halves joined, and added into
// adler. Each store writes 32 bytes, the last 8 of them past the 24; the row's output
// needs 8 bytes of room after it.
__attribute__((target("avx2"))) int filterRowAvx2(const std::uint8_t *s, int width, std::uint8_t *out, Adler32 &adler)
{
    if (width < 8)
        return 0;
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    AdlerLanes lanes;
    lanes.clear();
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    const __m256i firstLeft = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)), _mm256_setzero_si256(), 1);
    const __m256i firstOut =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_sub_epi8(first, firstLeft), gather), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), firstOut);
    lanes.addBlock(firstOut, adler);
    int x = 8;
    for (; x + 8 <= width; x += 8) {
        const std::uint8_t *p = s + 4 * std::size_t(x);
        const __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - 4));
        const __m256i filtered =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_sub_epi8(current, left), gather), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 3 * std::size_t(x)), filtered);
        lanes.addBlock(filtered, adler);
    }
    lanes.reduce(adler);
    return x;
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Room the filtered rows need after their last byte (the wide stores of the SIMD forms).
constexpr std::size_t kFilterSlack = 16;

// Which form of the filter loop filterRows takes: the widest the processor has, or, for
// the tests that compare them, a narrower one.
enum class FilterForm { Widest, FourPixels, Plain };

// The rows of a piece, each its filter byte and its filtered pixels. Whether the form
// taken adds them into adler as it goes (the AVX2 form); the others leave it alone.
bool filterRows(const std::uint8_t *const *rows, int count, int width, std::uint8_t *out, FilterForm form,
                Adler32 &adler)
{
#ifdef TAMVID_PNG_SSSE3
    if (form == FilterForm::Widest && haveAvx2()) {
        for (int k = 0; k < count; ++k) {
            *out = kFilterSub;
            adler.add(out++, 1);
            const int from = filterRowAvx2(rows[k], width, out, adler);
            filterRowPlain(rows[k], from, width, out);
            adler.add(out + 3 * std::size_t(from), 3 * std::size_t(width - from));
            out += 3 * std::size_t(width);
        }
        return true;
    }
#endif
    (void)adler;
    for (int k = 0; k < count; ++k) {
        *out++ = kFilterSub;
        int from = 0;
#ifdef TAMVID_PNG_SSSE3
        if (form != FilterForm::Plain && haveSsse3())
            from = filterRowSsse3(rows[k], width, out);
#else
        (void)form;
#endif
        filterRowPlain(rows[k], from, width, out);
        out += 3 * std::size_t(width);
    }
    return false;
}

// The compressor's state, one for each thread that compresses.
class Deflater {
public:
    static constexpr std::size_t kLevelBufferSize = ISAL_DEF_LVL2_DEFAULT;
    // The memory of the stream's state (80 KB) and of its level's tables and tokens.
    static constexpr std::size_t kStreamRoom = (sizeof(isal_zstream) + 63) / 64 * 64;
    static constexpr std::size_t kRoom = kStreamRoom + kLevelBufferSize;

    // Its memory, kRoom bytes of the writer's block; a deflater not given any
    // takes its own when it starts.
    void place(std::uint8_t *memory)
    {
        m_stream = new (memory) isal_zstream();
        m_levelBuffer.place(memory + kStreamRoom, kLevelBufferSize);
    }

    // A fresh stream from an empty history: raw deflate blocks, ending on a byte
    // boundary (an empty stored block after them, as zlib's Z_SYNC_FLUSH makes) or, for
    // the last, with the final block.
    isal_zstream &start()
    {
        if (!m_stream) {
            m_ownStream = std::make_unique<isal_zstream>();
            m_stream = m_ownStream.get();
        }
        isal_zstream &stream = *m_stream;
        isal_deflate_init(&stream);
        stream.level = kDeflateLevel;
        m_levelBuffer.reserve(kLevelBufferSize);
        stream.level_buf = m_levelBuffer.data();
        stream.level_buf_size = kLevelBufferSize;
        stream.gzip_flag = IGZIP_DEFLATE;
        return stream;
    }

private:
    isal_zstream *m_stream = nullptr;
    std::unique_ptr<isal_zstream> m_ownStream;
    Bytes m_levelBuffer;
};

// One piece of a batch of rows, filtered and compressed on its own, so that the pieces
// one after the other are one deflate stream. The result is an IDAT chunk whose length
// and check value are put in when it is written (finish), since the last piece takes
// the zlib trailer, which needs every piece's checksum.
class Piece {
public:
    // The room a piece of `rawSize` bytes of filtered rows needs for them and for its
    // chunk: placed in the writer's block, the piece takes memory of its own only when
    // its deflate stream needs more than this.
    static std::size_t rawRoom(std::size_t rawSize) { return rawSize + kFilterSlack; }
    static std::size_t outRoom(std::size_t rawSize) { return rawSize + rawSize / 8 + 1024; }
    // The piece's memory: the filtered rows at `memory`, the chunk `outAt` bytes after.
    void place(std::uint8_t *memory, std::size_t outAt, std::size_t rawSize)
    {
        m_raw.place(memory, rawRoom(rawSize));
        m_out.place(memory + outAt, outRoom(rawSize));
    }

    // On the thread that has the rows: the filtered rows are the piece's own.
    void prepare(const std::uint8_t *const *rows, int count, int width, bool first, bool last, FilterForm form)
    {
        const std::size_t rowBytes = std::size_t(width) * 3 + 1;
        m_rawSize = rowBytes * std::size_t(count);
        m_raw.reserve(rawRoom(m_rawSize));
        Adler32 adler;
        m_adlerKnown = filterRows(rows, count, width, m_raw.data(), form, adler);
        m_adler = adler.value();
        m_first = first;
        m_last = last;
        m_failure = nullptr;
    }

    // On any thread; what goes wrong is kept for finish.
    void compress(Deflater &deflater) noexcept
    {
        try {
            deflate(deflater);
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    std::uint32_t adler() const { return m_adler; }
    std::size_t rawSize() const { return m_rawSize; }

    // Writes the chunk, with the zlib trailer (the checksum of the whole stream) when
    // given; raises what went wrong in compress.
    void finish(ByteSink &sink, const std::uint32_t *trailer)
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        std::uint32_t crc = m_crc;
        if (trailer) {
            putU32(m_out.data() + m_size, *trailer);
            crc = crc32_gzip_refl(crc, m_out.data() + m_size, 4);
            m_size += 4;
        }
        // A chunk's length is below 2^31 (PNG, 5.3); a piece is at most a few MB.
        if (m_size - 8 > 0x7FFFFFFF)
            raise(errtext::kOutOfResources);
        putU32(m_out.data(), std::uint32_t(m_size - 8));
        putU32(m_out.data() + m_size, crc);
        // As one row: a file writer hands it to the system as it is, without copying it
        // into its buffer first.
        const std::uint8_t *chunk = m_out.data();
        sink.writeRows(&chunk, 1, m_size + 4);
    }

private:
    void deflate(Deflater &deflater)
    {
        if (!m_adlerKnown)
            m_adler = isal_adler32(1, m_raw.data(), m_rawSize);
        // The chunk's length and type, the zlib header in the first piece, the deflate
        // blocks; room for the zlib trailer and the check value.
        m_size = 8;
        m_out.reserve(outRoom(m_rawSize));
        std::memcpy(m_out.data() + 4, "IDAT", 4);
        if (m_first) {
            std::memcpy(m_out.data() + m_size, kZlibHeader, sizeof kZlibHeader);
            m_size += sizeof kZlibHeader;
        }
        isal_zstream &stream = deflater.start();
        std::size_t fed = 0;
        for (;;) {
            // isal_deflate takes at most 4 GB at a call; a piece is never near that.
            if (stream.avail_in == 0 && fed < m_rawSize) {
                const std::size_t n = std::min<std::size_t>(m_rawSize - fed, std::size_t(1) << 30);
                stream.next_in = m_raw.data() + fed;
                stream.avail_in = std::uint32_t(n);
                fed += n;
                // The flush, or the final block, once the piece's last bytes are in.
                stream.end_of_stream = m_last && fed == m_rawSize ? 1 : 0;
                stream.flush = !m_last && fed == m_rawSize ? SYNC_FLUSH : NO_FLUSH;
            }
            const std::size_t room = m_out.capacity() - m_size - 8; // 8: the trailer and check value
            stream.next_out = m_out.data() + m_size;
            stream.avail_out = std::uint32_t(std::min<std::size_t>(room, std::size_t(1) << 30));
            const std::uint32_t inBefore = stream.avail_in;
            const std::uint32_t outBefore = stream.avail_out;
            if (isal_deflate(&stream) != COMP_OK)
                raise(errtext::kOutOfResources);
            m_size += outBefore - stream.avail_out;
            // All input taken and room to spare: the flush, or the final block, is
            // written whole.
            if (fed == m_rawSize && stream.avail_in == 0 && stream.avail_out > 0 &&
                (!m_last || stream.internal_state.state == ZSTATE_END))
                break;
            if (stream.avail_out == 0)
                m_out.reserve(m_out.capacity() * 2, m_size);
            else if (stream.avail_in == inBefore && stream.avail_out == outBefore)
                raise(errtext::kOutOfResources); // neither took nor gave anything: never expected
        }
        m_crc = crc32_gzip_refl(0, m_out.data() + 4, m_size - 4);
    }

    Bytes m_raw;
    Bytes m_out;
    std::size_t m_rawSize = 0;
    std::size_t m_size = 0;
    bool m_first = false;
    bool m_last = false;
    std::uint32_t m_adler = 1;
    bool m_adlerKnown = false; // m_adler taken as the rows were filtered
    std::uint32_t m_crc = 0;
    std::exception_ptr m_failure;

public:
    bool pending = false; // added to the queue and not yet compressed; under its mutex
};

// The pieces waiting to be compressed, the helper thread that takes them, and what the
// writing thread waits for. The writing thread reads and filters batches while free
// slots remain, then compresses waiting pieces itself, oldest first, and writes each
// batch once both its pieces are done; it waits only when every piece it needs is being
// compressed by the helper. So a helper that the system leaves waiting costs at most
// the piece it holds, and without a helper the writing thread does everything in order.
class PieceQueue {
public:
    PieceQueue() = default;
    PieceQueue(const PieceQueue &) = delete;
    PieceQueue &operator=(const PieceQueue &) = delete;
    ~PieceQueue() { stopHelper(); }

    // Starts the helper, which compresses with `deflater`; without a thread to be had,
    // there is none. Whether there is one.
    bool startHelper(Deflater &deflater)
    {
        m_helperDeflater = &deflater;
        try {
            m_helper = std::thread([this] { helperLoop(); });
        } catch (const std::system_error &) {
        }
        return m_helper.joinable();
    }

    void stopHelper()
    {
        if (!m_helper.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        m_helper.join();
    }

    void add(Piece *piece)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.push_back(piece);
            piece->pending = true;
        }
        m_work.notify_one();
    }

    // On the writing thread: until the pieces are all done, compresses waiting pieces
    // (oldest first) or waits for the helper's.
    void complete(Piece *const *pieces, int count, Deflater &deflater)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            bool done = true;
            for (int k = 0; k < count; ++k)
                done = done && !pieces[k]->pending;
            if (done)
                return;
            if (m_waiting.empty()) {
                m_done.wait(lock);
                continue;
            }
            Piece *piece = m_waiting.front();
            m_waiting.pop_front();
            lock.unlock();
            piece->compress(deflater);
            lock.lock();
            piece->pending = false;
        }
    }

private:
    void helperLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            Piece *piece = m_waiting.front();
            m_waiting.pop_front();
            lock.unlock();
            piece->compress(*m_helperDeflater);
            lock.lock();
            piece->pending = false;
            m_done.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<Piece *> m_waiting;
    bool m_stopping = false;
    Deflater *m_helperDeflater = nullptr;
    std::thread m_helper;
};

// A batch of rows in flight: its pieces, the first half of its rows and the second.
struct Slot {
    Piece pieces[2];
    int count = 0; // pieces in use: 1 for a batch of one row
    int rowsDone = 0;
};

// Slots of batches in flight with a helper: the writing thread reads and filters a few
// batches ahead, so that the helper always finds a piece waiting and the writing thread
// compresses only what it finds waiting when every slot is full. (With two slots the
// helper waited for the writing thread's reads a sixth of its time.) A thread alone
// needs one.
constexpr int kSlots = 4;
// Below this many bytes of filtered rows in the whole picture no helper is started.
constexpr std::size_t kHelperBytes = std::size_t(1) << 18;

// Two where the process may run on two processors or more: those it is allowed (which
// `taskset` narrows), not those the machine has, so that a process kept to one core
// does not share it between two threads.
int defaultThreads()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return CPU_COUNT(&allowed) >= 2 ? 2 : 1;
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

// The memory of the batches in flight and of the deflaters as one block, laid out once,
// on huge pages where the system gives them (LargeBuffer): fresh memory costs a page
// fault where it is first written, and in 4 KB pages the faults of the pieces' buffers
// cost as much as filtering every row twice over (15 ms of 23 on the 24 MP bench
// picture, on the virtual machines that build the project). pieceRawSize: the filtered
// rows of the larger piece of a batch. Where the block is refused, each piece and
// deflater takes its own memory.
void placeMemory(LargeBuffer &block, Slot *slots, int slotCount, Deflater *const *deflaters, int deflaterCount,
                 std::size_t pieceRawSize)
{
    constexpr std::size_t kAlign = 64;
    const auto aligned = [](std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); };
    const std::size_t piece = aligned(Piece::rawRoom(pieceRawSize)) + aligned(Piece::outRoom(pieceRawSize));
    const std::size_t deflater = aligned(Deflater::kRoom);
    const std::size_t pieces = std::size_t(2) * std::size_t(slotCount);
    if (piece > (SIZE_MAX - deflater * std::size_t(deflaterCount)) / pieces)
        return;
    if (!block.allocate(piece * pieces + deflater * std::size_t(deflaterCount)))
        return;
    std::uint8_t *at = block.data();
    for (int k = 0; k < deflaterCount; ++k, at += deflater)
        deflaters[k]->place(at);
    for (int k = 0; k < slotCount; ++k) {
        for (Piece &p : slots[k].pieces) {
            p.place(at, aligned(Piece::rawRoom(pieceRawSize)), pieceRawSize);
            at += piece;
        }
    }
}

// The signature and the header chunk: 8-bit RGB, deflate, the five filters of PNG's
// filter method 0, not interlaced.
void writeHeader(ByteSink &sink, int width, int height)
{
    sink.write(kSignature, sizeof kSignature);
    std::uint8_t header[13];
    putU32(header, std::uint32_t(width));
    putU32(header + 4, std::uint32_t(height));
    header[8] = kBitDepth;
    header[9] = kColourTypeRgb;
    header[10] = 0; // deflate
    header[11] = 0; // the five filters of PNG's filter method 0
    header[12] = 0; // not interlaced
    writeChunk(sink, "IHDR", header, sizeof header);
}

// Where the rows of a batch come from: the row source or the bitmap, decoded into
// blue, green, red, x words first when the bitmap holds another format. The decoded
// words are the colours the pixel reads give, as the 32-bit file holds them.
class BatchRows {
public:
    BatchRows(const TBitmap &bitmap, const BmpRowSource &source, std::size_t rowSlots)
        : m_bitmap(bitmap), m_source(source), m_width(bitmap.width()), m_pointers(rowSlots), m_ys(rowSlots)
    {
        if (!bitmap.isBgrx32()) {
            m_decoder.emplace(bitmap.pixelLayout());
            m_decoded.resize(rowSlots * std::size_t(m_width));
        }
    }

    // Rows first .. first + n - 1, as blue, green, red, x words.
    const std::uint8_t *const *read(int first, int n)
    {
        for (int k = 0; k < n; ++k)
            m_ys[std::size_t(k)] = first + k;
        if (m_source) {
            m_source(m_ys.data(), n, m_pointers.data());
        } else {
            for (int k = 0; k < n; ++k)
                m_pointers[std::size_t(k)] = m_bitmap.scanLine(first + k);
        }
        if (m_decoder) {
            for (int k = 0; k < n; ++k) {
                std::uint32_t *out = m_decoded.data() + std::size_t(k) * std::size_t(m_width);
                m_decoder->decode(m_pointers[std::size_t(k)], m_width, out);
                m_pointers[std::size_t(k)] = reinterpret_cast<const std::uint8_t *>(out);
            }
        }
        return m_pointers.data();
    }

private:
    const TBitmap &m_bitmap;
    const BmpRowSource &m_source;
    int m_width;
    std::vector<const std::uint8_t *> m_pointers;
    std::vector<int> m_ys;
    std::optional<RowDecoder> m_decoder;
    std::vector<std::uint32_t> m_decoded;
};

} // namespace

void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress)
{
    writePng(bitmap, sink, progress, {});
}

void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source)
{
    writePng(bitmap, sink, progress, source, PngWriteSettings{});
}

void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source,
              const PngWriteSettings &settings)
{
    if (bitmap.empty())
        return;
    const int width = bitmap.width();
    const int height = bitmap.height();

    writeHeader(sink, width, height);

    const std::size_t rowBytes = std::size_t(width) * 4;
    const int batch = settings.rowsPerBatch > 0
                          ? settings.rowsPerBatch
                          : int(std::clamp<std::size_t>(kBatchBytes / rowBytes, 1, kMaxBatchRows));
    const int batchRows = std::min(batch, height);
    BatchRows rows(bitmap, source, std::size_t(batchRows));
    const FilterForm filterForm = settings.plainFilter    ? FilterForm::Plain
                                  : settings.narrowFilter ? FilterForm::FourPixels
                                                          : FilterForm::Widest;

    // Declared before the queue, whose helper uses them until the queue stops it.
    Slot slots[kSlots];
    Deflater deflater, helperDeflater;
    LargeBuffer memory;
    PieceQueue queue;
    const int threads = settings.threads > 0 ? settings.threads : defaultThreads();
    const bool helped =
        threads >= 2 &&
        (settings.threads >= 2 || (std::size_t(width) * 3 + 1) * std::size_t(height) >= kHelperBytes) &&
        queue.startHelper(helperDeflater);
    const int slotCount = helped ? kSlots : 1;
    Deflater *const deflaters[2] = {&deflater, &helperDeflater};
    placeMemory(memory, slots, slotCount, deflaters, helped ? 2 : 1,
                (std::size_t(width) * 3 + 1) * std::size_t(batchRows - batchRows / 2));

    std::uint32_t adler = 1;
    int read = 0;    // rows read and handed to the queue
    int written = 0; // rows written
    int inFlight = 0;
    while (written < height) {
        if (read < height && inFlight < slotCount) {
            Slot &slot = slots[(read / batch) % slotCount];
            const int n = std::min(batch, height - read);
            const std::uint8_t *const *pointers = rows.read(read, n);
            // The batch's first half and second half: the same pieces whoever
            // compresses them, so the file does not depend on the machine.
            const int half = n / 2;
            const bool last = read + n == height;
            slot.count = 0;
            if (half > 0)
                slot.pieces[slot.count++].prepare(pointers, half, width, read == 0, false, filterForm);
            slot.pieces[slot.count++].prepare(pointers + half, n - half, width, read == 0 && half == 0, last,
                                                 filterForm);
            slot.rowsDone = read + n;
            for (int k = 0; k < slot.count; ++k)
                queue.add(&slot.pieces[k]);
            read += n;
            ++inFlight;
            continue;
        }
        Slot &slot = slots[(written / batch) % slotCount];
        Piece *pieces[2] = {&slot.pieces[0], &slot.pieces[1]};
        queue.complete(pieces, slot.count, deflater);
        for (int k = 0; k < slot.count; ++k) {
            Piece &piece = slot.pieces[k];
            adler = std::uint32_t(adler32_combine(adler, piece.adler(), z_off_t(piece.rawSize())));
            piece.finish(sink, slot.rowsDone == height && k == slot.count - 1 ? &adler : nullptr);
        }
        written = slot.rowsDone;
        --inFlight;
        if (progress)
            progress(written, height);
    }
    queue.stopHelper();
    writeChunk(sink, "IEND", nullptr, 0);
}

} // namespace tamvid
