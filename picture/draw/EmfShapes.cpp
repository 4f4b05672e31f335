#include "picture/draw/EmfPlayerState.h"

#include <QPainterPathStroker>

#include <numbers>

namespace tamvid::metafile::player {

// The rasterizer's work for a path: for each row of the surface, the edges that cross
// it (a polygon of scattered points crosses most rows with most of its edges), and the
// length of its edges, which a thin pen walks pixel by pixel. Curves count by the box of
// their control points.
PathWork Player::pathWork(const QPainterPath &path) const
{
    PathWork work;
    const double top = m_surface.top(), bottom = m_surface.bottom() + 1.0;
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        QPointF p(e.x, e.y);
        if (!e.isMoveTo()) {
            const double y0 = std::max(std::min(last.y(), p.y()), top), y1 = std::min(std::max(last.y(), p.y()), bottom);
            if (y1 > y0)
                work.crossings += y1 - y0 + 1;
            work.length += std::max(std::abs(p.x() - last.x()), std::abs(p.y() - last.y())) + 1;
        }
        last = p;
    }
    return work;
}

bool Player::spendPathWork(const QPainterPath &path, double penWidth)
{
    const PathWork work = pathWork(path);
    const double pixels = work.length * std::max(1.0, penWidth);
    return spendElements(std::uint64_t(path.elementCount()) + std::uint64_t(std::min(work.crossings, 1e15)) * 2)
        && spendPixels(std::uint64_t(std::min(pixels, 1e15)));
}

namespace {

// A cubic curve is flattened into about the square root of its control polygon's length
// in pixels of segments (within a fraction of a pixel of the curve), at most this many.
constexpr int kMaxCurveSegments = 256;

// Widening a path, or stroking it with a pen wider than a pixel, costs this many
// elements for each of its points (after flattening): the stroker makes an outline of
// several points, with joins, for each, about 4 us a point, so that the budget's
// elements widen at most half a million points.
constexpr std::uint64_t kWidenPointCost = 128;
// Rows times points on them squared (see strokePath) that cost one element: a zigzag of
// 1000 points under a pen 1000 pixels wide, about 3 s of rasterizing, costs nearly the
// whole budget.
constexpr double kOutlineRowWorkPerElement = 16;
// Paths of up to this many elements are stroked with their curves as they are.
constexpr int kStrokeCurvesUpTo = 4096;

int curveSegments(QPointF a, QPointF b, QPointF c, QPointF d)
{
    const double length = QLineF(a, b).length() + QLineF(b, c).length() + QLineF(c, d).length();
    if (!std::isfinite(length))
        return 1;
    return int(std::clamp(std::ceil(std::sqrt(length)), 1.0, double(kMaxCurveSegments)));
}

} // namespace

// The path with its curves made lines, as FLATTENPATH and WIDENPATH leave it; nothing
// when the segments would exceed the budget.
std::optional<QPainterPath> Player::flattenedPath(const QPainterPath &path)
{
    // First the count, so that the budget is spent before any point is made.
    std::uint64_t segments = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        if (e.isCurveTo() && i > 0 && i + 2 < path.elementCount()) {
            segments += std::uint64_t(curveSegments(path.elementAt(i - 1), e, path.elementAt(i + 1), path.elementAt(i + 2)));
            i += 2;
        } else {
            ++segments;
        }
    }
    if (!spendElements(segments))
        return std::nullopt;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    out.reserve(int(std::min<std::uint64_t>(segments, 1u << 24)));
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        if (e.isMoveTo()) {
            out.moveTo(e);
        } else if (e.isCurveTo() && i > 0 && i + 2 < path.elementCount()) {
            const QPointF a = path.elementAt(i - 1), b = e, c = path.elementAt(i + 1), d = path.elementAt(i + 2);
            const int n = curveSegments(a, b, c, d);
            for (int k = 1; k <= n; ++k) {
                const double t = double(k) / n, u = 1 - t;
                out.lineTo(a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t));
            }
            i += 2;
        } else {
            out.lineTo(e);
        }
    }
    // A figure closed in the path stays closed: its last point is its first.
    return out;
}

void Player::fillPath(const QPainterPath &path, const Brush &b)
{
    if (path.isEmpty() || !spendArea(path.controlPointRect()) || !spendPathWork(path, 0))
        return;
    applyRop(false);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(makeBrush(b));
    m_painter.drawPath(path);
}

void Player::strokePath(const QPainterPath &path)
{
    if (path.isEmpty())
        return;
    QPen qp = makePen();
    double grow = qp.widthF() + 2;
    if (!spendArea(path.controlPointRect().adjusted(-grow, -grow, grow, grow)) || !spendPathWork(path, qp.widthF()))
        return;
    if (qp.widthF() <= 1) {
        strokeOutline(path, qp);
        return;
    }
    // A wide pen's outline: the stroker makes several points for each of the path's
    // (kWidenPointCost), and the rasterizer then keeps, on each row, an edge or more for
    // every point whose pen reaches that row, sorting them row by row: where many points
    // overlap (a zigzag of short segments) its work grows with the square of their
    // number on a row. A long path is flattened first (the rasterizer splits each
    // offset curve into many pieces, which a million curves made minutes and gigabytes).
    auto spendOutline = [&](const QPainterPath &p) {
        if (!spendElements(std::uint64_t(p.elementCount()) * kWidenPointCost))
            return false;
        // The points reaching each band of rows, then the square of that count over the
        // band's rows.
        const int top = m_surface.top(), height = std::max(1, m_surface.height());
        const int bands = std::min(height, 4096);
        const double bandRows = double(height) / bands;
        std::vector<std::int64_t> change(std::size_t(bands) + 1, 0);
        const double reach = qp.widthF() / 2 + 1;
        for (int i = 0; i < p.elementCount(); ++i) {
            const double y = p.elementAt(i).y - top;
            const double lo = std::max(0.0, (y - reach) / bandRows), hi = std::min(double(bands - 1), (y + reach) / bandRows);
            if (!(lo <= hi))
                continue;
            ++change[std::size_t(lo)];
            --change[std::size_t(hi) + 1];
        }
        double work = 0;
        std::int64_t active = 0;
        for (int b = 0; b < bands; ++b) {
            active += change[std::size_t(b)];
            work += double(active) * double(active) * bandRows;
        }
        return spendElements(std::uint64_t(std::min(work / kOutlineRowWorkPerElement, 1e15)));
    };
    if (path.elementCount() > kStrokeCurvesUpTo) {
        std::optional<QPainterPath> flat = flattenedPath(path);
        if (!flat || !spendOutline(*flat))
            return;
        strokeOutline(*flat, qp);
        return;
    }
    if (spendOutline(path))
        strokeOutline(path, qp);
}

void Player::strokeOutline(const QPainterPath &path, const QPen &qp)
{
    applyRop(true);
    m_painter.setBrush(Qt::NoBrush);
    if (m_dc.bkMode == kOpaque && qp.style() != Qt::SolidLine) {
        // The gaps of a styled line take the background colour in opaque mode.
        QPen gap = qp;
        gap.setStyle(Qt::SolidLine);
        gap.setColor(QColor::fromRgb(m_dc.bkColor));
        m_painter.setPen(gap);
        m_painter.drawPath(path);
    }
    m_painter.setPen(qp);
    m_painter.drawPath(path);
}

void Player::fillAndStroke(const QPainterPath &fill, const QPainterPath &stroke, bool doFill)
{
    if (doFill && brushVisible())
        fillPath(fill, brush());
    if (penVisible())
        strokePath(stroke);
}

// Inside a path bracket the figure joins the path; outside it is drawn at once.
void Player::addOrDraw(const QPainterPath &fill, const QPainterPath &stroke, bool closed)
{
    if (m_inPath) {
        m_path.addPath(stroke);
        m_pathNeedsMove = true;
        return;
    }
    QPainterPath f = fill;
    f.setFillRule(m_dc.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
    fillAndStroke(f, stroke, closed);
}

void Player::polyRecord(std::uint32_t type, const RecordView &r, bool sixteen)
{
    if (!m_drawable)
        return;
    // bounds, count, points
    std::uint32_t n = r.u32(24);
    const std::size_t size = sixteen ? 4 : 8;
    if (!r.ok() || !r.hasArray(28, n, size) || !spendElements(n))
        return;
    auto point = [&](std::uint32_t i) {
        std::size_t at = 28 + std::size_t(i) * size;
        return sixteen ? QPointF(r.i16(at), r.i16(at + 2)) : QPointF(r.i32(at), r.i32(at + 4));
    };
    const bool bezier = type == emr::kPolyBezier || type == emr::kPolyBezier16 || type == emr::kPolyBezierTo
        || type == emr::kPolyBezierTo16;
    const bool to = type == emr::kPolylineTo || type == emr::kPolylineTo16 || type == emr::kPolyBezierTo
        || type == emr::kPolyBezierTo16;
    const bool polygon = type == emr::kPolygon || type == emr::kPolygon16;
    QPainterPath path;
    std::uint32_t i = 0;
    if (to) {
        if (m_inPath && !m_pathNeedsMove && m_path.elementCount() > 0)
            path.moveTo(m_path.currentPosition());
        else
            path.moveTo(dev(m_dc.position));
    } else {
        if (n == 0)
            return;
        path.moveTo(dev(point(0)));
        i = 1;
    }
    if (bezier) {
        for (; i + 2 < n + (to ? 0 : 0) && i + 2 < n; i += 3)
            path.cubicTo(dev(point(i)), dev(point(i + 1)), dev(point(i + 2)));
        if (to && n >= 3)
            m_dc.position = point((n / 3) * 3 - 1);
    } else {
        for (; i < n; ++i)
            path.lineTo(dev(point(i)));
        if (to && n > 0)
            m_dc.position = point(n - 1);
    }
    if (polygon) {
        if (n < 2)
            return;
        path.closeSubpath();
        addOrDraw(path, path, true);
        return;
    }
    if (m_inPath) {
        if (to && !m_pathNeedsMove && m_path.elementCount() > 0) {
            // Continue the open figure rather than starting a new one.
            for (int e = 1; e < path.elementCount(); ++e) {
                const QPainterPath::Element &el = path.elementAt(e);
                if (el.isLineTo()) {
                    m_path.lineTo(el.x, el.y);
                } else if (el.type == QPainterPath::CurveToElement && e + 2 < path.elementCount()) {
                    m_path.cubicTo(QPointF(el), QPointF(path.elementAt(e + 1)), QPointF(path.elementAt(e + 2)));
                    e += 2;
                }
            }
        } else {
            m_path.addPath(path);
        }
        m_pathNeedsMove = false;
        return;
    }
    if (penVisible())
        strokePath(path);
}

void Player::polyPolyRecord(std::uint32_t type, const RecordView &r, bool sixteen)
{
    if (!m_drawable)
        return;
    // bounds, polygon count, total points, counts, points
    std::uint32_t polys = r.u32(24), total = r.u32(28);
    const std::size_t size = sixteen ? 4 : 8;
    if (!r.ok() || !r.hasArray(32, polys, 4))
        return;
    const std::size_t pointsAt = 32 + std::size_t(polys) * 4;
    if (!r.hasArray(pointsAt, total, size) || !spendElements(std::uint64_t(polys) + total))
        return;
    const bool polygon = type == emr::kPolyPolygon || type == emr::kPolyPolygon16;
    QPainterPath path;
    std::uint64_t at = 0;
    for (std::uint32_t p = 0; p < polys; ++p) {
        std::uint32_t n = r.u32(32 + std::size_t(p) * 4);
        if (n > total - at)
            break;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::size_t off = pointsAt + std::size_t(at + i) * size;
            QPointF pt = sixteen ? QPointF(r.i16(off), r.i16(off + 2)) : QPointF(r.i32(off), r.i32(off + 4));
            if (i == 0)
                path.moveTo(dev(pt));
            else
                path.lineTo(dev(pt));
        }
        if (polygon && n > 0)
            path.closeSubpath();
        at += n;
    }
    if (polygon) {
        addOrDraw(path, path, true);
    } else if (m_inPath) {
        m_path.addPath(path);
        m_pathNeedsMove = true;
    } else if (penVisible()) {
        strokePath(path);
    }
}

void Player::polyDraw(const RecordView &r, bool sixteen)
{
    if (!m_drawable)
        return;
    std::uint32_t n = r.u32(24);
    const std::size_t size = sixteen ? 4 : 8;
    if (!r.ok() || !r.hasArray(28, n, size + 1))
        return;
    const std::size_t typesAt = 28 + std::size_t(n) * size;
    if (!spendElements(n))
        return;
    constexpr std::uint8_t kClose = 1, kLineTo = 2, kBezierTo = 4, kMoveTo = 6;
    QPainterPath path;
    path.moveTo(dev(m_dc.position));
    auto point = [&](std::uint32_t i) {
        std::size_t at = 28 + std::size_t(i) * size;
        return sixteen ? QPointF(r.i16(at), r.i16(at + 2)) : QPointF(r.i32(at), r.i32(at + 4));
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t t = r.u8(typesAt + i);
        QPointF p = point(i);
        if ((t & ~kClose) == kMoveTo) {
            path.moveTo(dev(p));
        } else if ((t & ~kClose) == kLineTo) {
            path.lineTo(dev(p));
        } else if ((t & ~kClose) == kBezierTo && i + 2 < n) {
            path.cubicTo(dev(p), dev(point(i + 1)), dev(point(i + 2)));
            i += 2;
            t = r.u8(typesAt + i);
            p = point(i);
        }
        if (t & kClose)
            path.closeSubpath();
        m_dc.position = p;
    }
    if (m_inPath) {
        m_path.addPath(path);
        m_pathNeedsMove = false;
    } else if (penVisible()) {
        strokePath(path);
    }
}

void Player::boxShape(std::uint32_t type, const RecordView &r)
{
    double l = r.i32(8), t = r.i32(12), rr = r.i32(16), b = r.i32(20);
    double cw = 0, ch = 0;
    if (type == emr::kRoundRect) {
        cw = r.i32(24);
        ch = r.i32(28);
    }
    if (!r.ok())
        return;
    QPainterPath path;
    if (axisAligned()) {
        // Integer device box without its right and bottom edges, as the system draws.
        QRect box = deviceBox(l, t, rr, b);
        QRectF f(box.left(), box.top(), box.width(), box.height());
        QRectF s(box.left(), box.top(), box.width() - 1, box.height() - 1);
        if (box.width() <= 0 || box.height() <= 0)
            return;
        QPainterPath fill, stroke;
        if (type == emr::kRectangle) {
            fill.addRect(f);
            stroke.addRect(s);
        } else if (type == emr::kEllipse) {
            fill.addEllipse(f);
            stroke.addEllipse(s);
        } else {
            double rx = std::abs(cw * m_xform.m11()) / 2, ry = std::abs(ch * m_xform.m22()) / 2;
            fill.addRoundedRect(f, rx, ry);
            stroke.addRoundedRect(s, rx, ry);
        }
        if (m_inPath) {
            m_path.addPath(fill);
            m_pathNeedsMove = true;
            return;
        }
        fill.setFillRule(Qt::WindingFill);
        fillAndStroke(penVisible() ? fill : stroke, stroke, true);
        return;
    }
    QPainterPath logical;
    QRectF box = QRectF(QPointF(l, t), QPointF(rr, b)).normalized();
    if (type == emr::kRectangle)
        logical.addRect(box);
    else if (type == emr::kEllipse)
        logical.addEllipse(box);
    else
        logical.addRoundedRect(box, std::abs(cw) / 2, std::abs(ch) / 2);
    path = m_xform.map(logical);
    addOrDraw(path, path, true);
}

// An arc of the ellipse in box from the radial through start to the radial through end,
// in device coordinates; kind 0 arc, 1 chord, 2 pie.
QPainterPath Player::arcPath(const QRectF &box, QPointF start, QPointF end, int kind, bool ccw, bool lineToStart)
{
    QPointF c = box.center();
    auto angleOf = [&](QPointF p) {
        // Angle on the ellipse, counter-clockwise on screen, in degrees.
        double dx = (p.x() - c.x()) / std::max(box.width() / 2, 1e-9);
        double dy = (p.y() - c.y()) / std::max(box.height() / 2, 1e-9);
        return std::atan2(-dy, dx) * 180 / std::numbers::pi;
    };
    double a0 = angleOf(start), a1 = angleOf(end);
    double sweep = ccw ? a1 - a0 : a0 - a1;
    while (sweep <= 0)
        sweep += 360;
    if (!ccw)
        sweep = -sweep;
    QPainterPath path;
    if (kind == 2) {
        path.moveTo(c);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
    } else {
        path.arcMoveTo(box, a0);
        if (lineToStart) {
            QPointF first = path.currentPosition();
            path = QPainterPath();
            path.moveTo(dev(m_dc.position));
            path.lineTo(first);
        }
        path.arcTo(box, a0, sweep);
        if (kind == 1)
            path.closeSubpath();
    }
    return path;
}

void Player::arcShape(std::uint32_t type, const RecordView &r)
{
    double l = r.i32(8), t = r.i32(12), rr = r.i32(16), b = r.i32(20);
    QPointF s(r.i32(24), r.i32(28)), e(r.i32(32), r.i32(36));
    if (!r.ok())
        return;
    int kind = type == emr::kChord ? 1 : type == emr::kPie ? 2 : 0;
    bool ccw = m_dc.arcDirection == kAdCounterClockwise;
    QPainterPath path;
    if (axisAligned()) {
        QRect box = deviceBox(l, t, rr, b);
        if (box.width() <= 0 || box.height() <= 0)
            return;
        QRectF f(box.left(), box.top(), box.width() - 1, box.height() - 1);
        path = arcPath(f, dev(s), dev(e), kind, ccw, type == emr::kArcTo);
    } else {
        // Built in logical space, where the direction flips if the transform mirrors.
        if (m_xform.determinant() < 0)
            ccw = !ccw;
        QRectF box = QRectF(QPointF(l, t), QPointF(rr, b)).normalized();
        QPainterPath logical = arcPath(box, s, e, kind, ccw, false);
        path = m_xform.map(logical);
        if (type == emr::kArcTo) {
            QPainterPath joined;
            joined.moveTo(dev(m_dc.position));
            joined.lineTo(path.elementCount() ? QPointF(path.elementAt(0)) : dev(m_dc.position));
            joined.connectPath(path);
            path = joined;
        }
    }
    if (type == emr::kArcTo && path.elementCount() > 0) {
        // The current position moves to the arc's end; kept in logical units.
        QTransform inverse = m_xform.inverted();
        m_dc.position = inverse.map(path.currentPosition());
    }
    if (kind == 0) {
        if (m_inPath) {
            if (type == emr::kArcTo && !m_pathNeedsMove && m_path.elementCount() > 0)
                m_path.connectPath(path);
            else
                m_path.addPath(path);
            m_pathNeedsMove = false;
        } else if (penVisible()) {
            strokePath(path);
        }
        return;
    }
    addOrDraw(path, path, true);
}

void Player::angleArc(const RecordView &r)
{
    if (!m_drawable)
        return;
    QPointF c(r.i32(8), r.i32(12));
    double radius = r.u32(16);
    double start = r.f32(20), sweep = r.f32(24);
    if (!r.ok() || !std::isfinite(start) || !std::isfinite(sweep))
        return;
    sweep = std::clamp(sweep, -3600.0, 3600.0);
    QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    QPainterPath logical;
    logical.moveTo(m_dc.position);
    logical.arcTo(box, -start, -sweep); // logical y grows downwards
    QPainterPath path = m_xform.map(logical);
    m_dc.position = logical.currentPosition();
    if (m_inPath) {
        m_path.addPath(path);
        m_pathNeedsMove = false;
    } else if (penVisible()) {
        strokePath(path);
    }
}

// Lines, shapes and single pixels.
void Player::shapeRecord(std::uint32_t type, const RecordView &r)
{
    switch (type) {
    case emr::kLineTo: {
        if (!r.has(8, 8))
            return;
        QPointF to(r.i32(8), r.i32(12));
        if (m_inPath) {
            if (m_pathNeedsMove || m_path.elementCount() == 0)
                m_path.moveTo(dev(m_dc.position));
            m_path.lineTo(dev(to));
            m_pathNeedsMove = false;
        } else if (m_drawable && penVisible() && spendElements(2)) {
            QPainterPath path;
            path.moveTo(dev(m_dc.position));
            path.lineTo(dev(to));
            strokePath(path);
        }
        m_dc.position = to;
        return;
    }
    case emr::kPolyline: case emr::kPolygon: case emr::kPolyBezier: case emr::kPolyBezierTo: case emr::kPolylineTo:
        polyRecord(type, r, false);
        return;
    case emr::kPolyline16: case emr::kPolygon16: case emr::kPolyBezier16: case emr::kPolyBezierTo16:
    case emr::kPolylineTo16:
        polyRecord(type, r, true);
        return;
    case emr::kPolyPolyline: case emr::kPolyPolygon: polyPolyRecord(type, r, false); return;
    case emr::kPolyPolyline16: case emr::kPolyPolygon16: polyPolyRecord(type, r, true); return;
    case emr::kPolyDraw: polyDraw(r, false); return;
    case emr::kPolyDraw16: polyDraw(r, true); return;
    case emr::kRectangle: case emr::kEllipse: case emr::kRoundRect:
        if (m_drawable)
            boxShape(type, r);
        return;
    case emr::kArc: case emr::kChord: case emr::kPie: case emr::kArcTo:
        if (m_drawable)
            arcShape(type, r);
        return;
    case emr::kAngleArc: angleArc(r); return;
    case emr::kSetPixelV: {
        QPointF p = dev(r.i32(8), r.i32(12));
        QRgb c = colorRef(r.u32(16));
        if (!r.ok() || !m_drawable || !spendElements(1))
            return;
        QPoint px(int(std::floor(p.x())), int(std::floor(p.y())));
        applyClip();
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // One device pixel whatever the scale.
        m_painter.fillRect(QRect(px, QSize(1, 1)), QColor::fromRgb(c));
        return;
    }
    case emr::kExtFloodFill: floodFill(r); return;
    default:
        return;
    }
}

// Paths.
void Player::pathRecord(std::uint32_t type)
{
    switch (type) {
    case emr::kBeginPath:
        m_inPath = true;
        m_path = QPainterPath();
        m_pathNeedsMove = true;
        return;
    case emr::kEndPath: m_inPath = false; return;
    case emr::kAbortPath:
        m_inPath = false;
        m_path = QPainterPath();
        return;
    case emr::kCloseFigure:
        if (m_inPath) {
            m_path.closeSubpath();
            m_pathNeedsMove = true;
        }
        return;
    case emr::kFlattenPath:
        if (!m_inPath && !m_path.isEmpty()) {
            if (auto flat = flattenedPath(m_path))
                m_path = *flat;
        }
        return;
    case emr::kWidenPath: {
        if (m_inPath || m_path.isEmpty())
            return;
        // The path is flattened first, as the system does, so that the outline is
        // made of lines only (a wide pen's outline of a curve is split into many
        // curves). The outline has several points for each of the path's, and joins
        // and caps as wide as the pen: each point costs kWidenPointCost elements.
        QPainterPathStroker stroker(makePen());
        stroker.setWidth(std::max(1.0, makePen().widthF()));
        const double reach = stroker.width() + 2;
        if (!spendArea(m_path.controlPointRect().adjusted(-reach, -reach, reach, reach)))
            return;
        std::optional<QPainterPath> flat = flattenedPath(m_path);
        if (!flat || !spendElements(std::uint64_t(flat->elementCount()) * kWidenPointCost))
            return;
        m_path = stroker.createStroke(*flat);
        return;
    }
    case emr::kFillPath:
    case emr::kStrokeAndFillPath:
    case emr::kStrokePath: {
        if (m_inPath)
            return;
        QPainterPath path = m_path;
        path.setFillRule(m_dc.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
        applyClip();
        if (type != emr::kStrokePath && brushVisible())
            fillPath(path, brush());
        if (type != emr::kFillPath && penVisible()) {
            if (type == emr::kStrokeAndFillPath)
                path.closeSubpath();
            strokePath(path);
        }
        m_path = QPainterPath();
        return;
    }
    default:
        return;
    }
}

} // namespace tamvid::metafile::player
