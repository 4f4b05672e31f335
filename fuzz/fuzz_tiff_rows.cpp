// The TIFF row reader against the whole decode of the first page (decodeRaster): on a
// file it opens, its rows, batch by batch, are the whole picture's, or it raises the
// whole decode's error (text, detail and code), or leaves the file to the whole decode.
#include "FuzzSupport.h"
#include "RowDifferential.h"

#include "base/ByteReader.h"
#include "picture/model/FileKind.h"
#include "picture/modules/Modules.h"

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
    std::unique_ptr<PictureRows> rows = openRasterRows(RasterFormat::Tiff, file.path());
    if (!rows)
        return 0;
    const fuzz::WholeAnswer whole =
        fuzz::wholeAnswer([&] { return decodeRaster(RasterFormat::Tiff, ByteView(data, size)); });
    fuzz::compareRows(*rows, whole, fuzz::batchFor(size), fuzz::RowRefusal::SameErrorOrWhole);
    return 0;
}
