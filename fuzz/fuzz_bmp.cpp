// The bitmap reader on hostile files: every header form, bit depth, colour masks, RLE,
// then what a loaded bitmap goes through next (pixel reads, conversion to 32 bits,
// writing it back) and reading the written file again. The file loader, which streams
// rows from the file instead of holding it, must give exactly what the reader gives
// for the same bytes (or the same error), and its size probe the same size.
#include "FuzzSupport.h"

#include "picture/bmp/BmpCodec.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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
    const RowDecoder decoder(bmp.pixelLayout());
    for (int y = 0; y < h; ++y) {
        decoder.decode(bmp.scanLine(y), w, row.data());
        for (int x = 0; x < w; ++x)
            if (bmp.pixel(x, y) != colorFromBgrx(row[std::size_t(x)] & 0x00FFFFFF))
                fuzz::fail("pixel() and the row decoder disagree");
    }
}

// Same size, format and pixels (all of them up to kCheckedPixels, corners beyond).
bool samePicture(const TBitmap &a, const TBitmap &b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.pixelFormat() != b.pixelFormat()
        || a.empty() != b.empty())
        return false;
    const int w = a.width(), h = a.height();
    if (a.empty())
        return true;
    if (std::int64_t(w) * h > kCheckedPixels)
        return a.pixel(0, 0) == b.pixel(0, 0) && a.pixel(w - 1, h - 1) == b.pixel(w - 1, h - 1)
            && a.pixel(w - 1, 0) == b.pixel(w - 1, 0) && a.pixel(0, h - 1) == b.pixel(0, h - 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

template <typename F>
std::string errorOf(F &&f)
{
    try {
        f();
    } catch (const PictureError &e) {
        return e.what();
    }
    return {};
}

void compareFileLoader(const std::uint8_t *data, std::size_t size)
{
    TBitmap fromBytes, fromFile, converted, convertedFromFile;
    struct {
        int width = 0;
        int height = 0;
    } probed;
    const std::string bytesError = errorOf([&] { fromBytes = readBmp(ByteView(data, size)); });
    fuzz::MemoryFile file(data, size);
    const std::string fileError = errorOf([&] { fromFile = loadBmpFile(file.path(), BmpLoad::AsStored); });
    if (bytesError != fileError)
        fuzz::fail("the file loader and the byte reader disagree on the error");
    if (!bytesError.empty())
        return;
    if (!samePicture(fromBytes, fromFile))
        fuzz::fail("the file loader and the byte reader give different pictures");
    if (!errorOf([&] {
            const BmpFile opened(file.path());
            probed = {opened.width(), opened.height()};
        }).empty()
        || probed.width != fromBytes.width() || probed.height != fromBytes.height())
        fuzz::fail("the size probe disagrees with the loaded size");
    if (std::int64_t(fromBytes.width()) * fromBytes.height() > kCheckedPixels)
        return;
    converted = fromBytes;
    converted.convertTo32();
    if (!errorOf([&] { convertedFromFile = loadBmpFile(file.path(), BmpLoad::Converted32); }).empty()
        || !samePicture(converted, convertedFromFile))
        fuzz::fail("the converting file loader differs from reading and converting");

    // Row by row, as hide writes a target (batches of consecutive rows, bottom row
    // first): the converting loader's rows byte for byte, fourth bytes included.
    std::unique_ptr<BmpRowReader> reader;
    if (!errorOf([&] { reader = BmpRowReader::open(file.path()); }).empty())
        fuzz::fail("the row reader fails where the whole file loads");
    if (reader) {
        const TBitmap &shape = reader->shape();
        if (shape.width() != convertedFromFile.width() || shape.height() != convertedFromFile.height()
            || shape.pixelFormat() != convertedFromFile.pixelFormat() || shape.stride() != convertedFromFile.stride())
            fuzz::fail("the row reader's shape differs from the loaded bitmap");
        const int batch = 1 + int(size % 5);
        std::vector<std::uint8_t> out(std::size_t(batch) * shape.stride());
        std::vector<int> ys(std::size_t(batch), 0);
        for (int top = shape.empty() ? 0 : shape.height(); top > 0; top -= batch) {
            const int n = std::min(batch, top);
            for (int k = 0; k < n; ++k)
                ys[std::size_t(k)] = top - 1 - k;
            reader->readRows(ys.data(), n, out.data());
            for (int k = 0; k < n; ++k)
                if (std::memcmp(out.data() + std::size_t(k) * shape.stride(),
                                convertedFromFile.scanLine(ys[std::size_t(k)]), std::size_t(shape.width()) * 4) != 0)
                    fuzz::fail("the row reader's rows differ from the loaded bitmap's");
        }
    }

    // The top rows alone (what reveal reads first): the loaded picture's first rows,
    // whatever the file's row order or compression.
    const int rows = int(size % 7) + fromBytes.height() / 3;
    TBitmap top;
    if (!errorOf([&] { top = BmpFile(file.path()).readTopRows(rows, BmpLoad::AsStored); }).empty())
        fuzz::fail("reading the top rows fails where the whole file loads");
    if (top.height() != std::min(rows, fromBytes.height()) || top.width() != fromBytes.width()
        || top.pixelFormat() != fromBytes.pixelFormat())
        fuzz::fail("the top rows have another size or format");
    if (top.height() == fromBytes.height()) {
        if (!samePicture(fromBytes, top))
            fuzz::fail("the top rows of the whole height differ from the whole picture");
    } else {
        for (int y = 0; y < top.height(); ++y)
            for (int x = 0; x < top.width(); ++x)
                if (top.pixel(x, y) != fromBytes.pixel(x, y))
                    fuzz::fail("the top rows differ from the whole picture's");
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
    compareFileLoader(data, size);
    TBitmap bmp;
    try {
        bmp = readBmp(ByteView(data, size));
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
    writeBmp(bmp, sink);
    if (bmp.empty())
        return 0;
    const TBitmap again = readBmp(ByteView(sink.bytes.data(), sink.bytes.size()));
    if (again.width() != bmp.width() || again.height() != bmp.height())
        fuzz::fail("the written bitmap reads back at another size");
    return 0;
}
