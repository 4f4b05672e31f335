#pragma once

#include "base/ByteReader.h"

#include <memory>
#include <string>

namespace tamvid {

class ByteSink;
class FileBytes;
class TBitmap;

enum class GraphicKind { Bitmap, Jpeg, Metafile, Icon };

// The common base of the four kinds of graphic a picture can hold.
class TGraphic {
public:
    virtual ~TGraphic() = default;

    virtual GraphicKind kind() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool empty() const { return width() <= 0 || height() <= 0; }

    // A new graphic of the same kind and content, independent from then on.
    virtual std::unique_ptr<TGraphic> clone() const = 0;

    // Reads the whole file into this graphic. On failure raises the model's text and
    // leaves this graphic in an unspecified but valid state (callers load into a new
    // graphic and discard it on failure). A kind may read the file its own way (a
    // bitmap reads its rows straight into its storage) as long as the result is what
    // loadFromBytes gives for the file's bytes.
    virtual void loadFromFile(const std::string &fileName);
    virtual void loadFromBytes(FileBytes bytes) = 0;

    // Writes the graphic in its own kind's format, whole or not at all. The file name
    // only matters to a metafile, which writes a placeable Windows metafile under a
    // name ending in ".wmf".
    void saveToFile(const std::string &fileName) const;
    virtual void saveTo(ByteSink &sink, const std::string &fileName) const = 0;

    // Draws the graphic at its own width and height with its top-left corner at (x, y)
    // into the target's pixels. Callers skip empty graphics.
    virtual void drawOnto(TBitmap &target, int x, int y) const = 0;
};

} // namespace tamvid
