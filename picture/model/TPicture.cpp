/*
 * Turns a file name's extension into the kind of graphic to build, fills that graphic and hands it
 * to the picture. Each change of the held graphic goes through setGraphic, which stores the new
 * one and then runs the change callback. The loads fill the new graphic completely before storing
 * it, so an exception on the way leaves the old graphic in place and runs no callback. Raster
 * extensions have no graphic kind of their own and end up as a TBitmap.
 */
#include "picture/model/TPicture.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/PictureBytes.h"
#include "picture/raster/RasterFormats.h"
#include "picture/model/TBitmap.h"
#include "picture/model/TIcon.h"
#include "picture/model/TJPEGImage.h"
#include "picture/metafile/TMetafile.h"

#include <optional>


namespace tamvid {

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

std::string pictureExtension(const std::string &fileName)
{
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "/a.b/photo" gives an empty string, "/a.b/x.tar.PNG" gives "PNG".
    std::size_t slash = fileName.rfind('/');
    std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

ExtensionKind kindForExtension(const std::string &extension)
{
    std::string lower = extension;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower == "bmp")
        return ExtensionKind::Bitmap;
    if (lower == "ico" || lower == "cur")
        return ExtensionKind::Icon;
    if (lower == "emf" || lower == "wmf")
        return ExtensionKind::Metafile;
    if (lower == "jpeg" || lower == "jpg")
        return ExtensionKind::Jpeg;
    if (rasterFormatForExtension(lower))
        return ExtensionKind::Raster;
    return ExtensionKind::Unknown;
}

IconFile iconFileForExtension(const std::string &extension)
{
    // Setting bit 0x20 turns an ASCII capital into its small letter ('C', 0x43, becomes 0x63), so
    // "CUR" and "Cur" match too. The size test has to come first, as it guarantees the three
    // indexes exist.
    return extension.size() == 3 && (extension[0] | 0x20) == 'c' && (extension[1] | 0x20) == 'u'
            && (extension[2] | 0x20) == 'r'
        ? IconFile::IconOrCursor
        : IconFile::Icon;
}

std::unique_ptr<TGraphic> makeGraphic(GraphicKind kind)
{
    switch (kind) {
    case GraphicKind::Bitmap: return std::make_unique<TBitmap>();
    case GraphicKind::Jpeg: return std::make_unique<TJPEGImage>();
    case GraphicKind::Metafile: return std::make_unique<TMetafile>();
    case GraphicKind::Icon: return std::make_unique<TIcon>();
    }
    // Reached only with a value outside the four enumerators.
    return nullptr;
}

namespace {

// The graphic kind an extension selects; nullopt for the formats decoded into a bitmap.
// Raises "Unknown picture file extension" for any other.
std::optional<GraphicKind> graphicKindForExtension(const std::string &extension)
{
    switch (kindForExtension(extension)) {
    case ExtensionKind::Bitmap: return GraphicKind::Bitmap;
    case ExtensionKind::Icon: return GraphicKind::Icon;
    case ExtensionKind::Metafile: return GraphicKind::Metafile;
    case ExtensionKind::Jpeg: return GraphicKind::Jpeg;
    case ExtensionKind::Raster: return std::nullopt;
    case ExtensionKind::Unknown: break;
    }
    raiseUnknownExtension(extension);
}

// The graphic an extension's kind is loaded into.
std::unique_ptr<TGraphic> makeGraphicFor(GraphicKind kind, const std::string &extension)
{
    // "ico" and "cur" both select the Icon kind, so the kind alone no longer tells them apart; the
    // extension is passed on for TIcon to know which of the two it reads.
    if (kind == GraphicKind::Icon)
        return std::make_unique<TIcon>(iconFileForExtension(extension));
    return makeGraphic(kind);
}

} // namespace

void TPicture::loadFromFile(const std::string &fileName)
{
    const std::string extension = pictureExtension(fileName);
    const std::optional<GraphicKind> kind = graphicKindForExtension(extension);
    if (!kind) {
        // loadFromBytes works out the extension again from the same name, finds no graphic kind
        // either, and so takes its decodeRaster branch.
        loadFromBytes(fileName, readPictureFile(fileName, ExtensionKind::Raster, rasterFormatForExtension(extension)));
        return;
    }
    std::unique_ptr<TGraphic> graphic = makeGraphicFor(*kind, extension);
    graphic->loadFromFile(fileName);
    setGraphic(std::move(graphic));
}

void TPicture::loadFromBytes(const std::string &fileName, FileBytes bytes)
{
    const std::string extension = pictureExtension(fileName);
    const std::optional<GraphicKind> kind = graphicKindForExtension(extension);
    if (!kind) {
        setGraphic(std::make_unique<TBitmap>(decodeRaster(*rasterFormatForExtension(extension), bytes.view())));
        return;
    }
    std::unique_ptr<TGraphic> graphic = makeGraphicFor(*kind, extension);
    graphic->loadFromBytes(std::move(bytes));
    setGraphic(std::move(graphic));
}

void TPicture::assign(const TPicture &source)
{
    // Returns before anything is cloned, so assigning a picture to itself does not run the change
    // callback.
    if (&source == this)
        return;
    if (!source.m_graphic) {
        clear();
        return;
    }
    assign(*source.m_graphic);
}

void TPicture::assign(const TGraphic &source)
{
    // The clone is finished before setGraphic releases the old graphic, so source may be the very
    // graphic this picture holds.
    setGraphic(source.clone());
}

void TPicture::setGraphic(std::unique_ptr<TGraphic> graphic)
{
    // The old graphic is destroyed here, before the callback runs: pointers from graphic() and
    // references from bitmap() taken earlier are dangling from now on.
    m_graphic = std::move(graphic);
    changed();
}

void TPicture::clear()
{
    setGraphic(nullptr);
}

TBitmap &TPicture::bitmap()
{
    if (m_graphic && m_graphic->kind() == GraphicKind::Bitmap)
        return static_cast<TBitmap &>(*m_graphic);
    // This runs the change callback before the reference is taken, so the callback must leave the
    // new bitmap in place for the cast below to hold.
    setGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap &>(*m_graphic);
}

void TPicture::saveToFile(const std::string &fileName) const
{
    if (m_graphic)
        m_graphic->saveToFile(fileName);
}

void TPicture::changed()
{
    // Calling an empty std::function throws, and a picture without a listener is normal.
    if (m_onChange)
        m_onChange();
}

} // namespace tamvid
