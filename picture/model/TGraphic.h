#pragma once

#include "base/ByteReader.h"

#include <memory>
#include <string>

namespace tamvid {

class TBitmap;

enum class GraphicKind { Bitmap, Jpeg, Metafile, Icon };

// The common base of the four kinds of graphic a picture can hold: what each is, its size,
// and how it draws. Reading and writing files is the codecs' (bmp/, jpeg/, icon/,
// metafile/); TPicture (open/) picks the codec by kind or by extension.
class TGraphic {
public:
    virtual ~TGraphic() = default;

    virtual GraphicKind kind() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool empty() const { return width() <= 0 || height() <= 0; }

    // A new graphic of the same kind and content, independent from then on.
    virtual std::unique_ptr<TGraphic> clone() const = 0;

    // Draws the graphic at its own width and height with its top-left corner at (x, y)
    // into the target's pixels. Callers skip empty graphics.
    virtual void drawOnto(TBitmap &target, int x, int y) const = 0;
};

} // namespace tamvid
