// The PNG row reader (our own inflate and unfilter code) against the whole decoder
// (libpng): on a file it opens, its rows, batch by batch, are the whole picture's, or it
// leaves the file to the whole decoder; it never gives every row of a file that decoder
// refuses.
#include "FuzzSupport.h"
#include "RowDifferential.h"

#include "base/ByteReader.h"
#include "picture/model/FileKind.h"
#include "picture/modules/Modules.h"
#include "picture/png/PngRows.h"

#include <cstdint>
#include <memory>

using namespace tamvid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::MemoryFile file(data, size);
    std::unique_ptr<PictureRows> rows = openPngRows(file.path());
    if (!rows)
        return 0;
    const fuzz::WholeAnswer whole =
        fuzz::wholeAnswer([&] { return decodeRaster(RasterFormat::Png, ByteView(data, size)); });
    fuzz::compareRows(*rows, whole, fuzz::batchFor(size), fuzz::RowRefusal::WholeOnly);
    return 0;
}
