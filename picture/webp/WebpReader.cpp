#include "picture/webp/WebpReader.h"

#include "base/Errors.h"

#include <cstdio>
#include <vector>

#include <webp/decode.h>

// libwebp reports every failure by its return value and decodes straight into the
// bitmap's rows (blue, green, red, alpha, not premultiplied).

namespace tamvid {
namespace {

// The header the decoder reads first; an animation is not read (its first frame
// would need the demultiplexer), nor is anything libwebp refuses.
WebPBitstreamFeatures readFeatures(const std::uint8_t *data, std::size_t size)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.has_animation)
        raise(errtext::kBitmapNotValid);
    return features;
}

} // namespace

TBitmap decodeWebp(ByteView bytes)
{
    const WebPBitstreamFeatures features = readFeatures(bytes.data(), bytes.size());
    TBitmap bitmap = raster::makeBitmap(features.width, features.height, bytes.size());
    const std::size_t stride = bitmap.stride();
    std::uint8_t *out = bitmap.mutableScanLine(0);
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), out, stride * std::size_t(bitmap.height()), int(stride)))
        raise(errtext::kBitmapNotValid);
    raster::compositeOnWhite(bitmap, /*premultiplied=*/false);
    return bitmap;
}

ProbedSize probeWebpFile(const std::string &fileName)
{
    // The size is in the first chunk's header: the first 4 KiB hold it.
    const raster::ProbeFile file(fileName);
    const std::uint64_t fileBytes = file.size();
    std::vector<std::uint8_t> head(4096);
    const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get()) != 0)
        raise(errtext::kStreamRead);
    const WebPBitstreamFeatures features = readFeatures(head.data(), got);
    raster::checkSize(features.width, features.height, fileBytes);
    return {features.width, features.height};
}

} // namespace tamvid
