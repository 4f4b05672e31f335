#include "picture/formats/HeifReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/ProbeFile.h"
#include "base/MappedFile.h"
#include "picture/layout/PictureBytes.h"
#include "base/Limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <libheif/heif.h>

// libheif reports failures by the heif_error it returns. It is written in C++, so an
// allocation failure inside it may still arrive as an exception through its C
// interface: every call is inside a try block here, and a refused allocation becomes
// "Out of system resources". The primary image is decoded with its transformations
// (rotation, mirroring, cropping) applied, as a viewer shows it.

namespace tamvid {
namespace {

struct Context {
    heif_context *context = nullptr;
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    Context()
    {
        context = heif_context_alloc();
        if (!context)
            throw std::bad_alloc();
        // libheif's own ceiling on a side, within the bitmap's.
        const double side = std::sqrt(double(limits::maxBitmapPixels()));
        heif_context_set_maximum_image_size_limit(context, int(std::min<double>(side, limits::kMaxBitmapSide)));
    }
    ~Context()
    {
        if (image)
            heif_image_release(image);
        if (handle)
            heif_image_handle_release(handle);
        heif_context_free(context);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

void check(heif_error error)
{
    if (error.code == heif_error_Memory_allocation_error)
        raise(errtext::kOutOfResources);
    if (error.code != heif_error_Ok)
        raise(errtext::kBitmapNotValid);
}

ProbedSize primarySize(Context &c)
{
    check(heif_context_get_primary_image_handle(c.context, &c.handle));
    return {heif_image_handle_get_width(c.handle), heif_image_handle_get_height(c.handle)};
}

TBitmap decode(ByteView bytes)
{
    // The item and reference counts first: libheif's parsing grows with their square.
    const std::uint64_t coded = picturebytes::iso(bytes);
    Context c;
    check(heif_context_read_from_memory_without_copy(c.context, bytes.data(), bytes.size(), nullptr));
    const ProbedSize size = primarySize(c);
    TBitmap bitmap = makeDecodedBitmap(size.width, size.height, coded);
    const bool alpha = heif_image_handle_has_alpha_channel(c.handle) != 0;
    check(heif_decode_image(c.handle, &c.image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr));
    int stride = 0;
    const std::uint8_t *plane = heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(c.image, heif_channel_interleaved) != size.width
        || heif_image_get_height(c.image, heif_channel_interleaved) != size.height
        || heif_image_get_bits_per_pixel(c.image, heif_channel_interleaved) != (alpha ? 32 : 24)
        || stride < size.width * (alpha ? 4 : 3))
        raise(errtext::kBitmapNotValid);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t *in = plane + std::size_t(y) * std::size_t(stride);
        std::uint8_t *out = bitmap.mutableScanLine(y);
        for (int x = 0; x < size.width; ++x, in += channels, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = alpha ? in[3] : 0xFF;
        }
    }
    compositeOnWhite(bitmap, heif_image_handle_is_premultiplied_alpha(c.handle) != 0);
    return bitmap;
}

// Called inside a catch block: raises what was caught as the reader's error. A refused
// allocation is "Out of system resources", our own error stays as it is, and anything
// else libheif throws is a picture that is not valid.
[[noreturn]] void raiseCaught()
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        raise(errtext::kOutOfResources);
    } catch (const PictureError &) {
        throw;
    } catch (...) {
        raise(errtext::kBitmapNotValid);
    }
}

} // namespace

TBitmap decodeHeif(ByteView bytes)
{
    try {
        return decode(bytes);
    } catch (...) {
        raiseCaught();
    }
}

ProbedSize probeHeifFile(const std::string &fileName)
{
    fileSizeOf(fileName); // a file that cannot be opened says so
    try {
        // The item and reference counts first: libheif's parsing grows with their square.
        const std::uint64_t coded = picturebytes::iso(MappedFile(fileName).bytes());
        Context c;
        // Reads the file's boxes; the coded image data is not decoded.
        check(heif_context_read_from_file(c.context, fileName.c_str(), nullptr));
        const ProbedSize size = primarySize(c);
        checkDecodedSize(size.width, size.height, coded);
        return size;
    } catch (...) {
        raiseCaught();
    }
}

} // namespace tamvid
