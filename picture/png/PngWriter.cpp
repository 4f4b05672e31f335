#include "picture/png/PngWriter.h"

#include "base/Errors.h"
#include "base/AtomicFileWriter.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/model/TPicture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <exception>
#include <vector>

namespace tamvid {

namespace {

// Where libpng's callbacks leave what went wrong: libpng stops by jumping back to the
// setjmp of the call that failed, so no C++ exception ever passes through its frames.
struct WriteState {
    ByteSink *sink = nullptr;
    std::exception_ptr failure;
};

void writeToSink(png_structp png, png_bytep data, png_size_t size)
{
    auto *state = static_cast<WriteState *>(png_get_io_ptr(png));
    try {
        state->sink->write(data, size);
    } catch (...) {
        state->failure = std::current_exception();
        png_error(png, "sink");
    }
}

void flushNothing(png_structp) {}

[[noreturn]] void stopOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The libpng calls, each behind its own setjmp in a frame that holds no C++ object.
bool startImage(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Deflate's fastest level over rows with the Up filter: on a photograph-like 24 MP
    // picture the smallest file of the single filters and no slower than none (which
    // gives a file 1.6 times as large); Huffman coding alone or run lengths only were
    // barely faster and half as large again.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_buffer_size(png, 1 << 18);
    png_write_info(png, info);
    // The rows come as blue, green, red, x: libpng reorders and drops the fourth byte.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    return true;
}

bool writeRows(png_structp png, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_rows(png, rows, count);
    return true;
}

bool endImage(png_structp png)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, nullptr);
    return true;
}

class PngHandle {
public:
    explicit PngHandle(WriteState &state)
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info)
            raise(errtext::kOutOfResources);
        png_set_write_fn(m_png, &state, writeToSink, flushNothing);
    }
    ~PngHandle() { png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr); }
    PngHandle(const PngHandle &) = delete;
    PngHandle &operator=(const PngHandle &) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// After a libpng call failed: the sink's error, or the compressor's.
[[noreturn]] void rethrow(const WriteState &state)
{
    if (state.failure)
        std::rethrow_exception(state.failure);
    raise(errtext::kOutOfResources);
}

} // namespace

void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress)
{
    writePng(bitmap, sink, progress, {});
}

void writePng(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source)
{
    if (bitmap.empty())
        return;
    const int width = bitmap.width();
    const int height = bitmap.height();
    WriteState state;
    state.sink = &sink;
    PngHandle handle(state);
    if (!startImage(handle.png(), handle.info(), png_uint_32(width), png_uint_32(height)))
        rethrow(state);

    // Rows of another format than blue, green, red, x are decoded into it first; the
    // decoded words are the colours the pixel reads give, as the 32-bit file holds them.
    const bool direct = bitmap.isBgrx32();
    std::optional<RowDecoder> decoder;
    if (!direct)
        decoder.emplace(bitmap.pixelLayout());
    const std::size_t rowBytes = std::size_t(width) * 4;
    const int batch = int(std::clamp<std::size_t>((std::size_t(1) << 20) / rowBytes, 1, 256));
    std::vector<const std::uint8_t *> pointers(std::size_t(std::min(batch, height)));
    std::vector<png_bytep> rows(pointers.size());
    std::vector<int> ys(pointers.size());
    std::vector<std::uint32_t> decoded(direct ? 0 : pointers.size() * std::size_t(width));
    for (int i = 0; i < height; i += batch) {
        const int n = std::min(batch, height - i);
        for (int k = 0; k < n; ++k)
            ys[std::size_t(k)] = i + k;
        if (source) {
            source(ys.data(), n, pointers.data());
        } else {
            for (int k = 0; k < n; ++k)
                pointers[std::size_t(k)] = bitmap.scanLine(i + k);
        }
        for (int k = 0; k < n; ++k) {
            if (direct) {
                rows[std::size_t(k)] = const_cast<png_bytep>(pointers[std::size_t(k)]);
            } else {
                std::uint32_t *out = decoded.data() + std::size_t(k) * std::size_t(width);
                decoder->decode(pointers[std::size_t(k)], width, out);
                rows[std::size_t(k)] = reinterpret_cast<png_bytep>(out);
            }
        }
        if (!writeRows(handle.png(), rows.data(), png_uint_32(n)))
            rethrow(state);
        if (progress)
            progress(i + n, height);
    }
    if (!endImage(handle.png()))
        rethrow(state);
}

void savePictureAsPng(const TPicture &picture, const std::string &fileName, const RowProgress &progress)
{
    const TGraphic *graphic = picture.graphic();
    if (graphic && !graphic->empty() && graphic->kind() != GraphicKind::Bitmap)
        raise(errtext::kBitmapNotValid);
    AtomicFileWriter writer(fileName);
    if (graphic && !graphic->empty())
        writePng(static_cast<const TBitmap &>(*graphic), writer, progress);
    writer.commit();
}

bool namesPngFile(const std::string &fileName)
{
    if (fileName.size() < 4)
        return false;
    std::string end = fileName.substr(fileName.size() - 4);
    for (char &c : end)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png";
}

} // namespace tamvid
