#include "picture/formats/TiffReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/ProbeFile.h"
#include "base/Limits.h"
#include "base/MappedFile.h"
#include "picture/formats/TiffClient.h"
#include "picture/formats/TiffSamples.h"
#include "picture/formats/TiffStripBytes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

// Memory: one allocation of the library may take at most the bytes of the largest bitmap
// allowed (TiffOptions), and TIFFRGBAImageGet writes straight into the bitmap's rows. A
// page the RGBA reader does not take (samples of 12, 32 or 64 bits, floating-point
// samples, 16-bit CMYK, 16-bit palettes) is read sample by sample (TiffSamples); a page
// neither can read is refused with the reason as the error's detail, libtiff's own
// message where libtiff could not decode it.

namespace tamvid {

TBitmap decodeTiff(ByteView bytes)
{
    std::string lastError;
    TiffOptions options(&lastError);
    TiffMemoryFile file{bytes.data(), bytes.size(), 0};
    TiffGuard tiff(openTiffInMemory(file, options));
    TiffRgbaPage page(tiff.get(), lastError);
    if (!page.taken()) {
        lastError.clear(); // what the RGBA reader said of the page
        return tiffsamples::read(tiff.get(), tiffStripBytes(tiff.get(), bytes.size()), lastError);
    }
    TIFFRGBAImage &image = page.image();
    TBitmap bitmap = makeDecodedBitmap(image.width, image.height, tiffStripBytes(tiff.get(), bytes.size()));
    auto *raster = reinterpret_cast<std::uint32_t *>(bitmap.mutableScanLine(0));
    if (!TIFFRGBAImageGet(&image, raster, image.width, image.height))
        raise(errtext::kBitmapNotValid, lastError);
    rgbaWordsToPixels(bitmap, image);
    return bitmap;
}

ProbedSize probeTiffFile(const std::string &fileName)
{
    const std::uint64_t fileBytes = fileSizeOf(fileName);
    std::string lastError;
    TiffOptions options(&lastError);
    // Reads the header and the first page's directory, no image data.
    TiffGuard tiff(TIFFOpenExt(fileName.c_str(), "rm", options.get()));
    if (!tiff.get())
        ProbeFile opened(fileName); // a file that cannot be opened says so
    ProbedSize size;
    {
        TiffRgbaPage page(tiff.get(), lastError);
        if (page.taken()) {
            size = {int(page.image().width), int(page.image().height)};
        } else {
            const std::string why = tiffsamples::unreadableReason(tiff.get());
            if (!why.empty())
                raise(errtext::kBitmapNotValid, why);
            std::uint32_t width = 0, height = 0;
            TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
            size = {int(width), int(height)};
        }
    }
    checkDecodedSize(size.width, size.height, tiffStripBytes(tiff.get(), fileBytes));
    // Beyond the free allowance only the strips pay for the pixels, and only reading them
    // tells whether they hold the picture: bytes inside a strip's declared range (or
    // inside the one strip libtiff sizes from the file's length when its count looks
    // wrong) count as strip bytes, yet padding there decodes to nothing and decoding
    // refuses the file. Such a picture is decoded, so that its size is given exactly when
    // decoding gives the picture, and decoding's error otherwise.
    if (std::uint64_t(size.width) * std::uint64_t(size.height) > limits::kFreePixels) {
        const MappedFile mapped(fileName);
        const TBitmap bitmap = decodeTiff(mapped.bytes());
        return {bitmap.width(), bitmap.height()};
    }
    return size;
}

} // namespace tamvid
