#include "picture/model/TGraphic.h"

#include "base/AtomicFileWriter.h"
#include "picture/model/PictureBytes.h"

namespace tamvid {

void TGraphic::loadFromFile(const std::string &fileName)
{
    // A pipe or device is read no further than a picture of this kind can need.
    ExtensionKind extensionKind = ExtensionKind::Bitmap;
    switch (kind()) {
    case GraphicKind::Bitmap: extensionKind = ExtensionKind::Bitmap; break;
    case GraphicKind::Jpeg: extensionKind = ExtensionKind::Jpeg; break;
    case GraphicKind::Metafile: extensionKind = ExtensionKind::Metafile; break;
    case GraphicKind::Icon: extensionKind = ExtensionKind::Icon; break;
    }
    loadFromBytes(readPictureFile(fileName, extensionKind));
}

void TGraphic::saveToFile(const std::string &fileName) const
{
    AtomicFileWriter writer(fileName);
    saveTo(writer, fileName);
    writer.commit();
}

} // namespace tamvid
