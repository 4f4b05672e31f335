// The PNG row reader (our own inflate and unfilter code) against the whole decoder
// (libpng): on a file it opens, its rows, batch by batch, are the whole picture's, or it
// leaves the file to the whole decoder; it never gives every row of a file that decoder
// refuses.
#include "FuzzSupport.h"
#include "RowDifferential.h"

#include "picture/png/PngRows.h"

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
    return fuzz::compareWithRaster(
        data, size, RasterFormat::Png, [](const std::string &fileName) { return openPngRows(fileName); },
        fuzz::RowRefusal::WholeOnly);
}
