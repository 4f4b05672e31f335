#pragma once

#include "base/Limits.h"
#include "picture/metafile/EmfDocument.h"

#include <QRect>

class QImage;
class QPainter;

namespace tamvid::metafile {

// How much work one playback may do. A file that asks for more stops drawing there,
// without an error: what was drawn so far stays, as when the system's player gives up
// on a record.
struct PlaybackBudget {
    // Records interpreted.
    std::uint64_t records = limits::kMaxMetafileRecords;
    // Path points, characters and other per-element work.
    std::uint64_t elements = limits::kMaxMetafileElements;
    // Pixels touched by fills, strokes, text and blits, counted by bounding box.
    std::uint64_t pixels = limits::kMaxMetafilePlaybackPixels;
};

// Plays an enhanced metafile through a painter whose device is pixel-addressed (an
// image, or a recording device): the picture frame is mapped onto dest, left and top
// edges included and right and bottom edges excluded, so that a frame of w x h pixels
// fills (x, y)-(x+w-1, y+h-1). When image is given (the painter's own device), raster
// operations that combine source, pattern and destination work on its pixels;
// otherwise they are drawn as plain copies.
// Returns false when the budget ran out.
bool playEmf(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest,
             const PlaybackBudget &budget = PlaybackBudget());

// Makes sure a QGuiApplication exists, which Qt needs for any text drawing. A program
// without one (the command-line tool, tests) gets one on the offscreen platform, kept
// for the rest of the process. Returns false when another kind of application object
// exists, in which case text is not drawn.
bool ensureTextRendering();

} // namespace tamvid::metafile
