#pragma once

#include "picture/model/TGraphic.h"

#include <memory>

namespace tamvid {

class ByteSink;
class FileBytes;

// A vector picture held as an enhanced metafile: its records, its picture frame in
// units of 0.01 mm and, when it came from a placeable Windows metafile, that file's
// inch value and bytes.
class TMetafile final : public TGraphic {
public:
    TMetafile();
    TMetafile(const TMetafile &other);
    ~TMetafile() override;

    GraphicKind kind() const override { return GraphicKind::Metafile; }
    int width() const override;
    int height() const override;
    std::unique_ptr<TGraphic> clone() const override;
    // The content decides: an enhanced metafile, or a placeable Windows metafile
    // (converted to the enhanced model). Raises "Metafile is not valid" or
    // "Stream read error".
    void loadFromBytes(FileBytes bytes);
    void saveTo(ByteSink &sink, const std::string &fileName) const;
    // Plays the metafile so that its picture frame fills (x, y)-(x+w-1, y+h-1).
    void drawOnto(TBitmap &target, int x, int y) const override;

private:
    struct Model;
    std::shared_ptr<const Model> m_model;
};

} // namespace tamvid
