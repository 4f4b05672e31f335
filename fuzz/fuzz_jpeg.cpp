// The JPEG image on hostile files: loading (the header) and the first decoding, which
// is where libjpeg meets the data, then drawing the kept bitmap.
#include "FuzzSupport.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/model/TBitmap.h"
#include "picture/jpeg/TJPEGImage.h"

#include <cstdint>

using namespace tamvid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Odd sizes take the colour-quantizing decoder of a display of 8 bits or fewer,
    // which the image itself only uses on such a display.
    if (size & 1) {
        try {
            JpegDecodeResult result = decodeJpeg(ByteView(data, size), /*quantizeColour=*/true);
            if (!result.bitmap.empty() && result.bitmap.palette().size() > 256)
                fuzz::fail("a quantized bitmap with more than 256 colours");
        } catch (const PictureError &) {
        }
        return 0;
    }

    TJPEGImage jpeg;
    try {
        jpeg.loadFromBytes(fuzz::fileBytes(data, size));
    } catch (const PictureError &) {
        return 0;
    }
    if (jpeg.width() < 0 || jpeg.height() < 0)
        fuzz::fail("negative JPEG size");
    try {
        jpeg.bitmap();
    } catch (const PictureError &) {
    }
    if (!jpeg.decoded())
        fuzz::fail("decoding was not recorded");
    // The error came once; from now on the kept bitmap serves without raising.
    const TBitmap &kept = jpeg.bitmap();
    if (!kept.empty() && (kept.width() != jpeg.width() || kept.height() != jpeg.height()))
        fuzz::fail("the decoded bitmap is not of the header's size");
    TBitmap target = TBitmap::create(PixelFormat::Device, 48, 40);
    jpeg.drawOnto(target, -7, -3);
    return 0;
}
