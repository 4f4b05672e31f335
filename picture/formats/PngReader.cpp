#include "picture/formats/PngReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/LibraryInput.h"
#include "picture/formats/ProbeFile.h"
#include "base/Limits.h"
#include "picture/layout/PictureBytes.h"
#include "picture/png/PngRows.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

// libpng reports a fatal error by calling the error function, which must not return;
// ours longjmps to the setjmp of the stage function that called into the library. As
// in the JPEG decoder, each libpng call sits in a small stage function that holds no
// C++ object with a destructor, and the C++ work (allocating the bitmap and the row
// table) happens between the stages: no exception crosses a libpng frame.

namespace tamvid {
namespace {

void readData(png_structp png, png_bytep out, png_size_t count)
{
    auto *source = static_cast<LibraryInput *>(png_get_io_ptr(png));
    if (source->read(out, count) != count)
        png_error(png, "the file ends early");
}

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Plain data only: it lives in the caller's frame, below every setjmp.
struct Decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    LibraryInput source; // the header probe reads the file itself
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

class DecoderGuard {
public:
    explicit DecoderGuard(Decoder &d) : m_d(d) {}
    ~DecoderGuard() { png_destroy_read_struct(&m_d.png, m_d.info ? &m_d.info : nullptr, nullptr); }
    DecoderGuard(const DecoderGuard &) = delete;
    DecoderGuard &operator=(const DecoderGuard &) = delete;

private:
    Decoder &m_d;
};

bool create(Decoder *d)
{
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!d->png)
        return false;
    d->info = png_create_info_struct(d->png);
    return d->info != nullptr;
}

// The ancillary chunks libpng knows; none of them changes the pixels as they are read
// here (no gamma or colour management, no background), so all are skipped unread:
// their declared lengths cost nothing (limits::kMaxPngChunkBytes). tRNS stays: it is
// the transparency.
const png_byte kSkippedChunks[] = "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0mDCv\0cLLi\0"
                                  "oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int kSkippedChunkCount = int(sizeof kSkippedChunks / 5);

// Stage 1: the chunks before the image data, and the conversion of every colour type
// and depth to 8-bit blue, green, red, alpha (alpha 255 where the file has none).
bool readHeader(Decoder *d)
{
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_set_user_limits(d->png, png_uint_32(limits::kMaxBitmapSide), png_uint_32(limits::kMaxBitmapSide));
    png_set_chunk_malloc_max(d->png, limits::kMaxPngChunkBytes);
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    png_set_read_fn(d->png, &d->source, readData);
    png_read_info(d->png, d->info);
    d->width = png_get_image_width(d->png, d->info);
    d->height = png_get_image_height(d->png, d->info);
    d->bitDepth = png_get_bit_depth(d->png, d->info);
    d->colourType = png_get_color_type(d->png, d->info);
    d->interlaced = png_get_interlace_type(d->png, d->info) != PNG_INTERLACE_NONE;
    png_set_expand(d->png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(d->png);
    png_set_gray_to_rgb(d->png);
    png_set_bgr(d->png);
    png_set_filler(d->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    if (png_get_rowbytes(d->png, d->info) != std::size_t(d->width) * 4)
        png_error(d->png, "unexpected row layout");
    return true;
}

// Stage 2: every row (every pass of an interlaced file) into the rows given.
bool readImage(Decoder *d, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(d->png)))
        return false;
    png_read_image(d->png, rows);
    return true;
}

// The bytes the header's rows (every pass of an interlaced file) inflate to.
std::uint64_t inflatedBytes(const Decoder &d)
{
    return picturebytes::pngInflatedBytes(d.width, d.height, d.bitDepth, d.colourType, d.interlaced);
}

// The ceilings for the header's picture, its compressed rows being idatBytes (a tiny
// picture under a patched header, padded with other chunks, does not pass).
void checkPngSize(const Decoder &d, std::uint64_t idatBytes)
{
    checkDecodedSize(d.width, d.height, UINT32_MAX); // the side and storage ceilings
    if (!limits::inflatedPictureWorthData(d.width, d.height, inflatedBytes(d), idatBytes))
        raise(errtext::kOutOfResources);
}

} // namespace

TBitmap decodePngKeepingAlpha(ByteView bytes)
{
    Decoder d;
    DecoderGuard guard(d);
    if (!create(&d))
        raise(errtext::kOutOfResources);
    d.source.data = bytes.data();
    d.source.size = bytes.size();
    if (!readHeader(&d))
        raise(errtext::kBitmapNotValid);
    checkPngSize(d, picturebytes::png(bytes));
    TBitmap bitmap = TBitmap::create(PixelFormat::Bit32, int(d.width), int(d.height));
    std::vector<png_bytep> rows(bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y)
        rows[std::size_t(y)] = bitmap.mutableScanLine(y);
    if (!readImage(&d, rows.data()))
        raise(errtext::kBitmapNotValid);
    return bitmap;
}

TBitmap decodePng(ByteView bytes)
{
    TBitmap bitmap = decodePngKeepingAlpha(bytes);
    compositeOnWhite(bitmap, /*premultiplied=*/false);
    return bitmap;
}

ProbedSize probePngFile(const std::string &fileName)
{
    const ProbeFile file(fileName);
    Decoder d;
    bool ok = false;
    {
        DecoderGuard guard(d);
        if (create(&d)) {
            d.source.file = file.get();
            ok = readHeader(&d);
        }
    }
    if (!ok)
        raise(errtext::kBitmapNotValid);
    // The IDAT bytes are counted by reading the chunk headers, not through a mapping of
    // the file, whose pages would count in this process's memory.
    checkDecodedSize(d.width, d.height, UINT32_MAX);
    if (!pngDataWorthPicture(fileName, d.width, d.height, inflatedBytes(d)))
        raise(errtext::kOutOfResources);
    return {int(d.width), int(d.height)};
}

} // namespace tamvid
