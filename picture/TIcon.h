#pragma once

#include "TGraphic.h"

#include <memory>
#include <vector>

namespace tamvid {

class FileBytes;

// A Windows icon held as its file's bytes. Loading checks only the 6-byte directory
// header; the images are read when the icon is first drawn.
class TIcon final : public TGraphic {
public:
    TIcon();
    TIcon(const TIcon &other);
    ~TIcon() override;

    GraphicKind kind() const override { return GraphicKind::Icon; }
    int width() const override;
    int height() const override;
    std::unique_ptr<TGraphic> clone() const override;
    void loadFromBytes(FileBytes bytes) override;
    void saveTo(ByteSink &sink, const std::string &fileName) const override;
    void drawOnto(TBitmap &target, int x, int y) const override;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tamvid
