/*
 * Keeps an icon's bytes, directory and decoded image in one block that copies point to. Loading
 * fills in the first two, which the size, saving and drawing methods read. The first successful
 * drawing adds the image.
 */
#include "picture/icon/TIcon.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/icon/IconCodec.h"

#include <optional>

namespace tamvid {

struct TIcon::Shared {
    FileBytes bytes;
    IconDirectory directory;
    // Decoded at the first drawing; the bytes never change, so copies share it.
    std::optional<IconImage> image;
};

TIcon::TIcon(IconFile file) : m_shared(std::make_shared<Shared>()), m_file(file) {}
TIcon::TIcon(const TIcon &other) = default;
TIcon::~TIcon() = default;

int TIcon::width() const { return m_shared->directory.width; }
int TIcon::height() const { return m_shared->directory.height; }

std::unique_ptr<TGraphic> TIcon::clone() const
{
    return std::make_unique<TIcon>(*this);
}

void TIcon::loadFromBytes(FileBytes bytes)
{
    // Built aside and swapped in last: a header that raises leaves the old icon in place, and
    // earlier copies keep their block.
    auto shared = std::make_shared<Shared>();
    shared->directory = readIconDirectory(bytes.view(), m_file);
    shared->bytes = std::move(bytes);
    m_shared = std::move(shared);
}

void TIcon::saveTo(ByteSink &sink, const std::string &) const
{
    sink.write(m_shared->bytes.view().data(), m_shared->bytes.size());
}

ByteView TIcon::data() const
{
    return m_shared->bytes.view();
}

void TIcon::drawOnto(TBitmap &target, int x, int y) const
{
    if (empty())
        return;
    // Constness stops at the pointer, so this const method can still store the decoded image.
    Shared &shared = *m_shared;
    if (!shared.image)
        shared.image = readIconImage(shared.bytes.view(), width(), height());
    drawIconImage(*shared.image, target, x, y, width(), height());
}

} // namespace tamvid
