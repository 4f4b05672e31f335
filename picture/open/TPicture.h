#pragma once

#include "picture/model/TGraphic.h"

#include <functional>
#include <memory>
#include <string>

namespace tamvid {

class ByteSink;
class FileBytes;
class TBitmap;

// Holds at most one graphic and owns it. Each image pane of the window owns one picture
// for its whole life; actions replace what a picture holds, never the picture.
class TPicture {
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture &) = delete;
    TPicture &operator=(const TPicture &) = delete;

    TGraphic *graphic() const { return m_graphic.get(); }
    bool hasGraphic() const { return m_graphic != nullptr; }

    // Load by extension (kindForExtension of pictureExtension, PictureFormats.h): bmp,
    // ico, cur, emf, wmf, jpeg, jpg, in any case; png, tif, tiff, webp, gif, heic and
    // avif pictures are decoded into a bitmap (decodeRaster). On failure the picture
    // keeps its previous graphic.
    void loadFromFile(const std::string &fileName);
    // The same over the file's bytes already read (a pipe's): the name gives only the
    // extension.
    void loadFromBytes(const std::string &fileName, FileBytes bytes);

    // The destination holds a new graphic of the source's kind and content (or none).
    void assign(const TPicture &source);
    void assign(const TGraphic &source);
    void setGraphic(std::unique_ptr<TGraphic> graphic);
    void clear();

    // The bitmap view: the held bitmap, or a new empty bitmap that replaces whatever
    // else the picture held.
    TBitmap &bitmap();

    // Writes the graphic in its own format (saveGraphicToFile); a picture without a
    // graphic writes nothing and creates no file.
    void saveToFile(const std::string &fileName) const;

    // Called after every change of the held graphic and whenever a caller reports a
    // change of the bitmap's pixels through changed(): the pane repaints.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }
    void changed();

private:
    std::unique_ptr<TGraphic> m_graphic;
    std::function<void()> m_onChange;
};

std::unique_ptr<TGraphic> makeGraphic(GraphicKind kind);

// Writes a graphic in its own kind's format, whole or not at all: a bitmap as a bitmap
// file (writeBmp), a JPEG image or an icon as the bytes it was loaded from, a metafile
// as TMetafile::saveTo writes it (a placeable Windows metafile under a name ending in
// ".wmf"). The file name only matters to a metafile.
void saveGraphic(const TGraphic &graphic, ByteSink &sink, const std::string &fileName);
// The same into the file, through the safe file replacement (AtomicFileWriter).
void saveGraphicToFile(const TGraphic &graphic, const std::string &fileName);

} // namespace tamvid
