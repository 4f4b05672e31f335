#include "picture/jpeg/JpegCodec.h"

#include "base/Errors.h"
#include "picture/jpeg/JpegDecoding.h"
#include "picture/jpeg/JpegHooks.h"
#include "base/Limits.h"
#include "base/ShortData.h"
#include "picture/layout/PictureBytes.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <functional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg reports a fatal error by calling error_exit, which must not return. Ours
// longjmps back to the setjmp of the stage function that called into the library.
// Every libjpeg call therefore sits in one of the small stage functions below, which
// hold no C++ object with a destructor and touch no non-volatile local after setjmp
// returns a second time; the C++ work (allocating the bitmap, building the palette)
// happens between the stages, where an exception unwinds normally and the guard
// destroys the decompression object. No exception ever crosses a libjpeg frame.

namespace tamvid {
namespace {

using namespace jpegdecoding;

std::function<void(int, int)> g_rowObserver;

// Between two calls into the library: an observer never runs inside a libjpeg frame.
void reportRows(j_decompress_ptr cinfo)
{
    if (g_rowObserver)
        g_rowObserver(int(cinfo->output_scanline), int(cinfo->output_height));
}
// rec_outbuf_height is 1 or 2 in practice; rows are handed to libjpeg in groups of that
// size so that an error leaves every row before output_scanline decoded.
constexpr int kMaxRowsPerRead = 4;

// The whole file is in memory, so running out of bytes means the file ended early.
// As libjpeg asks of a source, feed a fake end-of-image marker: a truncated file then
// decodes as far as its data goes, and an empty one fails like any non-JPEG file.
boolean sourceFill(j_decompress_ptr cinfo)
{
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    *static_cast<bool *>(cinfo->client_data) = true; // the data ended early
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

// Plain data only: it lives in the caller's frame, below every setjmp.
struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr src;
    ScanWork progress;
    bool endedEarly; // the decoder asked for bytes after the file's last one
};

// Destroys the decompression object whatever way the C++ caller leaves; safe on an
// object that was never created (its memory manager is null) or that failed.
class DecoderGuard {
public:
    explicit DecoderGuard(Decoder &d) : m_d(d) {}
    ~DecoderGuard() { jpeg_destroy_decompress(&m_d.cinfo); }
    DecoderGuard(const DecoderGuard &) = delete;
    DecoderGuard &operator=(const DecoderGuard &) = delete;

private:
    Decoder &m_d;
};

// Stage 1: create the object over the bytes and read the header.
bool openAndReadHeader(Decoder *d, const std::uint8_t *data, std::size_t size)
{
    jpeghooks::useErrorManager(d->cinfo, d->err, errorExit);
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    d->endedEarly = false;
    d->cinfo.client_data = &d->endedEarly;
    jpeghooks::useSource(d->cinfo, d->src, sourceFill, data, size);
    useScanWork(d->cinfo, d->progress);
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

// Stage 3, between startDecompress and finishDecompress (JpegDecoding.h): decode every
// row straight into the bitmap's storage (rows top-down, stride bytes apart). CMYK rows
// go through one libjpeg-allocated scratch row.
bool readRows(Decoder *d, std::uint8_t *base, std::size_t stride, bool cmyk)
{
    if (setjmp(d->err.jump))
        return false;
    j_decompress_ptr cinfo = &d->cinfo;
    if (cmyk) {
        JSAMPARRAY scratch = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                         cinfo->output_width * 4, 1);
        const bool adobeInverted = cinfo->saw_Adobe_marker;
        while (cinfo->output_scanline < cinfo->output_height) {
            JDIMENSION y = cinfo->output_scanline;
            if (jpeg_read_scanlines(cinfo, scratch, 1) == 1)
                cmykRowToBgr(scratch[0], base + std::size_t(y) * stride, cinfo->output_width, adobeInverted);
            reportRows(cinfo);
        }
        return true;
    }
    const JDIMENSION group = JDIMENSION(std::clamp(cinfo->rec_outbuf_height, 1, kMaxRowsPerRead));
    JSAMPROW rows[kMaxRowsPerRead];
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION y = cinfo->output_scanline;
        JDIMENSION count = std::min(group, cinfo->output_height - y);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = base + std::size_t(y + i) * stride;
        jpeg_read_scanlines(cinfo, rows, count);
        reportRows(cinfo);
    }
    return true;
}

std::uint8_t nearestToWhite(const std::vector<ColorValue> &palette)
{
    std::size_t best = 0;
    int bestDistance = -1;
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        int dr = 255 - redOf(palette[i]), dg = 255 - greenOf(palette[i]), db = 255 - blueOf(palette[i]);
        int distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return std::uint8_t(best);
}

// Rows from firstRow on were not decoded: make them white.
void whitenRows(TBitmap &bitmap, int firstRow)
{
    if (bitmap.empty())
        return;
    const std::size_t rowBytes = std::size_t(bitmap.width()) * std::size_t(bitmap.bitsPerPixel() / 8);
    const std::uint8_t fill = bitmap.bitsPerPixel() == 8 ? nearestToWhite(bitmap.palette()) : 0xFF;
    for (int y = std::max(firstRow, 0); y < bitmap.height(); ++y)
        std::memset(bitmap.mutableScanLine(y), fill, rowBytes);
}

} // namespace

void setJpegRowObserver(std::function<void(int rows, int height)> observer)
{
    g_rowObserver = std::move(observer);
}

JpegHeader readJpegHeader(ByteView bytes)
{
    Decoder d{};
    DecoderGuard guard(d);
    if (!openAndReadHeader(&d, bytes.data(), bytes.size()))
        raise(formatError(errtext::kJpegError, d.err.code), d.err.text);
    JpegHeader header;
    header.width = int(d.cinfo.image_width);
    header.height = int(d.cinfo.image_height);
    header.components = d.cinfo.num_components;
    header.grayscale = d.cinfo.num_components == 1;
    header.progressive = d.cinfo.progressive_mode != 0;
    return header;
}

JpegDecodeResult decodeJpeg(ByteView bytes, bool quantizeColour)
{
    JpegDecodeResult result;
    Decoder d{};
    DecoderGuard guard(d);
    if (!openAndReadHeader(&d, bytes.data(), bytes.size())) {
        result.errorCode = d.err.code;
        result.errorText = d.err.text;
        return result;
    }

    jpeg_decompress_struct &c = d.cinfo;
    const Output output = useDecodeSettings(c, quantizeColour);

    // The output is the image's full size (scale 1/1). The bitmap exists before the
    // decoder writes into it; until the colour map is known, its one palette entry is
    // white, so that an indexed bitmap whose decoding stops early reads white.
    const int width = int(c.image_width);
    const int height = int(c.image_height);
    // A truncated file decodes grey where its data ends, but a few bytes of scan data
    // may not claim gigabytes of grey: only the scans' entropy-coded bytes count, not
    // the tables, metadata or padding around them.
    if (!limits::pictureWorthFile(width, height, picturebytes::jpeg(bytes)))
        raise(errtext::kOutOfResources);
    TBitmap bitmap = output == Output::Indexed
        ? TBitmap::create(PixelFormat::Bit8, width, height, {kWhite})
        : TBitmap::create(PixelFormat::Bit24, width, height);

    if (!startDecompress(d.cinfo, d.err, outputComponents(output))) {
        whitenRows(bitmap, 0);
        result.bitmap = std::move(bitmap);
        result.errorCode = d.err.code;
        result.errorText = d.err.text;
        return result;
    }

    if (output == Output::Indexed)
        bitmap.setPalette(quantizerPalette(c));

    bool ok = true;
    if (!bitmap.empty()) {
        std::uint8_t *base = bitmap.mutableScanLine(0);
        ok = readRows(&d, base, bitmap.stride(), output == Output::Cmyk);
    }
    if (ok)
        ok = finishDecompress(d.cinfo, d.err);
    if (!ok) {
        whitenRows(bitmap, int(c.output_scanline));
        result.errorCode = d.err.code;
        result.errorText = d.err.text;
    } else if (d.endedEarly) {
        noteShortData(kShortDataNote);
    }
    result.bitmap = std::move(bitmap);
    return result;
}

} // namespace tamvid
