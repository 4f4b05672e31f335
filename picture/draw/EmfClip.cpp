#include "picture/draw/EmfPlayerState.h"

namespace tamvid::metafile::player {

// Qt's raster engine sizes the span table of a region clip as the region's height times
// its rectangle count, computed in an int: a region of many rectangles over many rows
// overflows it, and the engine then writes past the table. Such a region clips through
// a path of its rectangles instead, which the engine scans row by row into spans it
// grows as it needs; both cover exactly the region's pixels. The path costs some 500
// bytes a rectangle, so a clip of more rectangles than kMaxClipRects ends playback.
constexpr std::uint64_t kMaxRegionClipSpans = std::uint64_t(1) << 24;
constexpr std::size_t kMaxClipRects = std::size_t(1) << 20;
// Scanning a clip path, the engine's rasterizer makes a cell for every row each side of
// every rectangle crosses, and walks the path again for every band of rows its pool of
// cells holds: measured at 0.8 to 1.6 us of processor time a cell, whatever the
// rectangles' shapes (a 20,000-rectangle region of tall columns took 6 s). At this
// many elements a cell the budget scans some four million cells (a checkerboard of a
// million pixels); a region clip fills one span for every row of every rectangle, a
// few nanoseconds each.
constexpr std::uint64_t kClipPathCellCost = 16;
constexpr std::uint64_t kClipSpansPerElement = 16;

void Player::applyClip()
{
    std::optional<QRegion> effective = m_dc.metaClip;
    if (m_dc.clip) {
        // Combining the two walks the rectangles of both.
        if (effective && !spendElements(std::uint64_t(effective->rectCount()) + std::uint64_t(m_dc.clip->rectCount()))) {
            m_painter.setClipRect(QRect());
            m_applied = Applied::Nothing;
            return;
        }
        effective = effective ? effective->intersected(*m_dc.clip) : *m_dc.clip;
    }
    // Setting a clip costs the painter a pass over its rectangles; once the budget is
    // spent nothing more is drawn. The painter keeps its clip from one record to the
    // next (each change of it within a record is undone by a restore), so a clip the
    // same as the one it holds is not set again.
    if (!effective) {
        m_painter.setClipping(false);
        m_applied = Applied::Nothing;
    } else if (std::size_t(effective->rectCount()) > kMaxClipRects) {
        m_exhausted = true;
        m_painter.setClipRect(QRect());
        m_applied = Applied::Nothing;
    } else if (spendElements(std::uint64_t(effective->rectCount()))) {
        if (m_applied == Applied::Region && m_appliedClip == *effective)
            return;
        m_applied = Applied::Nothing;
        // The rows each rectangle covers on the surface: the spans of a region clip,
        // and the rasterizer's cells of a clip path are twice as many and a row more.
        std::uint64_t rows = 0;
        for (const QRect &rect : *effective) {
            const QRect onSurface = rect.intersected(m_surface);
            if (!onSurface.isEmpty())
                rows += std::uint64_t(onSurface.height()) + 1;
        }
        if (std::uint64_t(effective->boundingRect().height()) * std::uint64_t(effective->rectCount())
            <= kMaxRegionClipSpans) {
            if (!spendElements(rows / kClipSpansPerElement)) {
                m_painter.setClipRect(QRect());
                return;
            }
            m_painter.setClipRegion(*effective);
        } else {
            if (!spendElements(rows * 2 * kClipPathCellCost)) {
                m_painter.setClipRect(QRect());
                return;
            }
            QPainterPath rects;
            rects.addRegion(*effective);
            m_painter.setClipPath(rects);
        }
        // Qt's raster engine keeps reusing the clip it had before clipping was turned off,
        // still switched off; turning clipping off and on again makes the new one count.
        m_painter.setClipping(false);
        m_painter.setClipping(true);
        m_applied = Applied::Region;
        m_appliedClip = *effective;
    } else {
        m_painter.setClipRect(QRect());
        m_applied = Applied::Nothing;
    }
}

// The pixels a path covers, by its fill rule, as a region: the path is drawn into a mask
// of the part of the surface it reaches, a strip of rows at a time, and each run of
// covered pixels becomes a rectangle (rows alike one above the other share one). The
// work is the path's points once for each strip and the mask's pixels; a region of
// more rectangles than a clip can hold ends playback.
constexpr qsizetype kMaskStripPixels = qsizetype(1) << 22;

std::optional<QRegion> Player::pathRegion(const QPainterPath &path)
{
    const QRect area = path.controlPointRect().toAlignedRect().adjusted(-1, -1, 1, 1).intersected(m_surface);
    if (area.isEmpty())
        return QRegion();
    const int stripRows = int(std::clamp<qsizetype>(kMaskStripPixels / area.width(), 1, area.height()));
    const std::uint64_t strips = (std::uint64_t(area.height()) + stripRows - 1) / stripRows;
    // Drawing the path into the mask, the rasterizer makes a cell for every row each
    // edge crosses, paid for as a clip path's cell (a few long edges, as in a polygon of
    // scattered points, cost it less, some 0.3 us a cell; a Windows metafile's region
    // made the clip comes here as a path of its rectangles).
    if (!spendElements(std::uint64_t(path.elementCount()) * strips) || !spendPathWork(path, 0)
        || !spendElements(std::uint64_t(std::min(pathWork(path).crossings, 1e15)) * kClipPathCellCost)
        || !spendPixels(std::uint64_t(area.width()) * std::uint64_t(area.height())))
        return std::nullopt;
    QImage mask(area.width(), stripRows, QImage::Format_Alpha8);
    if (mask.isNull())
        return std::nullopt;
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previous, runs;
    std::size_t bandStart = 0;
    for (int top = area.top(); top <= area.bottom(); top += stripRows) {
        const int rows = std::min(stripRows, area.bottom() + 1 - top);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.translate(-area.left(), -top);
            p.drawPath(path);
        }
        for (int y = 0; y < rows; ++y) {
            const uchar *row = mask.constScanLine(y);
            runs.clear();
            for (int x = 0; x < area.width();) {
                if (!row[x]) {
                    ++x;
                    continue;
                }
                int x1 = x;
                while (x1 + 1 < area.width() && row[x1 + 1])
                    ++x1;
                runs.emplace_back(x, x1);
                x = x1 + 1;
            }
            const int deviceY = top + y;
            if (!runs.empty() && runs == previous && bandStart < rects.size()
                && rects[bandStart].bottom() == deviceY - 1) {
                for (std::size_t i = bandStart; i < rects.size(); ++i)
                    rects[i].setBottom(deviceY);
                continue;
            }
            bandStart = rects.size();
            for (auto [x0, x1] : runs)
                rects.push_back(QRect(QPoint(area.left() + x0, deviceY), QPoint(area.left() + x1, deviceY)));
            previous.swap(runs);
            if (rects.size() > kMaxClipRects || !spendElements(previous.size() + 1)) {
                m_exhausted = true;
                return std::nullopt;
            }
        }
    }
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

namespace {

// Whether rectangles are as a region keeps them: in bands of equal top and bottom, each
// band below the one before, left to right within a band and neither overlapping nor
// touching there.
bool banded(const std::vector<QRect> &rects)
{
    for (std::size_t i = 1; i < rects.size(); ++i) {
        const QRect &p = rects[i - 1], &c = rects[i];
        if (c.top() == p.top()) {
            if (c.bottom() != p.bottom() || c.left() <= p.right() + 1)
                return false;
        } else if (c.top() <= p.bottom()) {
            return false;
        }
    }
    return true;
}

} // namespace

// RGNDATA: a 32-byte header (size, type, count, bytes, bound) and count rectangles.
std::optional<QRegion> Player::readRegion(const RecordView &r, std::size_t at, std::size_t size, bool logical)
{
    if (!r.has(at, size) || size < 32)
        return std::nullopt;
    std::uint32_t headerSize = r.u32(at), count = r.u32(at + 8);
    if (headerSize < 32 || headerSize > size || count > (size - headerSize) / 16)
        return std::nullopt;
    if (!spendElements(count))
        return std::nullopt;
    std::vector<QRect> rects;
    rects.reserve(std::min<std::uint32_t>(count, 65536));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t o = at + headerSize + std::size_t(i) * 16;
        double l = r.i32(o), t = r.i32(o + 4), rr = r.i32(o + 8), b = r.i32(o + 12);
        QPointF a, c;
        if (logical) {
            a = dev(l, t);
            c = dev(rr, b);
        } else {
            a = clampPoint(m_play.map(QPointF(l, t)));
            c = clampPoint(m_play.map(QPointF(rr, b)));
        }
        QRect rc(QPoint(int(std::lround(std::min(a.x(), c.x()))), int(std::lround(std::min(a.y(), c.y())))),
                 QPoint(int(std::lround(std::max(a.x(), c.x()))) - 1, int(std::lround(std::max(a.y(), c.y()))) - 1));
        if (!rc.isEmpty())
            rects.push_back(rc);
    }
    if (banded(rects)) {
        QRegion region;
        region.setRects(rects.data(), int(rects.size()));
        return region;
    }
    // Any other list is the union of its rectangles, joined pairwise level by level.
    std::uint64_t levels = 1;
    while ((std::uint64_t(1) << levels) < rects.size())
        ++levels;
    if (!spendElements(std::uint64_t(rects.size()) * levels))
        return std::nullopt;
    std::vector<QRegion> level(rects.begin(), rects.end());
    while (level.size() > 1) {
        std::vector<QRegion> next;
        next.reserve(level.size() / 2 + 1);
        for (std::size_t i = 0; i + 1 < level.size(); i += 2)
            next.push_back(level[i].united(level[i + 1]));
        if (level.size() % 2)
            next.push_back(level.back());
        level.swap(next);
    }
    return level.empty() ? QRegion() : level.front();
}

// Combining two regions walks the rectangles of both, band by band; the budget pays for
// each of them before the work is done, and a combination past its end leaves the clip
// as it was (nothing more is drawn).
void Player::combineClip(const std::optional<QRegion> &region, int mode)
{
    if (mode == kRgnCopy) {
        m_dc.clip = region;
        return;
    }
    if (!region)
        return;
    if (m_dc.clip && !spendElements(std::uint64_t(m_dc.clip->rectCount()) + std::uint64_t(region->rectCount())))
        return;
    QRegion current = m_dc.clip ? *m_dc.clip : surfaceRegion();
    switch (mode) {
    case kRgnAnd: m_dc.clip = current.intersected(*region); break;
    case kRgnOr: m_dc.clip = m_dc.clip ? current.united(*region) : current; break;
    case kRgnXor: m_dc.clip = current.xored(*region); break;
    case kRgnDiff: m_dc.clip = current.subtracted(*region); break;
    default: break;
    }
}

void Player::regionRecord(std::uint32_t type, const RecordView &r)
{
    // FILLRGN: bounds, cbRgnData, ihBrush, data; FRAMERGN: + width, height;
    // INVERTRGN, PAINTRGN: bounds, cbRgnData, data.
    std::uint32_t size = r.u32(24);
    std::size_t at = type == emr::kFillRgn ? 32 : type == emr::kFrameRgn ? 40 : 28;
    if (!r.ok())
        return;
    auto region = readRegion(r, at, size, true);
    if (!region || !spendArea(QRectF(region->boundingRect())))
        return;
    Brush b = brush();
    if (type == emr::kFillRgn || type == emr::kFrameRgn) {
        ObjectPtr o = objectAt(r.u32(28));
        if (!o || o->kind != Object::Kind::Brush)
            return;
        b = o->brush;
    }
    applyClip();
    if (type == emr::kInvertRgn) {
        if (!spendElements(std::uint64_t(region->rectCount())))
            return;
        m_painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(Qt::black);
        m_painter.drawRects(region->begin(), region->rectCount());
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    if (type == emr::kFrameRgn) {
        QPointF unit = m_xform.map(QPointF(r.i32(32), r.i32(36))) - m_xform.map(QPointF(0, 0));
        int w = std::max(1, int(std::lround(std::min(std::abs(clampCoord(unit.x())), 65536.0))));
        int h = std::max(1, int(std::lround(std::min(std::abs(clampCoord(unit.y())), 65536.0))));
        if (!spendElements(std::uint64_t(region->rectCount()) * 8))
            return;
        QRegion inner = region->translated(w, 0).intersected(region->translated(-w, 0))
                            .intersected(region->translated(0, h)).intersected(region->translated(0, -h));
        *region = region->subtracted(inner);
    }
    fillRegion(*region, b);
}

// A region is drawn as its rectangles, which cover exactly its pixels.
void Player::fillRegion(const QRegion &region, const Brush &b)
{
    if (region.isEmpty() || !spendArea(QRectF(region.boundingRect()))
        || !spendElements(std::uint64_t(region.rectCount())))
        return;
    applyRop(false);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(makeBrush(b));
    m_painter.drawRects(region.begin(), region.rectCount());
}

// Clipping and regions.
void Player::clipRecord(std::uint32_t type, const RecordView &r)
{
    switch (type) {
    case emr::kIntersectClipRect:
    case emr::kExcludeClipRect: {
        QRect box = deviceBox(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
        if (!r.ok())
            return;
        combineClip(QRegion(box), type == emr::kIntersectClipRect ? kRgnAnd : kRgnDiff);
        applyClip();
        return;
    }
    case emr::kExtSelectClipRgn: {
        std::uint32_t size = r.u32(8), mode = r.u32(12);
        if (!r.ok() || mode < 1 || mode > 5)
            return;
        if (size == 0) {
            if (mode == kRgnCopy)
                m_dc.clip.reset();
        } else {
            auto region = readRegion(r, 16, size, false);
            if (region)
                combineClip(region, int(mode));
        }
        applyClip();
        return;
    }
    case emr::kSelectClipPath: {
        std::uint32_t mode = r.u32(8);
        if (!r.ok() || mode < 1 || mode > 5 || m_inPath)
            return;
        QPainterPath path = m_path;
        path.setFillRule(m_dc.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
        std::optional<QRegion> region = pathRegion(path);
        if (!region)
            return;
        combineClip(*region, int(mode));
        m_path = QPainterPath();
        applyClip();
        return;
    }
    case emr::kOffsetClipRgn: {
        QPointF d = m_xform.map(QPointF(r.i32(8), r.i32(12))) - m_xform.map(QPointF(0, 0));
        if (!r.ok() || !m_dc.clip || !std::isfinite(d.x()) || !std::isfinite(d.y())
            || !spendElements(std::uint64_t(m_dc.clip->rectCount())))
            return;
        m_dc.clip->translate(int(std::lround(std::clamp(d.x(), -kCoordLimit, kCoordLimit))),
                             int(std::lround(std::clamp(d.y(), -kCoordLimit, kCoordLimit))));
        applyClip();
        return;
    }
    case emr::kSetMetaRgn:
        if (m_dc.clip && m_dc.metaClip
            && !spendElements(std::uint64_t(m_dc.metaClip->rectCount()) + std::uint64_t(m_dc.clip->rectCount())))
            return;
        if (m_dc.clip)
            m_dc.metaClip = m_dc.metaClip ? m_dc.metaClip->intersected(*m_dc.clip) : *m_dc.clip;
        m_dc.clip.reset();
        applyClip();
        return;
    case emr::kFillRgn: case emr::kFrameRgn: case emr::kInvertRgn: case emr::kPaintRgn:
        if (m_drawable)
            regionRecord(type, r);
        return;
    default:
        return;
    }
}

} // namespace tamvid::metafile::player
