// The JPEG row reader against the JPEG route that opens the file whole: on a file it
// opens, its rows, batch by batch, are the whole picture's (with its palette and its
// short-data note), or it raises the route's error (text and the decoder's words), or
// leaves the file to the route. Odd sizes run on a display of 8 bits, where colour
// pictures are quantized whole and grey ones row by row.
#include "FuzzSupport.h"
#include "RowDifferential.h"

#include "picture/jpeg/JpegRows.h"
#include "picture/model/Display.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/open/TPicture.h"

#include <cstdint>
#include <string>
#include <utility>

using namespace tamvid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    setDisplay({size & 1 ? 8 : 32, 96});
    return fuzz::compareWithWhole(
        data, size, [](const std::string &fileName) { return openJpegRows(fileName); },
        [](const std::string &fileName) {
            TPicture picture;
            loadJpegOriginal(picture, fileName);
            return TBitmap(std::move(picture.bitmap()));
        },
        fuzz::RowRefusal::SameErrorOrWhole);
}
