#include "picture/png/PngRows.h"

#include "base/AheadWorker.h"
#include "base/ByteReader.h"
#include "base/Interrupted.h"
#include "base/Limits.h"
#include "picture/layout/PictureBytes.h"
#include "picture/png/PngImageStream.h"
#include "picture/png/PngUnfilter.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The rows of a PNG file, read a batch at a time: zlib inflates the image data straight
// into a batch of filtered rows, each row is unfiltered and converted to 32 bits as it is
// handed out. An interlaced file's rows are put together from its seven passes, each
// read by an inflater of its own (openPasses), so that neither the picture nor a pass is
// ever held whole. The pixels are those of the whole-picture decoder
// (formats/PngReader.cpp: libpng expanding every colour type and depth to 8-bit blue,
// green, red, alpha, 16-bit samples scaled to 8 bits, then composited on white with the
// fourth byte 0). This reader takes on only files whose outcome it knows: anything that
// libpng might refuse, warn about or read another way (a damaged or unusual chunk, a bad
// checksum, a stream that ends early or carries more than the rows, an unusual window)
// makes it answer nothing at the header or raise WholePictureNeeded at the data, so that
// libpng decides. Whenever it gives every row, libpng gives the same picture.

namespace tamvid {
namespace {

using namespace png;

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
    PngRowReader(int fd, std::size_t inputCapacity) : m_stream(fd, inputCapacity, 0, true) {}
    ~PngRowReader() override
    {
        m_inflater.wait(); // the stream's state is the inflater's while it works
        m_passes.clear();  // their streams read the descriptor m_stream closes
    }

    bool open();
    int width() const override { return int(m_width); }
    int height() const override { return int(m_height); }
    void readRows(int count, std::uint8_t *out) override;

private:
    bool readChunkHeader(std::uint32_t &length, std::uint32_t &type) { return m_stream.readChunkHeader(length, type); }
    bool skipChunkData(std::uint32_t length, std::uint32_t &crc);
    bool checkCrc(std::uint32_t crc) { return m_stream.checkCrc(crc); }
    bool readSmallChunk(std::uint32_t length, std::uint8_t *data);
    // What the chunks before the image data give the pixels.
    struct ChunksBeforeData {
        bool havePalette = false;
        std::uint8_t palette[768] = {};
        std::uint8_t alpha[256];
        ChunksBeforeData() { std::memset(alpha, 255, sizeof alpha); }
    };
    bool readHeader();
    bool readPalette(std::uint32_t length, ChunksBeforeData &before);
    bool readTransparency(std::uint32_t length, ChunksBeforeData &before);
    bool skipChunk(std::uint32_t length);
    bool openImageData(std::uint32_t length);
    void fillTable(const ChunksBeforeData &before);
    void finish();
    void convert(const std::uint8_t *row, std::uint32_t width, std::uint8_t *out) const;
    void nextBatch();
    void takeBatch(std::size_t remaining, std::size_t stride);
    void inflateAheadOf(std::size_t remaining, std::size_t stride);
    void openPasses();
    void startPasses();
    void nextLastPassBatch();
    void readInterlacedRow(std::uint8_t *out);
    const std::uint8_t *nextPassRow(int pass);

    ImageStream m_stream;
    Input &m_in = m_stream.in;
    bool m_interlaced = false;
    std::uint32_t m_width = 0, m_height = 0;
    int m_depth = 0, m_colourType = 0;
    int m_bpp = 1;             // bytes per complete pixel for the filters (at least 1)
    std::size_t m_rowBytes = 0; // packed samples of a row
    int m_paletteSize = 0;
    bool m_hasTrns = false;
    unsigned m_trns[3] = {};   // grey or red, green, blue (16-bit, as the file holds them)
    std::uint32_t m_table[256] = {}; // palette / grey value -> output word

    std::uint64_t m_inflated = 0;  // the bytes the image data inflates to
    std::uint32_t m_adler = 1;    // the zlib stream's check of the rows handed out so far

    std::vector<std::uint8_t> m_batch; // filtered rows: filter byte + row bytes each
    // With a second core the batch after this one is inflated while this one is
    // unfiltered and converted (inflating is most of the work): into m_ahead, by the
    // inflater thread, which alone touches the stream's state while it works.
    std::vector<std::uint8_t> m_ahead;
    std::size_t m_aheadRows = 0;
    bool m_aheadReady = false; // a batch (or its error) waits in m_ahead
    AheadWorker m_inflater;
    std::vector<std::uint8_t> m_prev;  // the row above, unfiltered (zeros above the first)
    std::size_t m_batchRows = 0;
    std::size_t m_batchFilled = 0; // rows inflated into the batch
    std::size_t m_batchNext = 0;   // next row of the batch to hand out
    std::uint32_t m_rowsDone = 0;

    // An interlaced file: the seven passes' rows, each pass read by a stream of its own
    // (the last by m_stream), started once the first row is asked for.
    struct Pass {
        std::uint32_t width = 0, height = 0; // in pixels and rows of the pass; 0: no data
        std::size_t rowBytes = 0;
        std::unique_ptr<ImageStream> stream;
        std::vector<std::uint8_t> row;   // filter byte + row bytes, room for the filters' reads
                                         // (the last pass's rows are in m_batch)
        std::vector<std::uint8_t> prev;  // the pass's row above, unfiltered
        std::uint32_t rowsRead = 0;
    };
    std::vector<Pass> m_passes;
    bool m_passesStarted = false;
    std::vector<std::uint8_t> m_words; // a pass row converted to 32-bit words
};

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

// A chunk of at most 768 bytes: its header consumed, its data copied, its check verified.
bool PngRowReader::readSmallChunk(std::uint32_t length, std::uint8_t *data)
{
    if (!m_in.want(8 + std::size_t(length) + 4))
        return false;
    const std::uint32_t crc = crcOf(0, m_in.data() + 4, 4 + std::size_t(length));
    std::memcpy(data, m_in.data() + 8, length);
    m_in.consume(8 + std::size_t(length));
    return checkCrc(crc);
}

// The image header chunk's data (IHDR), as the file holds it.
struct PngHeader {
    std::uint8_t width[4];  // big-endian
    std::uint8_t height[4]; // big-endian
    std::uint8_t depth;
    std::uint8_t colourType;
    std::uint8_t compression;
    std::uint8_t filterMethod;
    std::uint8_t interlace;
};
static_assert(sizeof(PngHeader) == 13, "IHDR holds 13 bytes");

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The samples of a pixel of a colour type; 0 for a type PNG does not define.
int channelsOf(int colourType)
{
    switch (colourType) {
    case 0: return 1; // grey
    case 2: return 3; // red, green, blue
    case 3: return 1; // palette index
    case 4: return 2; // grey, alpha
    case 6: return 4; // red, green, blue, alpha
    default: return 0;
    }
}

bool depthAllowed(int colourType, int d)
{
    if (colourType == 0)
        return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    if (colourType == 3)
        return d == 1 || d == 2 || d == 4 || d == 8;
    return d == 8 || d == 16;
}

bool PngRowReader::open()
{
    if (!readHeader())
        return false;
    // The chunks before the image data: PLTE and tRNS shape the pixels; every other
    // ancillary chunk is skipped as the whole decoder skips it. Anything unusual is left
    // to that decoder.
    ChunksBeforeData before;
    std::uint32_t length = 0, type = 0;
    for (;;) {
        if (!readChunkHeader(length, type))
            return false;
        if (type == kIDAT)
            break;
        if (type == kIHDR || type == kIEND || length > limits::kMaxPngChunkBytes)
            return false;
        bool taken = false;
        if (type == kPLTE)
            taken = readPalette(length, before);
        else if (!(m_in.data()[4] & 0x20)) // another critical chunk
            taken = false;
        else if (type == kTRNS)
            taken = readTransparency(length, before);
        else
            taken = skipChunk(length);
        if (!taken)
            return false;
    }
    if (m_colourType == 3 && !before.havePalette)
        return false;
    if (!openImageData(length))
        return false;
    fillTable(before);
    if (inflateInit2(&m_stream.z, -15) != Z_OK)
        return false;
    m_stream.zlibReady = true;
    if (m_interlaced) {
        openPasses();
        return true;
    }

    const std::size_t stride = m_rowBytes + 1;
    m_batchRows = std::max<std::size_t>(1, std::min<std::size_t>(m_height, (std::size_t(256) << 10) / stride));
    m_batch.resize(m_batchRows * stride + 16); // room for the filters' reads past a row
    m_prev.assign(m_rowBytes + 16, 0);
    return true;
}

// The signature and the image header, which must come first, and the whole decoder's
// ceilings for the picture it describes.
bool PngRowReader::readHeader()
{
    constexpr std::size_t kHeaderChunk = 8 + sizeof(PngHeader) + 4; // length, type, data, check
    if (!m_in.want(sizeof kPngSignature + kHeaderChunk) || std::memcmp(m_in.data(), kPngSignature, 8) != 0)
        return false;
    m_in.consume(sizeof kPngSignature);
    const std::uint8_t *chunk = m_in.data();
    if (loadBE32(chunk) != sizeof(PngHeader) || loadBE32(chunk + 4) != kIHDR
        || crcOf(0, chunk + 4, 4 + sizeof(PngHeader)) != loadBE32(chunk + 8 + sizeof(PngHeader)))
        return false;
    PngHeader h;
    std::memcpy(&h, chunk + 8, sizeof h);
    m_in.consume(kHeaderChunk);
    m_width = loadBE32(h.width);
    m_height = loadBE32(h.height);
    m_depth = h.depth;
    m_colourType = h.colourType;
    if (h.compression != 0 || h.filterMethod != 0 || h.interlace > 1)
        return false;
    m_interlaced = h.interlace == 1;
    const int channels = channelsOf(m_colourType);
    if (channels == 0 || !depthAllowed(m_colourType, m_depth))
        return false;

    // The whole decoder's ceilings: libpng's side limit, the bitmap's size, and the image
    // data's worth for the rows it inflates to.
    if (m_width == 0 || m_height == 0 || m_width > std::uint32_t(limits::kMaxBitmapSide)
        || m_height > std::uint32_t(limits::kMaxBitmapSide))
        return false;
    if (!limits::bitmapSizeAllowed(m_width, m_height) || !limits::pictureWorthFile(m_width, m_height, UINT32_MAX))
        return false;
    m_inflated = picturebytes::pngInflatedBytes(m_width, m_height, m_depth, m_colourType, m_interlaced);
    if (std::uint64_t(m_width) * m_height > limits::kFreePixels
        && !pngDataWorthPicture(m_in.descriptor(), m_width, m_height, m_inflated))
        return false;
    m_rowBytes = (std::size_t(m_width) * std::size_t(channels) * std::size_t(m_depth) + 7) / 8;
    m_bpp = std::max(1, channels * m_depth / 8);
    return true;
}

// PLTE: at most one, before tRNS, of whole entries that the depth can index.
bool PngRowReader::readPalette(std::uint32_t length, ChunksBeforeData &before)
{
    if (m_colourType == 0 || m_colourType == 4 || before.havePalette || m_hasTrns || length == 0 || length % 3 != 0
        || length > sizeof before.palette || (m_colourType == 3 && length / 3 > (1u << m_depth)))
        return false;
    if (!readSmallChunk(length, before.palette))
        return false;
    before.havePalette = true;
    m_paletteSize = int(length / 3);
    return true;
}

// tRNS: the palette's alpha values, or the grey or colour value that reads clear.
bool PngRowReader::readTransparency(std::uint32_t length, ChunksBeforeData &before)
{
    std::uint8_t t[256];
    if (m_hasTrns)
        return false;
    if (m_colourType == 3) {
        if (!before.havePalette || length == 0 || length > std::uint32_t(m_paletteSize) || !readSmallChunk(length, t))
            return false;
        std::memcpy(before.alpha, t, length);
    } else if (m_colourType == 0 || m_colourType == 2) {
        const std::uint32_t samples = m_colourType == 0 ? 1 : 3;
        if (length != 2 * samples || !readSmallChunk(length, t))
            return false;
        for (std::uint32_t i = 0; i < samples; ++i) {
            m_trns[i] = unsigned(t[2 * i]) << 8 | t[2 * i + 1];
            if (m_trns[i] >= (1u << m_depth))
                return false; // out of range: left to the whole decoder
        }
    } else {
        return false;
    }
    m_hasTrns = true;
    return true;
}

// Any other ancillary chunk, skipped with its check verified.
bool PngRowReader::skipChunk(std::uint32_t length)
{
    std::uint32_t crc = crcOf(0, m_in.data() + 4, 4);
    m_in.consume(8);
    return skipChunkData(length, crc) && checkCrc(crc);
}

// The first IDAT and its zlib header: the window it names must hold every distance as
// libpng reads it row by row (the window it names, or the whole image).
bool PngRowReader::openImageData(std::uint32_t length)
{
    if (length < 1 || !m_in.want(9))
        return false;
    // libpng's ceiling on an IDAT chunk's length, or below it.
    // An interlaced file's is libpng's own: a row of a byte a sample (two at 16 bits)
    // and 7 more bytes, for each row of the picture.
    std::uint64_t data = m_inflated, rowFactor = m_rowBytes + 1;
    if (m_interlaced) {
        rowFactor = std::uint64_t(m_width) * std::uint64_t(channelsOf(m_colourType)) * (m_depth > 8 ? 2 : 1) + 1 + 6;
        data = std::uint64_t(m_height) * rowFactor;
    }
    m_stream.idatLimit = std::max<std::uint64_t>(limits::kMaxPngChunkBytes,
        std::min<std::uint64_t>(0x7FFFFFFF, data + 6 + 5 * (data / std::min<std::uint64_t>(rowFactor, 32566) + 1)));
    if (length > m_stream.idatLimit)
        return false;
    const unsigned cmf = m_in.data()[8];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf >> 4) < 7 && m_inflated > (std::uint64_t(1) << ((cmf >> 4) + 8))))
        return false;
    m_stream.crc = crcOf(0, m_in.data() + 4, 4);
    m_stream.idatLeft = length;
    m_in.consume(8);
    // The zlib header is read here and its check value at the end (finish): zlib inflates
    // the raw deflate data between them, and the consumer of the rows computes their
    // Adler-32 (ISA-L's), off the inflating thread. A preset dictionary is left to libpng.
    std::uint8_t header[2];
    m_stream.readStreamBytes(header, sizeof header);
    return (unsigned(header[0]) << 8 | header[1]) % 31 == 0 && (header[1] & 0x20) == 0;
}

// The output words of palette entries and grey values.
void PngRowReader::fillTable(const ChunksBeforeData &before)
{
    if (m_colourType == 3) {
        for (int i = 0; i < 256; ++i) // an index beyond the palette reads black
            m_table[i] = onWhite(before.palette[3 * i], before.palette[3 * i + 1], before.palette[3 * i + 2],
                                 before.alpha[i]);
    } else if (m_colourType == 0 && m_depth <= 8) {
        const unsigned maxValue = (1u << m_depth) - 1;
        for (unsigned v = 0; v <= maxValue; ++v) {
            const unsigned grey = v * 255 / maxValue;
            m_table[v] = onWhite(grey, grey, grey, m_hasTrns && v == m_trns[0] ? 0 : 255);
        }
    }
}

// After the last row: the stream must end there, at the end of its IDAT chunk, whose
// check must hold (libpng reads that far; what it tolerates beyond is left to it).
void PngRowReader::finish()
{
    ImageStream &d = m_stream;
    std::uint8_t spare[16];
    while (!d.streamEnded) {
        d.nextIdat();
        if (!m_in.more())
            throw WholePictureNeeded();
        const std::size_t given = std::min<std::size_t>(m_in.available(), d.idatLeft);
        d.z.next_in = const_cast<Bytef *>(m_in.data());
        d.z.avail_in = uInt(given);
        d.z.next_out = spare;
        d.z.avail_out = sizeof spare;
        const int ret = inflate(&d.z, Z_NO_FLUSH);
        const std::size_t used = given - d.z.avail_in;
        d.crc = crcOf(d.crc, m_in.data(), used);
        m_in.consume(used);
        d.idatLeft -= std::uint32_t(used);
        if (d.z.avail_out != sizeof spare || (ret != Z_OK && ret != Z_STREAM_END))
            throw WholePictureNeeded(); // more data than rows, or a damaged end
        d.streamEnded = ret == Z_STREAM_END;
    }
    // The zlib stream's check value of the inflated bytes, in the IDAT data after it.
    std::uint8_t trailer[4];
    d.readStreamBytes(trailer, sizeof trailer);
    if (loadBE32(trailer) != m_adler)
        throw WholePictureNeeded();
    if (d.idatLeft != 0 || !checkCrc(d.crc))
        throw WholePictureNeeded();
}

// The row's width pixels as 32-bit words into out.
void PngRowReader::convert(const std::uint8_t *p, std::uint32_t width, std::uint8_t *out) const
{
    const std::uint32_t w = width;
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

// Asks the inflater for the next batch of at most `remaining` rows of `stride` bytes
// (filter byte included), when there are any and a second core is there to do it;
// without one, each batch is inflated when it is needed.
void PngRowReader::inflateAheadOf(std::size_t remaining, std::size_t stride)
{
    if (remaining == 0 || !AheadWorker::helps())
        return;
    if (m_ahead.size() != m_batch.size()) {
        try {
            m_ahead.resize(m_batch.size());
        } catch (const std::bad_alloc &) {
            return; // each batch is inflated when it is needed
        }
    }
    m_aheadRows = std::min<std::size_t>(m_batchRows, remaining);
    m_aheadReady = m_inflater.start([this, stride] { m_stream.inflateRows(m_ahead.data(), m_aheadRows * stride); });
}

// The next batch of filtered rows into m_batch: the one inflated ahead, or inflated now.
void PngRowReader::nextBatch()
{
    takeBatch(m_height - m_rowsDone, m_rowBytes + 1);
}

// The next batch of the stream's `remaining` filtered rows of `stride` bytes (a plain
// file's rows, the last pass's) into m_batch: the one inflated ahead, or inflated now;
// the batch after it is then asked of the inflater.
void PngRowReader::takeBatch(std::size_t remaining, std::size_t stride)
{
    if (m_aheadReady) {
        m_aheadReady = false;
        if (const std::exception_ptr error = m_inflater.wait())
            std::rethrow_exception(error);
        m_batch.swap(m_ahead);
        m_batchFilled = m_aheadRows;
    } else {
        m_batchFilled = std::min<std::size_t>(m_batchRows, remaining);
        m_stream.inflateRows(m_batch.data(), m_batchFilled * stride);
    }
    m_batchNext = 0;
    m_adler = isal_adler32(m_adler, m_batch.data(), uint64_t(m_batchFilled * stride));
    inflateAheadOf(remaining - m_batchFilled, stride);
}

// Adam7: where each pass's pixels lie in the picture (first column and row, steps).
struct Adam7Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr std::size_t kPassInput = std::size_t(64) << 10; // the input buffer of a pass's stream

// The passes' sizes and row buffers. The picture's rows come top to bottom from the
// passes read side by side: an odd row is a row of the last pass, whole; an even row
// takes pixels from the rows of the first six passes that cover it (at most four). A
// pass with no pixels has no data in the stream.
void PngRowReader::openPasses()
{
    const int channels = channelsOf(m_colourType);
    std::uint32_t widest = 0;
    m_passes.resize(7);
    for (int p = 0; p < 7; ++p) {
        const Adam7Pass &a = kAdam7[p];
        Pass &pass = m_passes[std::size_t(p)];
        pass.width = m_width > a.x0 ? (m_width - a.x0 + a.dx - 1) / a.dx : 0;
        pass.height = m_height > a.y0 ? (m_height - a.y0 + a.dy - 1) / a.dy : 0;
        if (pass.width == 0 || pass.height == 0) {
            pass.width = pass.height = 0;
            continue;
        }
        pass.rowBytes = (std::size_t(pass.width) * std::size_t(channels) * std::size_t(m_depth) + 7) / 8;
        if (p < 6) // the last pass's rows are read into m_batch
            pass.row.resize(pass.rowBytes + 1 + 16); // room for the filters' reads past a row
        pass.prev.assign(pass.rowBytes + 16, 0);
        if (a.dx > 1)
            widest = std::max(widest, pass.width);
    }
    m_words.resize(std::size_t(widest) * 4);
    // The last pass's rows come a batch at a time, the next batch inflated ahead as a plain
    // file's are; the same buffer first takes the first six passes' data passed over.
    const std::size_t stride = m_passes[6].rowBytes + 1;
    m_batchRows = std::max<std::size_t>(1, std::min<std::size_t>(m_passes[6].height, (std::size_t(256) << 10) / stride));
    m_batch.resize(std::max(kPassInput, m_batchRows * stride + 16)); // room for the filters' reads past a row
}

// The last pass's next batch of filtered rows into m_batch; while the inflater works
// ahead it alone reads m_stream (the other passes have streams of their own).
void PngRowReader::nextLastPassBatch()
{
    const Pass &last = m_passes[6];
    takeBatch(last.height - last.rowsRead, last.rowBytes + 1);
}

// Once, at the first row: a stream for each of the first six passes, copied from
// m_stream where the pass's data begins; m_stream then inflates the pass's data to the
// next pass, adding it to the zlib stream's check, and is left at the last pass. The
// first six passes are thus inflated twice, the last once: no pass is held in memory.
void PngRowReader::startPasses()
{
    for (int p = 0; p < 6; ++p) {
        Pass &pass = m_passes[std::size_t(p)];
        if (pass.height == 0)
            continue;
        pass.stream = m_stream.copyHere(kPassInput);
        for (std::uint64_t left = std::uint64_t(pass.height) * (pass.rowBytes + 1); left > 0;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, m_batch.size()));
            m_stream.inflateRows(m_batch.data(), n);
            m_adler = isal_adler32(m_adler, m_batch.data(), uint64_t(n));
            left -= n;
        }
    }
    m_passesStarted = true;
}

// The pass's next row, unfiltered.
const std::uint8_t *PngRowReader::nextPassRow(int p)
{
    Pass &pass = m_passes[std::size_t(p)];
    const bool last = p == 6;
    std::uint8_t *row = pass.row.data();
    if (last) {
        if (m_batchNext == m_batchFilled)
            nextLastPassBatch();
        row = m_batch.data() + m_batchNext++ * (pass.rowBytes + 1);
    } else {
        pass.stream->inflateRows(row, pass.rowBytes + 1);
    }
    if (row[0] > 4)
        throw WholePictureNeeded(); // libpng refuses an unknown filter
    unfilter(row[0], row + 1, pass.prev.data(), pass.rowBytes, m_bpp);
    std::memcpy(pass.prev.data(), row + 1, pass.rowBytes);
    if (++pass.rowsRead == pass.height && !last)
        pass.stream.reset(); // its data is read: the buffer and window go
    return row + 1;
}

// Picture row m_rowsDone into out.
void PngRowReader::readInterlacedRow(std::uint8_t *out)
{
    if (!m_passesStarted)
        startPasses();
    const std::uint32_t y = m_rowsDone;
    for (int p = 0; p < 7; ++p) {
        const Adam7Pass &a = kAdam7[p];
        const Pass &pass = m_passes[std::size_t(p)];
        if (pass.height == 0 || y % a.dy != a.y0)
            continue;
        const std::uint8_t *row = nextPassRow(p);
        if (a.dx == 1) {
            convert(row, m_width, out);
            continue;
        }
        convert(row, pass.width, m_words.data());
        for (std::uint32_t i = 0; i < pass.width; ++i)
            std::memcpy(out + 4 * (std::size_t(a.x0) + std::size_t(i) * a.dx), m_words.data() + 4 * std::size_t(i), 4);
    }
}

void PngRowReader::readRows(int count, std::uint8_t *out)
{
    if (count <= 0 || std::uint32_t(count) > m_height - m_rowsDone)
        throw WholePictureNeeded();
    if (m_interlaced) {
        for (int k = 0; k < count; ++k, ++m_rowsDone)
            readInterlacedRow(out + std::size_t(k) * 4 * m_width);
        if (m_rowsDone == m_height)
            finish();
        return;
    }
    const std::size_t stride = m_rowBytes + 1;
    for (int k = 0; k < count; ++k) {
        if (m_batchNext == m_batchFilled)
            nextBatch();
        std::uint8_t *row = m_batch.data() + m_batchNext * stride;
        const std::uint8_t *prev = m_batchNext == 0 ? m_prev.data() : row - stride + 1;
        if (row[0] > 4)
            throw WholePictureNeeded(); // libpng refuses an unknown filter
        unfilter(row[0], row + 1, prev, m_rowBytes, m_bpp);
        convert(row + 1, m_width, out + std::size_t(k) * 4 * m_width);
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
bool pngDataWorthPicture(int fd, std::uint32_t width, std::uint32_t height, std::uint64_t inflated)
{
    struct stat st {};
    std::uint64_t total = 0;
    bool worth = false;
    if (::fstat(fd, &st) == 0) {
        const std::uint64_t size = std::uint64_t(st.st_size);
        for (std::uint64_t at = 8; at + 8 <= size && !worth;) {
            std::uint8_t header[8];
            if (retryInterrupted([&] { return ::pread(fd, header, sizeof header, off_t(at)); }) != ssize_t(sizeof header))
                break;
            const std::uint64_t length = loadBE32(header);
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
    return worth || limits::inflatedPictureWorthData(width, height, inflated, total);
}

bool pngDataWorthPicture(const std::string &fileName, std::uint32_t width, std::uint32_t height,
                         std::uint64_t inflated)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool worth = pngDataWorthPicture(fd, width, height, inflated);
    ::close(fd);
    return worth;
}

std::unique_ptr<PictureRows> openPngRows(int fd)
{
    // The reader's own descriptor of the same open file: no second look at the name.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    std::unique_ptr<PngRowReader> reader;
    try {
        reader = std::make_unique<PngRowReader>(own, std::size_t(256) << 10); // closes own from here on
    } catch (const std::bad_alloc &) {
        ::close(own);
        return nullptr;
    }
    // The reader answers nothing for a file whose outcome only the whole decoder knows;
    // what it meets while opening (a short file, a damaged stream) is that decoder's
    // to judge and to name.
    try {
        if (!reader->open())
            return nullptr;
    } catch (const WholePictureNeeded &) {
        return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr; // the whole decoder meets the same shortage and names it
    }
    return reader;
}

std::unique_ptr<PictureRows> openPngRows(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<PictureRows> rows = openPngRows(fd);
    ::close(fd);
    return rows;
}

} // namespace tamvid
