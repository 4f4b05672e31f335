/*
 * Keeps the player's clip and draws its region records. The clip has two parts in m_dc, clip and
 * metaClip, and the painter sees only their intersection, so a change to either takes effect once
 * applyClip runs. clipRecord dispatches the records: most go through combineClip and then
 * applyClip, while the fill, frame, invert and paint records go to regionRecord. Region data is
 * checked and mapped to device pixels by readRegion before use.
 */
#include "EmfPlayerState.h"

namespace tamvid::metafile::player {

void Player::applyClip()
{
    // An unset optional means no limit, whereas a region that is set but empty is still a clip and
    // lets nothing through.
    std::optional<QRegion> effective = m_dc.metaClip;
    if (m_dc.clip)
        effective = effective ? effective->intersected(*m_dc.clip) : *m_dc.clip;
    if (effective)
        m_painter.setClipRegion(*effective);
    else
        m_painter.setClipping(false);
}

// RGNDATA: a 32-byte header (size, type, count, bytes, bound) and count rectangles.
std::optional<QRegion> Player::readRegion(const RecordView &r, std::size_t at, std::size_t size, bool logical) const
{
    if (!r.has(at, size) || size < 32)
        return std::nullopt;
    std::uint32_t headerSize = r.u32(at), count = r.u32(at + 8);
    // Dividing the remaining space avoids overflow in count * 16: a size of 64 with a 32-byte
    // header allows at most 2 rectangles. The header size is compared first so that the
    // subtraction cannot wrap.
    if (headerSize < 32 || headerSize > size || count > (size - headerSize) / 16)
        return std::nullopt;
    QRegion region;
    std::vector<QRect> rects;
    rects.reserve(std::min<std::uint32_t>(count, 65536));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t o = at + headerSize + std::size_t(i) * 16;
        double l = r.i32(o), t = r.i32(o + 4), rr = r.i32(o + 8), b = r.i32(o + 12);
        QPointF a, c;
        // Logical rectangles pass through the current transform; the others are already in device
        // units and need only the playback mapping.
        if (logical) {
            a = dev(l, t);
            c = dev(rr, b);
        } else {
            a = clampPoint(m_play.map(QPointF(l, t)));
            c = clampPoint(m_play.map(QPointF(rr, b)));
        }
        // Mapping may mirror the corners, hence min and max. The right and bottom edges are
        // exclusive but QRect's corner is inclusive, hence the - 1: edges 10 and 20 cover pixels
        // 10 to 19.
        QRect rc(QPoint(int(std::lround(std::min(a.x(), c.x()))), int(std::lround(std::min(a.y(), c.y())))),
                 QPoint(int(std::lround(std::max(a.x(), c.x()))) - 1, int(std::lround(std::max(a.y(), c.y()))) - 1));
        if (!rc.isEmpty())
            rects.push_back(rc);
    }
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

// An unset region removes the clip in copy mode and changes nothing in the others.
void Player::combineClip(const std::optional<QRegion> &region, int mode)
{
    if (mode == kRgnCopy) {
        m_dc.clip = region;
        return;
    }
    if (!region)
        return;
    // Without a clip the whole surface counts as selected, so a difference cuts a hole in it and a
    // union has nothing to add.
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
    QPainterPath path;
    path.addRegion(*region);
    // The composition mode flips the destination pixels, and the brush only marks which ones. The
    // mode is put back because later records draw with the same painter.
    if (type == emr::kInvertRgn) {
        m_painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(Qt::black);
        m_painter.drawPath(path);
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    if (type == emr::kFrameRgn) {
        // Subtracting the mapped origin leaves a pure distance, free of the transform's
        // translation. Each thickness is held between 1 and 65536 pixels.
        QPointF unit = m_xform.map(QPointF(r.i32(32), r.i32(36))) - m_xform.map(QPointF(0, 0));
        int w = std::max(1, int(std::lround(std::min(std::abs(clampCoord(unit.x())), 65536.0))));
        int h = std::max(1, int(std::lround(std::min(std::abs(clampCoord(unit.y())), 65536.0))));
        // A pixel is inside when the pixels w to either side and h above and below are all in the
        // region. For columns 0 to 99 and w = 5, that leaves 5 to 94, so the frame is 5 columns at
        // each side.
        QRegion inner = region->translated(w, 0).intersected(region->translated(-w, 0))
                            .intersected(region->translated(0, h)).intersected(region->translated(0, -h));
        path = QPainterPath();
        path.addRegion(region->subtracted(inner));
    }
    fillPath(path, b);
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
        // No region data is valid only as a request to drop the clip; other modes leave it as it
        // was.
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
        QRegion region;
        if (!spendElements(std::uint64_t(path.elementCount())))
            return;
        for (const QPolygonF &poly : path.toSubpathPolygons()) {
            QRegion part(poly.toPolygon(), path.fillRule());
            // Subpaths are merged one at a time: for a square within a square, xor leaves a hole
            // and union fills it.
            region = path.fillRule() == Qt::OddEvenFill ? region.xored(part) : region.united(part);
        }
        combineClip(region, int(mode));
        // The path is used up by the selection, so a later record cannot draw or select it again.
        m_path = QPainterPath();
        applyClip();
        return;
    }
    case emr::kOffsetClipRgn: {
        QPointF d = m_xform.map(QPointF(r.i32(8), r.i32(12))) - m_xform.map(QPointF(0, 0));
        // Infinite or NaN distances are refused before the conversion to int, which could not
        // represent them.
        if (!r.ok() || !m_dc.clip || !std::isfinite(d.x()) || !std::isfinite(d.y()))
            return;
        m_dc.clip->translate(int(std::lround(std::clamp(d.x(), -kCoordLimit, kCoordLimit))),
                             int(std::lround(std::clamp(d.y(), -kCoordLimit, kCoordLimit))));
        applyClip();
        return;
    }
    // Folds the clip into metaClip and clears it. The visible area stays the same, but later clip
    // records can no longer widen it beyond metaClip.
    case emr::kSetMetaRgn:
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
