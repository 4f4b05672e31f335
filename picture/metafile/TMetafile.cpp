#include "picture/metafile/TMetafile.h"

#include "picture/model/Display.h"
#include "picture/modules/Modules.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/WmfConverter.h"

#include <algorithm>
#include <cctype>

namespace tamvid {

struct TMetafile::Model {
    metafile::EmfDocument emf;
    // Set when the metafile came from a placeable Windows metafile: its header and the
    // file's own bytes, which saving writes back unchanged.
    std::optional<metafile::PlaceableHeader> placeable;
    std::vector<std::uint8_t> placeableBytes;
};

TMetafile::TMetafile() : m_model(std::make_shared<Model>()) {}
TMetafile::TMetafile(const TMetafile &other) = default;
TMetafile::~TMetafile() = default;

namespace {

// Width or height in pixels: a placeable metafile with an inch value goes by it, every
// other one by its frame and reference device.
int sizeInPixels(const metafile::EmfDocument &emf,
                 const std::optional<metafile::PlaceableHeader> &placeable, bool horizontal)
{
    using metafile::mulDiv;
    if (emf.records().empty())
        return 0;
    const int dpi = display().logicalDpiY;
    if (placeable && placeable->inch != 0) {
        std::int32_t units = horizontal ? std::int32_t(placeable->right) - placeable->left
                                        : std::int32_t(placeable->bottom) - placeable->top;
        std::int32_t frame = mulDiv(units, metafile::kHundredthMmPerInch, placeable->inch);
        return mulDiv(frame, dpi, metafile::kHundredthMmPerInch);
    }
    const metafile::EmfHeader &h = emf.header();
    // A corrupt frame may span more than 32 bits; it wraps as the system's arithmetic
    // does, which gives some other size, never a fault.
    std::int64_t span = horizontal ? std::int64_t(h.frame.right) - h.frame.left
                                   : std::int64_t(h.frame.bottom) - h.frame.top;
    std::int32_t frame = std::int32_t(std::uint32_t(std::uint64_t(span)));
    std::int32_t pixels = horizontal ? h.devicePixels.cx : h.devicePixels.cy;
    std::int64_t mm = horizontal ? h.deviceMillimetres.cx : h.deviceMillimetres.cy;
    return mulDiv(frame, pixels, mm * 100);
}

bool endsWithWmf(const std::string &fileName)
{
    if (fileName.size() < 4)
        return false;
    std::string tail = fileName.substr(fileName.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".wmf";
}

} // namespace

int TMetafile::width() const
{
    return sizeInPixels(m_model->emf, m_model->placeable, true);
}

int TMetafile::height() const
{
    return sizeInPixels(m_model->emf, m_model->placeable, false);
}

std::unique_ptr<TGraphic> TMetafile::clone() const
{
    return std::make_unique<TMetafile>(*this);
}

void TMetafile::loadFromBytes(FileBytes bytes)
{
    ByteView view = bytes.view();
    auto model = std::make_shared<Model>();
    if (metafile::looksLikeEmf(view)) {
        model->emf = metafile::EmfDocument::fromBytes(view);
    } else if (auto header = metafile::readPlaceableHeader(view)) {
        std::vector<std::uint8_t> emf = metafile::convertWmfToEmf(view, *header, display().logicalDpiY);
        model->emf = metafile::EmfDocument::fromBytes(ByteView(emf.data(), emf.size()));
        model->placeable = header;
        model->placeableBytes.assign(view.begin(), view.end());
    } else {
        // A Windows metafile without the placeable header, or not a metafile at all.
        raise(errtext::kMetafileNotValid);
    }
    m_model = std::move(model);
}

void TMetafile::saveTo(ByteSink &sink, const std::string &fileName) const
{
    const Model &m = *m_model;
    if (m.placeable) {
        sink.write(m.placeableBytes.data(), m.placeableBytes.size());
        return;
    }
    if (m.emf.records().empty())
        return;
    if (endsWithWmf(fileName)) {
        std::vector<std::uint8_t> wmf = drawing().convertEmfToWmf(m.emf, width(), height(), display().logicalDpiY);
        sink.write(wmf.data(), wmf.size());
        return;
    }
    sink.write(m.emf.bytes().data(), m.emf.bytes().size());
}

void TMetafile::drawOnto(TBitmap &target, int x, int y) const
{
    const int w = width(), h = height();
    if (w <= 0 || h <= 0 || target.empty())
        return;
    drawing().playMetafile(m_model->emf, target, x, y, w, h);
}

} // namespace tamvid
