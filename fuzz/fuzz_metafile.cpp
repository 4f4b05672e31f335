// The metafile on hostile files: recognition, the enhanced metafile reader and the
// placeable Windows metafile converter (loading), the size in pixels, saving in both
// forms, and playback into a bitmap.
#include "FuzzSupport.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/metafile/TMetafile.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>

using namespace tamvid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TMetafile metafile;
    try {
        metafile.loadFromBytes(fuzz::fileBytes(data, size));
    } catch (const PictureError &) {
        return 0;
    }
    const int w = metafile.width(), h = metafile.height();

    // Saving as loaded and as a placeable Windows metafile; what was written loads again.
    // An enhanced metafile is written as long as its header says it is; when that is 100
    // bytes or fewer, the written file is too short to be recognized, as the loader's
    // rule demands, and is not tried.
    for (const char *name : {"fuzz.emf", "fuzz.wmf"}) {
        MemorySink sink;
        try {
            metafile.saveTo(sink, name);
        } catch (const PictureError &) {
            continue;
        }
        if (sink.bytes.size() <= 100 && sink.bytes.size() >= 4 && sink.bytes[0] == 1 && sink.bytes[1] == 0
            && sink.bytes[2] == 0 && sink.bytes[3] == 0)
            continue;
        TMetafile again;
        try {
            again.loadFromBytes(fuzz::fileBytes(sink.bytes.data(), sink.bytes.size()));
        } catch (const PictureError &e) {
            std::fprintf(stderr, "saved as %s (%zu bytes, %d x %d): %s\n", name, sink.bytes.size(), w, h, e.what());
            fuzz::fail("a saved metafile does not load again");
        }
    }

    if (metafile.empty())
        return 0;
    // Played at its own size, clipped to a small target, once at the origin and once
    // shifted so that the far corner of a large frame lands in view.
    TBitmap target = TBitmap::create(PixelFormat::Device, std::clamp(w, 1, 160), std::clamp(h, 1, 120));
    try {
        target.draw(0, 0, metafile);
        target.draw(target.width() - w, target.height() - h, metafile);
    } catch (const PictureError &) {
    }
    return 0;
}
