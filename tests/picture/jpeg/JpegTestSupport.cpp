/*
 * Builds test rasters in memory, compresses them with libjpeg and decodes files back, giving tests
 * reference pixels to compare against. The calls into libjpeg sit in raw helpers that take
 * pointers and return false when the library fails. The public functions around them own the
 * buffers and destroy the codec struct on success and on failure. A decode runs in two steps
 * sharing one Decoder: the header is read first, since its size determines the buffer that the
 * second step fills. A separate walker finds marker offsets, so that tests can patch chosen bytes
 * of a file.
 */
#include "JpegTestSupport.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace tamvid::test {

FileBytes toFileBytes(const Bytes &bytes)
{
    FileBytes file;
    if (!bytes.empty() && file.buffer().allocate(bytes.size()))
        std::memcpy(file.buffer().data(), bytes.data(), bytes.size());
    return file;
}

// The noise depends only on the seed and the order of the loops, so equal arguments give identical
// samples on each run.
Raster makeRaster(int width, int height, int components, unsigned seed)
{
    Raster r{width, height, components, Bytes(std::size_t(width) * height * components)};
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                state = state * 1103515245u + 12345u;
                // Takes the upper bits, as the low bits of such a generator repeat quickly. The
                // remainder 0 to 32 becomes noise from -16 to 16.
                int noise = int((state >> 16) % 33) - 16;
                // The divisor is at least 1, so a raster one pixel wide or high does not divide by
                // zero. With width 97, x = 48 gives 127 and x = 96 gives 255.
                int base = (c % 3 == 0) ? x * 255 / std::max(width - 1, 1)
                    : (c % 3 == 1)      ? y * 255 / std::max(height - 1, 1)
                                        : ((x + y) * 5 + c * 40) % 256;
                // Without the clamp, 255 + 16 = 271 would wrap to 15 and put dark specks in bright
                // areas.
                r.samples[(std::size_t(y) * width + x) * components + c] = std::uint8_t(std::clamp(base + noise, 0, 255));
            }
        }
    }
    return r;
}

Raster solidRaster(int width, int height, const std::vector<std::uint8_t> &sample)
{
    Raster r{width, height, int(sample.size()), {}};
    for (int i = 0; i < width * height; ++i)
        r.samples.insert(r.samples.end(), sample.begin(), sample.end());
    return r;
}

namespace {

// libjpeg's fatal errors come back here through longjmp; the functions that call the
// library hold nothing with a destructor.
struct TestErrorManager : jpeg_error_mgr {
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump target must belong to a function
// still running, so each raw helper calls setjmp itself.
[[noreturn]] void testErrorExit(j_common_ptr cinfo)
{
    std::longjmp(static_cast<TestErrorManager *>(cinfo->err)->jump, 1);
}
void silent(j_common_ptr, int) {}

struct Encoder {
    jpeg_compress_struct cinfo;
    TestErrorManager err;
    unsigned char *out;
    unsigned long outSize;
};

bool encodeRaw(Encoder *e, const Raster *raster, J_COLOR_SPACE inSpace, const EncodeOptions *options)
{
    // jpeg_std_error fills in all the handlers, so our own is set after it, and both come before
    // the first call that can fail.
    e->cinfo.err = jpeg_std_error(&e->err);
    e->err.error_exit = testErrorExit;
    if (setjmp(e->err.jump))
        return false;
    jpeg_create_compress(&e->cinfo);
    jpeg_mem_dest(&e->cinfo, &e->out, &e->outSize);
    e->cinfo.image_width = JDIMENSION(raster->width);
    e->cinfo.image_height = JDIMENSION(raster->height);
    e->cinfo.input_components = raster->components;
    e->cinfo.in_color_space = inSpace;
    // Derives its defaults from the input colour space and component count, and overwrites earlier
    // settings, so the options are applied below it.
    jpeg_set_defaults(&e->cinfo);
    // This resets the sampling factors and the Adobe flag, so it must precede the code that
    // changes them.
    if (options->storeAs != JCS_UNKNOWN)
        jpeg_set_colorspace(&e->cinfo, options->storeAs);
    if (!options->adobeMarker)
        e->cinfo.write_Adobe_marker = FALSE;
    jpeg_set_quality(&e->cinfo, options->quality, TRUE);
    if (!options->subsample) {
        for (int i = 0; i < e->cinfo.num_components; ++i) {
            e->cinfo.comp_info[i].h_samp_factor = 1;
            e->cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    // Runs after the subsample step and overrides it. Both factors must be positive: 2 and 1 halve
    // the other components horizontally only.
    if (options->lumaH > 0 && options->lumaV > 0) {
        for (int i = 0; i < e->cinfo.num_components; ++i) {
            e->cinfo.comp_info[i].h_samp_factor = i == 0 ? options->lumaH : 1;
            e->cinfo.comp_info[i].v_samp_factor = i == 0 ? options->lumaV : 1;
        }
    }
    e->cinfo.restart_in_rows = options->restartRows;
    if (options->progressive)
        jpeg_simple_progression(&e->cinfo);
    // Replaces the script that progressive may have set. The library keeps the pointer, so the
    // options must outlive the compression.
    if (!options->scans.empty()) {
        e->cinfo.scan_info = options->scans.data();
        e->cinfo.num_scans = int(options->scans.size());
    }
    jpeg_start_compress(&e->cinfo, TRUE);
    const std::size_t rowBytes = std::size_t(raster->width) * raster->components;
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE *>(raster->samples.data() + e->cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    return true;
}

struct Decoder {
    jpeg_decompress_struct cinfo;
    TestErrorManager err;
};

bool readHeaderRaw(Decoder *d, const Bytes *jpeg)
{
    d->cinfo.err = jpeg_std_error(&d->err);
    d->err.error_exit = testErrorExit;
    d->err.emit_message = silent;
    if (setjmp(d->err.jump))
        return false;
    jpeg_create_decompress(&d->cinfo);
    // The source reads the caller's bytes in place, so they must stay alive until decodeRaw is
    // done.
    jpeg_mem_src(&d->cinfo, jpeg->data(), static_cast<unsigned long>(jpeg->size()));
    jpeg_read_header(&d->cinfo, TRUE);
    return true;
}

bool decodeRaw(Decoder *d, J_COLOR_SPACE outSpace, std::uint8_t *out, std::size_t capacity)
{
    // The jump point set by readHeaderRaw died when that function returned, so a new one is needed
    // here.
    if (setjmp(d->err.jump))
        return false;
    d->cinfo.out_color_space = outSpace;
    d->cinfo.dct_method = JDCT_FLOAT;
    d->cinfo.do_fancy_upsampling = TRUE;
    d->cinfo.do_block_smoothing = TRUE;
    jpeg_start_decompress(&d->cinfo);
    // The output dimensions are settled by jpeg_start_decompress, so the capacity check cannot
    // come earlier.
    const std::size_t rowBytes = std::size_t(d->cinfo.output_width) * d->cinfo.output_components;
    if (rowBytes * d->cinfo.output_height > capacity)
        return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW row = out + d->cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

} // namespace

Bytes encodeJpeg(const Raster &raster, J_COLOR_SPACE inSpace, const EncodeOptions &options)
{
    // Zeroed so that the cleanup below also works when the encoder failed early: out is then null,
    // which free accepts.
    Encoder e{};
    bool ok = encodeRaw(&e, &raster, inSpace, &options);
    Bytes result;
    if (ok)
        result.assign(e.out, e.out + e.outSize);
    jpeg_destroy_compress(&e.cinfo);
    std::free(e.out);
    return result;
}

Raster referenceDecode(const Bytes &jpeg, J_COLOR_SPACE outSpace)
{
    Decoder d{};
    Raster result;
    if (readHeaderRaw(&d, &jpeg)) {
        const int components = outSpace == JCS_CMYK ? 4 : 3;
        Raster r{int(d.cinfo.image_width), int(d.cinfo.image_height), components, {}};
        r.samples.resize(std::size_t(r.width) * r.height * components);
        // The result is filled only after a complete decode, so a failure leaves a raster of width
        // 0. A truncated file merely causes warnings and still counts as complete.
        if (decodeRaw(&d, outSpace, r.samples.data(), r.samples.size()))
            result = std::move(r);
    }
    jpeg_destroy_decompress(&d.cinfo);
    return result;
}

std::vector<std::size_t> findMarkers(const Bytes &b, std::uint8_t code)
{
    std::vector<std::size_t> found;
    const std::size_t n = b.size();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8)
        return found;
    if (code == 0xD8)
        found.push_back(0);
    std::size_t pos = 2;
    bool inScan = false;
    while (pos + 1 < n) {
        const std::uint8_t next = b[pos + 1];
        if (inScan) {
            // Entropy-coded data: 0xFF is followed by 0x00 (stuffing) or a restart marker.
            if (b[pos] == 0xFF && next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                inScan = false;
            else
                ++pos;
            continue;
        }
        if (b[pos] != 0xFF || next == 0xFF) {
            ++pos;
            continue;
        }
        if (next == code)
            found.push_back(pos);
        if (next == 0xD9)
            break;
        // These markers stand alone, with no length field to skip by.
        if (next == 0x01 || (next >= 0xD0 && next <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= n)
            break;
        // The length counts its own two bytes but not the marker's: 0x00 0x11 is 17, so the
        // position moves by 19. A length running past the end just finishes the loop.
        pos += 2 + ((std::size_t(b[pos + 2]) << 8) | b[pos + 3]);
        inScan = next == 0xDA;
    }
    return found;
}

std::string jpegError(int code)
{
    return "JPEG error #" + std::to_string(code);
}

} // namespace tamvid::test
