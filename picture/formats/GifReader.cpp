#include "picture/formats/GifReader.h"

#include "base/Errors.h"
#include "picture/model/DecodedBitmap.h"
#include "picture/formats/LibraryInput.h"
#include "picture/formats/ProbeFile.h"
#include "base/MappedFile.h"
#include "picture/layout/PictureBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>

// giflib reports every failure by its return value. The picture is the logical screen
// (grown to hold the first frame where the frame reaches beyond it), white, with the
// first frame drawn at its place; its transparent colour stays white. A file without
// any colour table (neither the screen's nor the frame's) is shown, as GIF readers have
// shown it since the first ones, with a grey ramp of as many entries as the frame's
// code size gives: index i of 2^n is grey i * 255 / (2^n - 1).

namespace tamvid {
namespace {

struct Source : LibraryInput {
    int lastByte = -1; // the last byte giflib read: after a frame's descriptor, its code size
};

int readInput(GifFileType *gif, GifByteType *out, int count)
{
    auto *source = static_cast<Source *>(gif->UserData);
    if (count <= 0)
        return 0;
    const std::size_t n = source->read(out, std::size_t(count));
    if (n > 0)
        source->lastByte = out[n - 1];
    return int(n);
}

class GifGuard {
public:
    explicit GifGuard(GifFileType *gif) : m_gif(gif) {}
    ~GifGuard()
    {
        if (m_gif) {
            int error = 0;
            DGifCloseFile(m_gif, &error);
        }
    }
    GifGuard(const GifGuard &) = delete;
    GifGuard &operator=(const GifGuard &) = delete;

private:
    GifFileType *m_gif;
};

struct FirstFrame {
    std::int64_t canvasWidth = 0;
    std::int64_t canvasHeight = 0;
    int transparent = NO_TRANSPARENT_COLOR;
    int codeSize = 0; // the frame's LZW minimum code size (bits of an index)
};

// Reads up to the first frame's descriptor (the extensions before it give its
// transparent colour). Raises "Bitmap image is not valid" for a file without a frame.
FirstFrame readToFirstFrame(GifFileType *gif, const Source &source)
{
    if (!gif)
        raise(errtext::kBitmapNotValid);
    FirstFrame frame;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            raise(errtext::kBitmapNotValid);
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                raise(errtext::kBitmapNotValid);
            // giflib reads the code size last, and refuses one above 8.
            frame.codeSize = source.lastByte;
            const GifImageDesc &image = gif->Image;
            if (image.Left < 0 || image.Top < 0 || image.Width < 0 || image.Height < 0)
                raise(errtext::kBitmapNotValid);
            frame.canvasWidth = std::max<std::int64_t>(gif->SWidth, std::int64_t(image.Left) + image.Width);
            frame.canvasHeight = std::max<std::int64_t>(gif->SHeight, std::int64_t(image.Top) + image.Height);
            return frame;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) != GIF_OK)
                raise(errtext::kBitmapNotValid);
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
                    frame.transparent = control.TransparentColor;
            }
            while (extension) {
                if (DGifGetExtensionNext(gif, &extension) != GIF_OK)
                    raise(errtext::kBitmapNotValid);
            }
            continue;
        }
        // The end of the file, or a record type giflib does not know.
        raise(errtext::kBitmapNotValid);
    }
}

} // namespace

TBitmap decodeGif(ByteView bytes)
{
    Source source;
    source.data = bytes.data();
    source.size = bytes.size();
    int error = 0;
    GifFileType *gif = DGifOpen(&source, readInput, &error);
    GifGuard guard(gif);
    const FirstFrame frame = readToFirstFrame(gif, source);
    const GifImageDesc &image = gif->Image;
    const ColorMapObject *map = image.ColorMap ? image.ColorMap : gif->SColorMap;
    if (map && !map->Colors)
        raise(errtext::kBitmapNotValid);

    TBitmap bitmap = makeDecodedBitmap(frame.canvasWidth, frame.canvasHeight, picturebytes::gif(bytes));
    for (int y = 0; y < bitmap.height(); ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(bitmap.mutableScanLine(y));
        std::fill(row, row + bitmap.width(), 0x00FFFFFFu);
    }
    std::uint32_t colours[256];
    const int rampEntries = 1 << std::clamp(frame.codeSize, 1, 8);
    for (int i = 0; i < 256; ++i) {
        // An index beyond the map's colours is black, as browsers draw it.
        GifColorType c{0, 0, 0};
        if (map && i < map->ColorCount)
            c = map->Colors[i];
        else if (!map && i < rampEntries)
            c.Red = c.Green = c.Blue = GifByteType(i * 255 / (rampEntries - 1));
        colours[i] = std::uint32_t(c.Blue) | std::uint32_t(c.Green) << 8 | std::uint32_t(c.Red) << 16;
    }
    if (frame.transparent >= 0 && frame.transparent < 256)
        colours[frame.transparent] = 0x00FFFFFFu;

    std::vector<GifPixelType> line(std::size_t(std::max(image.Width, 1)));
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    const int passes = image.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes && image.Width > 0; ++pass) {
        const int start = image.Interlace ? kStart[pass] : 0;
        const int step = image.Interlace ? kStep[pass] : 1;
        for (int row = start; row < image.Height; row += step) {
            if (DGifGetLine(gif, line.data(), image.Width) != GIF_OK)
                raise(errtext::kBitmapNotValid);
            auto *out = reinterpret_cast<std::uint32_t *>(bitmap.mutableScanLine(image.Top + row)) + image.Left;
            for (int x = 0; x < image.Width; ++x)
                out[x] = colours[line[std::size_t(x)]];
        }
    }
    return bitmap;
}

ProbedSize probeGifFile(const std::string &fileName)
{
    const ProbeFile file(fileName);
    Source source;
    source.file = file.get();
    int error = 0;
    GifFileType *gif = DGifOpen(&source, readInput, &error);
    GifGuard guard(gif);
    const FirstFrame frame = readToFirstFrame(gif, source);
    const ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (map && !map->Colors)
        raise(errtext::kBitmapNotValid);
    checkDecodedSize(frame.canvasWidth, frame.canvasHeight, picturebytes::gif(MappedFile(fileName).bytes()));
    return {int(frame.canvasWidth), int(frame.canvasHeight)};
}

} // namespace tamvid
