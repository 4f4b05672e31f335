// The TIFF row reader against the whole decode of the first page (decodeRaster): on a
// file it opens, its rows, batch by batch, are the whole picture's, or it raises the
// whole decode's error (text, detail and code), or leaves the file to the whole decode.
#include "FuzzSupport.h"
#include "RowDifferential.h"

#include "picture/modules/Modules.h"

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
        data, size, RasterFormat::Tiff,
        [](const std::string &fileName) { return openRasterRows(RasterFormat::Tiff, fileName); },
        fuzz::RowRefusal::SameErrorOrWhole);
}
