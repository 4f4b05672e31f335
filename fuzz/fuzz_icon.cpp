// The icon on hostile files: the directory read at loading, and the image chosen,
// decoded (DIB or PNG) and composited at the first drawing.
#include "FuzzSupport.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/icon/TIcon.h"

#include <cstdint>

using namespace tamvid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TIcon icon;
    try {
        icon.loadFromBytes(fuzz::fileBytes(data, size));
    } catch (const PictureError &) {
        return 0;
    }
    if (icon.width() < 0 || icon.height() < 0 || icon.width() > 256 || icon.height() > 256)
        fuzz::fail("icon size outside 0..256");
    if (icon.empty())
        return 0;
    // Drawn whole with a margin, then clipped at the top-left corner of a smaller target.
    TBitmap target = TBitmap::create(PixelFormat::Device, icon.width() + 4, icon.height() + 4);
    try {
        icon.drawOnto(target, 2, 2);
    } catch (const PictureError &) {
        return 0;
    }
    TBitmap small = TBitmap::create(PixelFormat::Bit24, 7, 5);
    icon.drawOnto(small, -3, -2);
    return 0;
}
