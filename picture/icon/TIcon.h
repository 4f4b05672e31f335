#pragma once

#include "base/ByteReader.h"
#include "picture/icon/IconCodec.h"
#include "picture/model/TGraphic.h"

#include <memory>

namespace tamvid {

class ByteSink;
class FileBytes;

// A Windows icon held as its file's bytes. Loading checks only the 6-byte directory
// header; the images are read when the icon is first drawn. Made for
// IconFile::IconOrCursor, it also reads a Windows cursor as an icon.
class TIcon final : public TGraphic {
public:
    explicit TIcon(IconFile file = IconFile::Icon);
    // A copy shares the bytes (never changed) and whatever image has been decoded.
    TIcon(const TIcon &other);
    ~TIcon() override;

    GraphicKind kind() const override { return GraphicKind::Icon; }
    // The icon's own size: that of its first directory entry (a stored 0 meaning 256),
    // or 0 x 0 when the file holds no complete first entry; such an icon draws nothing.
    int width() const override;
    int height() const override;
    std::unique_ptr<TGraphic> clone() const override;
    // Raises "Stream read error" when the file ends inside the 6-byte directory header
    // and "Icon image is not valid" when its type is above 1 (2 for a cursor, where
    // cursors are read).
    void loadFromBytes(FileBytes bytes);
    // The file's bytes exactly as loaded.
    void saveTo(ByteSink &sink, const std::string &fileName) const;
    // Draws the image of the icon's size with the highest bit depth, through its mask or
    // alpha. Raises "Icon image is not valid" when that image cannot be read (at every
    // drawing: nothing is kept of a failed one).
    void drawOnto(TBitmap &target, int x, int y) const override;

    ByteView data() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    IconFile m_file;
};

} // namespace tamvid
