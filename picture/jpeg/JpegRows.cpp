#include "picture/jpeg/JpegRows.h"

#include "base/Errors.h"
#include "base/FileWindow.h"
#include "base/Interrupted.h"
#include "base/Limits.h"
#include "base/ShortData.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/jpeg/JpegDecoding.h"
#include "picture/jpeg/JpegHooks.h"
#include "picture/model/Display.h"
#include "picture/layout/PictureBytes.h"
#include "picture/model/RowDecoder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jerror.h>

// The file is decoded as decodeJpeg (JpegCodec.cpp) decodes it whole, with the same
// settings (JpegDecoding.h), but read through a buffer and handed out a batch of rows at
// a time. As there, every libjpeg call sits in a small stage function that holds no C++
// object with a destructor; a fatal error longjmps back into it, and the error is raised
// only after the stage has returned.

namespace tamvid {
namespace {

using namespace jpegdecoding;

constexpr std::size_t kInputBytes = std::size_t(256) << 10;
// Rows asked of libjpeg in one call, and of the scratch rows of indexed and CMYK output.
constexpr int kRowsPerCall = 16;

// The file read a buffer at a time. Running out of bytes means the file ended early:
// as decodeJpeg's source does, a fake end-of-image marker follows, so that a truncated
// file decodes as far as its data goes.
struct FileSource : jpeg_source_mgr {
    int fd;
    std::uint64_t offset; // of the next byte read (positioned reads: the descriptor's own offset is not moved)
    JOCTET *buffer;
    bool endedEarly; // the decoder asked for bytes after the file's last one
    int readError;   // errno of a read that failed, 0 when none did
};

boolean fileFill(j_decompress_ptr cinfo)
{
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    auto *src = static_cast<FileSource *>(cinfo->src);
    const ssize_t n = retryInterrupted([&] { return ::pread(src->fd, src->buffer, kInputBytes, off_t(src->offset)); });
    if (n > 0) {
        src->offset += std::uint64_t(n);
        src->next_input_byte = src->buffer;
        src->bytes_in_buffer = std::size_t(n);
        return TRUE;
    }
    if (n < 0) {
        src->readError = errno ? errno : EIO;
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    src->endedEarly = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->next_input_byte = kEndOfImage;
    src->bytes_in_buffer = 2;
    return TRUE;
}

// Plain data only, at a fixed address (the library keeps pointers into it).
struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    FileSource src;
    ScanWork progress;
};

// Stage 1: create the object over the file and read the header.
bool openAndReadHeader(Decoder *d, int fd, JOCTET *buffer)
{
    jpeghooks::useErrorManager(d->cinfo, d->err, errorExit);
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    jpeghooks::useSource(d->cinfo, d->src, fileFill, buffer, 0);
    d->src.fd = fd;
    d->src.offset = 0;
    d->src.buffer = buffer;
    d->src.endedEarly = false;
    d->src.readError = 0;
    useScanWork(d->cinfo, d->progress);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

// Stage 3, between startDecompress and finishDecompress (JpegDecoding.h): the next
// count rows (no more than are left) into rows[0..count).
bool readLines(Decoder *d, JSAMPROW *rows, JDIMENSION count)
{
    if (setjmp(d->err.jump))
        return false;
    JDIMENSION done = 0;
    while (done < count)
        done += jpeg_read_scanlines(&d->cinfo, rows + done, count - done);
    return true;
}

class JpegRowReader final : public PictureRows {
public:
    JpegRowReader() : m_decoder(std::make_unique<Decoder>()), m_input(kInputBytes) {}

    ~JpegRowReader() override
    {
        // Aborts the decoding where it is and frees all its memory; safe on an object
        // that was never created (its memory manager is null) or that failed.
        jpeg_destroy_decompress(&m_decoder->cinfo);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    JpegRowReader(const JpegRowReader &) = delete;
    JpegRowReader &operator=(const JpegRowReader &) = delete;

    // Reads the header and checks what opening the file whole checks before it decodes;
    // false when that raises or gives a picture this reader does not make.
    bool open(int fd)
    {
        // The reader's own descriptor of the same open file: no second look at the name.
        m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            return false;
        Decoder *d = m_decoder.get();
        if (!openAndReadHeader(d, m_fd, m_input.data()))
            return false;
        // The two-pass colour quantizer sees the whole picture before its first row.
        m_output = useDecodeSettings(d->cinfo, display().bitsPerPixel <= 8);
        if (m_output == Output::Indexed && d->cinfo.num_components != 1)
            return false;
        m_components = outputComponents(m_output);
        if (m_output == Output::Bgr && d->cinfo.out_color_space == JCS_EXT_BGR) {
            // Four bytes a pixel straight from the decoder: the same blue, green and red
            // (the differential test proves it), and a fourth byte cleared per row.
            d->cinfo.out_color_space = JCS_EXT_BGRX;
            m_components = 4;
        }
        m_width = int(d->cinfo.image_width);
        m_height = int(d->cinfo.image_height);
        if (!limits::bitmapSizeAllowed(m_width, m_height)
            || !jpegDataWorthPicture(m_fd, std::uint64_t(st.st_size), m_width, m_height))
            return false;
        return true;
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }

    // A grey picture's bitmap keeps the quantizer's palette, which is known once
    // decompression has started: it starts here when nothing has been read yet. A start
    // that fails gives none, and the failure is raised by the first read.
    std::vector<ColorValue> palette() const override
    {
        if (m_output != Output::Indexed)
            return {};
        try {
            const_cast<JpegRowReader *>(this)->start();
        } catch (...) {
            return {};
        }
        return m_palette;
    }

    // decodeJpeg's bitmap: 8 bits with the quantizer's palette for a grey picture, 24
    // for colour and CMYK.
    int openedBitsPerPixel() const override { return m_output == Output::Indexed ? 8 : 24; }

    void readRows(int count, std::uint8_t *out) override
    {
        if (m_leftWhole)
            throw WholePictureNeeded();
        if (m_failed)
            raiseFailure();
        count = std::min(count, m_height - m_next);
        if (count <= 0)
            return;
        Decoder *d = m_decoder.get();
        start();
        const std::size_t outRow = std::size_t(m_width) * 4;
        JSAMPROW rows[kRowsPerCall];
        for (int done = 0; done < count;) {
            const int n = std::min(kRowsPerCall, count - done);
            std::uint8_t *to = out + std::size_t(done) * outRow;
            if (m_components == 4 && m_output == Output::Bgr) {
                for (int i = 0; i < n; ++i)
                    rows[i] = to + std::size_t(i) * outRow;
                if (!readLines(d, rows, JDIMENSION(n)))
                    fail();
                clearFourthBytes(to, std::size_t(n) * std::size_t(m_width));
            } else {
                const std::size_t scratchRow = std::size_t(m_width) * std::size_t(m_components);
                if (m_scratch.empty())
                    m_scratch.resize(scratchRow * kRowsPerCall);
                for (int i = 0; i < n; ++i)
                    rows[i] = m_scratch.data() + std::size_t(i) * scratchRow;
                if (!readLines(d, rows, JDIMENSION(n)))
                    fail();
                for (int i = 0; i < n; ++i)
                    convertRow(rows[i], to + std::size_t(i) * outRow);
            }
            done += n;
            m_next += n;
        }
        if (m_next == m_height) {
            if (!finishDecompress(d->cinfo, d->err))
                fail();
            if (d->src.endedEarly)
                noteShortData(kShortDataNote);
        }
    }

private:
    // The 24-bit bitmap's pixels converted to 32 bits carry 0 in their fourth byte,
    // where libjpeg's extended colour space writes 0xFF.
    static void clearFourthBytes(std::uint8_t *pixels, std::size_t count)
    {
        // The fourth byte is a word's high byte on a little-endian machine; out need not
        // be aligned.
        static_assert(std::endian::native == std::endian::little);
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
        for (; i + 4 <= count; i += 4) {
            auto *at = reinterpret_cast<__m128i *>(pixels + 4 * i);
            _mm_storeu_si128(at, _mm_and_si128(_mm_loadu_si128(at), keep));
        }
#endif
        for (; i < count; ++i)
            pixels[4 * i + 3] = 0;
    }

    void convertRow(const std::uint8_t *samples, std::uint8_t *out) const
    {
        if (m_output == Output::Indexed) {
            m_indexed->decode(samples, m_width, reinterpret_cast<std::uint32_t *>(out));
            return;
        }
        for (int x = 0; x < m_width; ++x, samples += 4, out += 4) {
            out[0] = std::uint8_t(cmykToRgbChannel(samples[2], samples[3], m_adobeInverted));
            out[1] = std::uint8_t(cmykToRgbChannel(samples[1], samples[3], m_adobeInverted));
            out[2] = std::uint8_t(cmykToRgbChannel(samples[0], samples[3], m_adobeInverted));
            out[3] = 0;
        }
    }

    // The decoder stopped: the error opening the file whole raises for it, now and at
    // every later call. Its object is freed at once.
    // Starts decompression before the first row (once): the output's colour map, the
    // Adobe marker, and the component count libjpeg gives.
    void start()
    {
        if (m_leftWhole)
            throw WholePictureNeeded();
        if (m_failed)
            raiseFailure();
        if (m_started)
            return;
        Decoder *d = m_decoder.get();
        m_started = true;
        if (!startDecompress(d->cinfo, d->err, m_components))
            fail();
        if (m_output == Output::Indexed) {
            m_palette = quantizerPalette(d->cinfo);
            m_indexed = std::make_unique<RowDecoder>(PixelLayout{PixelFormat::Bit8, 8, m_palette, std::nullopt});
        }
        m_adobeInverted = d->cinfo.saw_Adobe_marker;
        // Other component counts are refused when decompression starts; should the
        // library ever take one, the whole-picture decoder decides what it gives.
        if (m_output == Output::Bgr && m_components != 4) {
            m_leftWhole = true;
            jpeg_abort_decompress(&d->cinfo);
            throw WholePictureNeeded();
        }
    }

    [[noreturn]] void fail()
    {
        m_failed = true;
        m_readError = m_decoder->src.readError;
        m_errorCode = m_decoder->err.code;
        m_errorText = m_decoder->err.text;
        jpeg_abort_decompress(&m_decoder->cinfo);
        raiseFailure();
    }

    [[noreturn]] void raiseFailure() const
    {
        // A read that failed part-way is what reading the file whole reports for it.
        if (m_readError)
            raiseSystem(errtext::kStreamRead, m_readError);
        raise(formatError(errtext::kJpegError, m_errorCode), m_errorText);
    }

    std::unique_ptr<Decoder> m_decoder;
    std::vector<JOCTET> m_input;
    int m_fd = -1;
    Output m_output = Output::Bgr;
    int m_components = 3; // samples a pixel of the decoder's output
    int m_width = 0;
    int m_height = 0;
    int m_next = 0; // rows handed out
    bool m_started = false;
    bool m_adobeInverted = false;
    std::unique_ptr<RowDecoder> m_indexed;
    std::vector<ColorValue> m_palette; // the quantizer's, for a grey picture
    std::vector<std::uint8_t> m_scratch;
    bool m_failed = false;
    bool m_leftWhole = false;
    int m_readError = 0;
    int m_errorCode = 0;
    std::string m_errorText;
};

} // namespace

bool jpegDataWorthPicture(int fd, std::uint64_t size, int width, int height)
{
    if (limits::pictureWorthFile(width, height, 0))
        return true;
    FileWindow file(fd, size, kInputBytes);
    const std::uint64_t total = picturebytes::countJpegScans(
        file, [&](std::uint64_t count) { return limits::pictureWorthFile(width, height, count); });
    return !file.failed() && limits::pictureWorthFile(width, height, total);
}

std::unique_ptr<PictureRows> openJpegRows(int fd)
{
    auto reader = std::make_unique<JpegRowReader>();
    if (!reader->open(fd))
        return nullptr;
    return reader;
}

std::unique_ptr<PictureRows> openJpegRows(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<PictureRows> rows = openJpegRows(fd);
    ::close(fd);
    return rows;
}

} // namespace tamvid
