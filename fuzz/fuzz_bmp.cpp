// The bitmap reader on hostile files: every header form, bit depth, colour masks, RLE,
// then what a loaded bitmap goes through next (pixel reads, conversion to 32 bits,
// writing it back) and reading the written file again.
#include "FuzzSupport.h"

#include "Errors.h"
#include "FileIO.h"
#include "TBitmap.h"

#include <cstdint>
#include <vector>

using namespace tamvid;

namespace {

// Work per input stays small: the full pixel checks run on bitmaps up to this size.
constexpr std::int64_t kCheckedPixels = std::int64_t(1) << 18;

void checkPixels(const TBitmap &bmp)
{
    const int w = bmp.width(), h = bmp.height();
    if (bmp.empty())
        return;
    if (bmp.pixel(w, 0) != kNoPixel || bmp.pixel(0, h) != kNoPixel || bmp.pixel(-1, 0) != kNoPixel)
        fuzz::fail("a read outside the bitmap gave a colour");
    if ((bmp.pixel(w - 1, h - 1) >> 24) != 0 || (bmp.pixel(0, 0) >> 24) != 0)
        fuzz::fail("a pixel read has a non-zero top byte");
    if (std::int64_t(w) * h > kCheckedPixels)
        return;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        bmp.readRowBgrx(y, row.data());
        for (int x = 0; x < w; ++x)
            if (bmp.pixel(x, y) != colorFromBgrx(row[std::size_t(x)] & 0x00FFFFFF))
                fuzz::fail("pixel() and readRowBgrx() disagree");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TBitmap bmp;
    try {
        bmp.loadFromBytes(fuzz::fileBytes(data, size));
    } catch (const PictureError &) {
        return 0;
    }
    checkPixels(bmp);
    if (std::int64_t(bmp.width()) * bmp.height() > kCheckedPixels)
        return 0;

    // The copy converts; the original keeps what it read (and its RLE bytes).
    TBitmap converted(bmp);
    converted.convertTo32();
    if (converted.width() != bmp.width() || converted.height() != bmp.height())
        fuzz::fail("conversion changed the size");
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            if (converted.pixel(x, y) != bmp.pixel(x, y))
                fuzz::fail("conversion to 32 bits changed a pixel");

    // What the writer makes of it must read back at the same size.
    MemorySink sink;
    bmp.saveTo(sink, "fuzz.bmp");
    if (bmp.empty())
        return 0;
    FileBytes written = fuzz::fileBytes(sink.bytes.data(), sink.bytes.size());
    TBitmap again;
    again.loadFromBytes(std::move(written));
    if (again.width() != bmp.width() || again.height() != bmp.height())
        fuzz::fail("the written bitmap reads back at another size");
    return 0;
}
