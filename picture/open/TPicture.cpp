/*
 * Loads, holds and saves one graphic of varying kind. A load goes from extension to kind, from
 * kind to codec, and only a finished graphic reaches setGraphic, the single place where the held
 * pointer changes and the change callback is fired. An exception in a codec therefore leaves the
 * old graphic in place and notifies nobody. Saving goes the other way, from the graphic's own kind
 * to its writer, whatever extension the file name has.
 */
#include "picture/open/TPicture.h"

#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/icon/TIcon.h"
#include "picture/jpeg/TJPEGImage.h"
#include "picture/metafile/TMetafile.h"
#include "picture/layout/StreamBounds.h"
#include "picture/model/TBitmap.h"
#include "picture/modules/Modules.h"
#include "picture/open/PictureFormats.h"


namespace tamvid {

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

std::unique_ptr<TGraphic> makeGraphic(GraphicKind kind)
{
    switch (kind) {
    case GraphicKind::Bitmap: return std::make_unique<TBitmap>();
    case GraphicKind::Jpeg: return std::make_unique<TJPEGImage>();
    case GraphicKind::Metafile: return std::make_unique<TMetafile>();
    case GraphicKind::Icon: return std::make_unique<TIcon>();
    }
    return nullptr;
}

void saveGraphic(const TGraphic &graphic, ByteSink &sink, const std::string &fileName)
{
    // The casts are unchecked, so kind() must agree with the object's real class; a new graphic
    // class needs its own case here and in makeGraphic.
    switch (graphic.kind()) {
    case GraphicKind::Bitmap: writeBmp(static_cast<const TBitmap &>(graphic), sink); return;
    case GraphicKind::Jpeg: static_cast<const TJPEGImage &>(graphic).saveTo(sink, fileName); return;
    case GraphicKind::Metafile: static_cast<const TMetafile &>(graphic).saveTo(sink, fileName); return;
    case GraphicKind::Icon: static_cast<const TIcon &>(graphic).saveTo(sink, fileName); return;
    }
}

void saveGraphicToFile(const TGraphic &graphic, const std::string &fileName)
{
    AtomicFileWriter writer(fileName);
    saveGraphic(graphic, writer, fileName);
    // Reached only when saveGraphic returns normally, so an exception while writing skips the
    // commit.
    writer.commit();
}

namespace {

// The kind an extension selects; raises "Unknown picture file extension" for any other.
ExtensionKind knownKindForExtension(const std::string &extension)
{
    const ExtensionKind kind = kindForExtension(extension);
    if (kind == ExtensionKind::Unknown)
        raiseUnknownExtension(extension);
    return kind;
}

// The graphic of a file's bytes, read by the codec of the extension's kind. On failure
// raises the codec's text.
std::unique_ptr<TGraphic> readGraphic(ExtensionKind kind, const std::string &extension, FileBytes bytes)
{
    // Bitmap and raster kinds decode from a view while the bytes are still alive here; the other
    // kinds are handed the bytes by move.
    switch (kind) {
    case ExtensionKind::Bitmap: return std::make_unique<TBitmap>(readBmp(bytes.view()));
    case ExtensionKind::Jpeg: {
        auto jpeg = std::make_unique<TJPEGImage>();
        jpeg->loadFromBytes(std::move(bytes));
        return jpeg;
    }
    case ExtensionKind::Metafile: {
        auto metafile = std::make_unique<TMetafile>();
        metafile->loadFromBytes(std::move(bytes));
        return metafile;
    }
    case ExtensionKind::Icon: {
        auto icon = std::make_unique<TIcon>(iconFileForExtension(extension));
        icon->loadFromBytes(std::move(bytes));
        return icon;
    }
    case ExtensionKind::Raster:
        // The format is dereferenced unchecked, so kind and extension must come from the same file
        // name, as both callers ensure.
        return std::make_unique<TBitmap>(decodeRaster(*rasterFormatForExtension(extension), bytes.view()));
    case ExtensionKind::Unknown: break;
    }
    raiseUnknownExtension(extension);
}

} // namespace

void TPicture::loadFromFile(const std::string &fileName)
{
    const std::string extension = pictureExtension(fileName);
    // Settled before any reading, so an unknown extension is reported without touching the file.
    const ExtensionKind kind = knownKindForExtension(extension);
    // A bitmap file's rows go straight from the file into the storage; the result is
    // what reading the file's bytes gives.
    if (kind == ExtensionKind::Bitmap) {
        setGraphic(std::make_unique<TBitmap>(loadBmpFile(fileName, BmpLoad::AsStored)));
        return;
    }
    setGraphic(readGraphic(kind, extension, readPictureFile(fileName, kind, rasterFormatForExtension(extension))));
}

void TPicture::loadFromBytes(const std::string &fileName, FileBytes bytes)
{
    const std::string extension = pictureExtension(fileName);
    setGraphic(readGraphic(knownKindForExtension(extension), extension, std::move(bytes)));
}

void TPicture::assign(const TPicture &source)
{
    // Assigning a picture to itself changes nothing and does not call the change callback.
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
    // The clone is complete before setGraphic frees the old graphic, so source may even be the
    // graphic this picture holds.
    setGraphic(source.clone());
}

void TPicture::setGraphic(std::unique_ptr<TGraphic> graphic)
{
    // Destroys the previous graphic, so pointers from graphic() and references from bitmap() end
    // here. The callback comes after the move and sees the new graphic; it is called even when
    // null replaces null.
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
    // Asking for the bitmap of a picture that holds an icon, or nothing, is thus a change in
    // itself and notifies.
    setGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap &>(*m_graphic);
}

void TPicture::saveToFile(const std::string &fileName) const
{
    if (m_graphic)
        saveGraphicToFile(*m_graphic, fileName);
}

void TPicture::changed()
{
    // Calling an empty std::function would throw, and a picture may have no listener.
    if (m_onChange)
        m_onChange();
}

} // namespace tamvid
