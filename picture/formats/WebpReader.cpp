#include "picture/formats/WebpReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/ProbeFile.h"
#include "base/MappedFile.h"
#include "picture/layout/PictureBytes.h"

#include <cstdio>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

// libwebp reports every failure by its return value and decodes straight into the
// bitmap's rows (blue, green, red, alpha, not premultiplied). An animation shows its
// first frame, found by libwebp's demultiplexer.

namespace tamvid {
namespace {

// The header the decoder reads first: the picture's size, or an animation's canvas.
WebPBitstreamFeatures readFeatures(const std::uint8_t *data, std::size_t size)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
        raise(errtext::kBitmapNotValid);
    return features;
}

// Decodes one picture's data (a still file, or a frame's) into width x height pixels
// of the bitmap, from the row and column given.
void decodeInto(const std::uint8_t *data, std::size_t size, TBitmap &bitmap, int left, int top, int width, int height)
{
    const std::size_t stride = bitmap.stride();
    std::uint8_t *out = bitmap.mutableScanLine(top) + std::size_t(left) * 4;
    const std::size_t room = stride * std::size_t(height - 1) + std::size_t(width) * 4;
    if (!WebPDecodeBGRAInto(data, size, out, room, int(stride)))
        raise(errtext::kBitmapNotValid);
}

// The first frame of an animation as a viewer shows it before the animation runs: at its
// place on the canvas, the rest of the canvas transparent (libwebp's own animation
// decoder leaves the background colour aside too, as the format advises). Blending the
// first frame over that transparent canvas leaves the frame's own pixels.
void decodeFirstFrame(ByteView bytes, TBitmap &canvas)
{
    const WebPData data{bytes.data(), bytes.size()};
    struct Demuxer {
        WebPDemuxer *demuxer;
        ~Demuxer() { WebPDemuxDelete(demuxer); }
    } demux{WebPDemux(&data)};
    if (!demux.demuxer || WebPDemuxGetI(demux.demuxer, WEBP_FF_CANVAS_WIDTH) != std::uint32_t(canvas.width())
        || WebPDemuxGetI(demux.demuxer, WEBP_FF_CANVAS_HEIGHT) != std::uint32_t(canvas.height()))
        raise(errtext::kBitmapNotValid);
    struct Frame {
        WebPIterator iterator{};
        ~Frame() { WebPDemuxReleaseIterator(&iterator); }
    } frame;
    if (!WebPDemuxGetFrame(demux.demuxer, 1, &frame.iterator))
        raise(errtext::kBitmapNotValid);
    const WebPIterator &it = frame.iterator;
    // The frame inside the canvas, and its data of the frame's own size.
    WebPBitstreamFeatures features;
    if (it.width <= 0 || it.height <= 0 || it.x_offset < 0 || it.y_offset < 0
        || it.x_offset > canvas.width() - it.width || it.y_offset > canvas.height() - it.height
        || WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features) != VP8_STATUS_OK
        || features.width != it.width || features.height != it.height)
        raise(errtext::kBitmapNotValid);
    decodeInto(it.fragment.bytes, it.fragment.size, canvas, it.x_offset, it.y_offset, it.width, it.height);
}

} // namespace

TBitmap decodeWebp(ByteView bytes)
{
    const WebPBitstreamFeatures features = readFeatures(bytes.data(), bytes.size());
    TBitmap bitmap = makeDecodedBitmap(features.width, features.height, picturebytes::webp(bytes));
    if (features.has_animation)
        decodeFirstFrame(bytes, bitmap);
    else
        decodeInto(bytes.data(), bytes.size(), bitmap, 0, 0, bitmap.width(), bitmap.height());
    compositeOnWhite(bitmap, /*premultiplied=*/false);
    return bitmap;
}

ProbedSize probeWebpFile(const std::string &fileName)
{
    // The size is in the first chunk's header: the first 4 KiB hold it.
    const ProbeFile file(fileName);
    std::vector<std::uint8_t> head(4096);
    const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get()) != 0)
        raise(errtext::kStreamRead);
    const WebPBitstreamFeatures features = readFeatures(head.data(), got);
    checkDecodedSize(features.width, features.height, picturebytes::webp(MappedFile(fileName).bytes()));
    return {features.width, features.height};
}

} // namespace tamvid
