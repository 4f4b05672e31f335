// A reader of a format decoded through its library (TAMVID_FUZZ_FORMAT names which) on
// hostile files: decoding gives a 32-bit bitmap with nothing in its fourth bytes, or the
// model's error; the header probe of the same bytes as a file gives the decoded size.
#include "FuzzSupport.h"

#include "base/Errors.h"
#include "picture/modules/Modules.h"
#include "picture/model/TBitmap.h"

#include <cstdint>
#include <string>

using namespace tamvid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr RasterFormat kFormat = RasterFormat::TAMVID_FUZZ_FORMAT;
    TBitmap bitmap;
    bool decoded = false;
    try {
        bitmap = decodeRaster(kFormat, ByteView(data, size));
        decoded = true;
    } catch (const PictureError &e) {
        const std::string text = e.what();
        if (text != errtext::kBitmapNotValid && text != errtext::kOutOfResources)
            fuzz::fail("an error that is not the model's");
    }
    if (decoded) {
        if (bitmap.empty() || !bitmap.isBgrx32())
            fuzz::fail("a decoded picture that is not a 32-bit bitmap");
        for (int y = 0; y < bitmap.height(); ++y) {
            const std::uint8_t *row = bitmap.scanLine(y);
            for (int x = 0; x < bitmap.width(); ++x)
                if (row[4 * x + 3] != 0)
                    fuzz::fail("alpha left in the fourth byte");
        }
    }
    fuzz::MemoryFile file(data, size);
    try {
        const ProbedSize probed = probeRasterFile(kFormat, file.path());
        if (decoded && (probed.width != bitmap.width() || probed.height != bitmap.height()))
            fuzz::fail("the probe's size is not the decoded size");
    } catch (const PictureError &) {
        // A probe reads less than decoding, but never refuses what decoding read, as far
        // as the headers go; the libraries' partial reads make that no promise here.
    }
    return 0;
}
