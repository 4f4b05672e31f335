#pragma once

#include "picture/model/TGraphic.h"

#include <functional>
#include <memory>
#include <string>

namespace tamvid {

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

    // Load by extension: the text after the last "." of the name after the last "/"
    // selects the kind (bmp, ico, cur, emf, wmf, jpeg, jpg, in any case); png, tif, tiff,
    // webp, gif, heic and avif pictures are decoded into a bitmap (decodeRaster). On
    // failure the picture keeps its previous graphic.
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

    // Writes the graphic in its own format; a picture without a graphic writes nothing
    // and creates no file.
    void saveToFile(const std::string &fileName) const;

    // Called after every change of the held graphic and whenever a caller reports a
    // change of the bitmap's pixels through changed(): the pane repaints.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }
    void changed();

private:
    std::unique_ptr<TGraphic> m_graphic;
    std::function<void()> m_onChange;
};

// Raster: a format decoded into a bitmap through its library (rasterFormatForExtension).
enum class ExtensionKind { Unknown, Bitmap, Icon, Metafile, Jpeg, Raster };

// The extension of a file name as written (without the dot, case kept), and the kind
// it selects.
std::string pictureExtension(const std::string &fileName);
ExtensionKind kindForExtension(const std::string &extension);

std::unique_ptr<TGraphic> makeGraphic(GraphicKind kind);

// What an icon loaded by its extension reads: a file named .cur (any case) is a Windows
// cursor, read as an icon; one named .ico is an icon only.
enum class IconFile; // IconCodec.h
IconFile iconFileForExtension(const std::string &extension);

} // namespace tamvid
