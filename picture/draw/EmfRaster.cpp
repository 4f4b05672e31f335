#include "picture/draw/EmfPlayerState.h"

#include "picture/draw/DibImage.h"

#include <array>

namespace tamvid::metafile::player {

namespace {

// A source rectangle from a record's position and extent. QRect(x, y, w, h) computes
// x + w - 1 in int, which a file's values overflow; the edges are kept within 2^28 of
// the origin, far beyond any decoded bitmap, so that QRect's own width and
// normalization arithmetic cannot overflow either.
QRect recordRect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    constexpr std::int64_t kEdgeLimit = std::int64_t(1) << 28;
    auto edge = [=](std::int64_t v) { return int(std::clamp(v, -kEdgeLimit, kEdgeLimit)); };
    return QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + w - 1), edge(y + h - 1)));
}

} // namespace

// Source rows sampled for the destination rectangle target (nearest pixel, as the
// system's colour-on-colour stretching does), mirrored when the target was given with
// a negative extent.
struct SourceSampler {
    const QImage *src = nullptr;
    QRect srcRect;
    QRect target;
    bool mirrorX = false, mirrorY = false;
    bool keepAlpha = false; // an alpha-blended source keeps its alpha byte

    void row(int y, int x0, int count, QRgb *out) const
    {
        const double sx = double(srcRect.width()) / target.width();
        const double sy = double(srcRect.height()) / target.height();
        int ty = y - target.top();
        if (mirrorY)
            ty = target.height() - 1 - ty;
        int syi = srcRect.top() + std::clamp(int((ty + 0.5) * sy), 0, srcRect.height() - 1);
        const auto *srow = reinterpret_cast<const QRgb *>(src->constScanLine(syi));
        for (int i = 0; i < count; ++i) {
            int tx = x0 + i - target.left();
            if (mirrorX)
                tx = target.width() - 1 - tx;
            out[i] = srow[srcRect.left() + std::clamp(int((tx + 0.5) * sx), 0, srcRect.width() - 1)]
                | (keepAlpha ? 0u : 0xFF000000u);
        }
    }
};

// A pixel copied from an image (sampled, combined, drawn) costs about as much as this
// many pixels of a plain fill.
constexpr std::uint64_t kBlitPixelCost = 6;

// Rows are worked on in strips so that no temporary image grows with the target.
constexpr qsizetype kStripPixels = 1 << 18;

// The pixels of area that the clip and the meta region let a copy reach.
QRegion Player::blitRegion(const QRect &area) const
{
    std::optional<QRegion> clip = m_dc.metaClip;
    if (m_dc.clip)
        clip = clip ? clip->intersected(*m_dc.clip) : *m_dc.clip;
    return clip ? clip->intersected(area) : QRegion(area);
}

namespace {

// x / 255 rounded to the nearest whole number, for x from 0 to 255 * 255.
inline std::uint32_t div255(std::uint32_t x)
{
    return (x * 2 + 255) / 510;
}

} // namespace

// AlphaBlend over the destination: the source, premultiplied by its own alpha (or
// opaque without AC_SRC_ALPHA), is scaled by the constant alpha, and the destination
// keeps what the scaled source alpha leaves: D = S * c + D * (1 - Sa * c), per channel,
// rounded to the nearest level.
void Player::alphaBlit(const QRect &area, const SourceSampler &source, int constantAlpha, bool perPixelAlpha)
{
    const QRegion region = blitRegion(area);
    if (region.isEmpty())
        return;
    const std::uint32_t c = std::uint32_t(std::clamp(constantAlpha, 0, 255));
    std::vector<QRgb> srcRow(std::size_t(area.width()));
    uchar *base = const_cast<uchar *>(m_image->constBits());
    const qsizetype stride = m_image->bytesPerLine();
    for (const QRect &rc : region) {
        for (int y = rc.top(); y <= rc.bottom(); ++y) {
            auto *d = reinterpret_cast<QRgb *>(base + stride * y);
            source.row(y, rc.left(), rc.width(), srcRow.data());
            for (int x = rc.left(); x <= rc.right(); ++x) {
                const QRgb S = srcRow[std::size_t(x - rc.left())], D = d[x];
                const std::uint32_t sa = div255((perPixelAlpha ? std::uint32_t(qAlpha(S)) : 255u) * c);
                auto channel = [&](int s, int dv) {
                    return std::min<std::uint32_t>(255, div255(std::uint32_t(s) * c) + div255(std::uint32_t(dv) * (255 - sa)));
                };
                d[x] = qRgb(int(channel(qRed(S), qRed(D))), int(channel(qGreen(S), qGreen(D))),
                            int(channel(qBlue(S), qBlue(D))));
            }
        }
    }
}

void Player::ropBlit(const QRect &area, const SourceSampler *source, std::uint32_t rop, const SourceSampler *mask,
                     std::uint8_t backgroundCode)
{
    // Source, pattern and destination combined bit by bit: the result bit for pattern
    // P, source S and destination D is bit (P << 2 | S << 1 | D) of the operation code.
    // With a mask, its 1 pixels take the foreground code and its 0 pixels the background one.
    const std::uint8_t foregroundCode = std::uint8_t((rop >> 16) & 0xFF);
    QRegion region = blitRegion(area);
    if (region.isEmpty())
        return;
    const QBrush patternBrush = brush().style == kBsNull ? QBrush(Qt::black) : makeBrush(brush());
    const int stripRows = int(std::max<qsizetype>(1, kStripPixels / std::max(1, area.width())));
    QImage pattern(area.width(), stripRows, QImage::Format_RGB32);
    std::vector<QRgb> srcRow(std::size_t(area.width())), maskRow(mask ? std::size_t(area.width()) : 0);
    uchar *base = const_cast<uchar *>(m_image->constBits());
    const qsizetype stride = m_image->bytesPerLine();
    for (int top = area.top(); top <= area.bottom(); top += stripRows) {
        const int rows = std::min(stripRows, area.bottom() + 1 - top);
        {
            QPainter pp(&pattern);
            QBrush b = patternBrush;
            b.setTransform(patternBrush.transform() * QTransform::fromTranslate(-area.left(), -top));
            pp.fillRect(QRect(0, 0, area.width(), rows), b);
        }
        QRegion strip = region.intersected(QRect(area.left(), top, area.width(), rows));
        for (const QRect &rc : strip) {
            for (int y = rc.top(); y <= rc.bottom(); ++y) {
                auto *d = reinterpret_cast<QRgb *>(base + stride * y);
                const auto *p = reinterpret_cast<const QRgb *>(pattern.constScanLine(y - top));
                if (source)
                    source->row(y, rc.left(), rc.width(), srcRow.data());
                if (mask)
                    mask->row(y, rc.left(), rc.width(), maskRow.data());
                for (int x = rc.left(); x <= rc.right(); ++x) {
                    std::uint32_t D = d[x], P = p[x - area.left()], S = source ? srcRow[std::size_t(x - rc.left())] : 0;
                    const std::uint8_t code = !mask || (maskRow[std::size_t(x - rc.left())] & 0xFFFFFF)
                        ? foregroundCode : backgroundCode;
                    std::uint32_t out = 0;
                    for (int bit = 0; bit < 8; ++bit) {
                        if (code & (1u << bit)) {
                            std::uint32_t pm = (bit & 4) ? P : ~P;
                            std::uint32_t sm = (bit & 2) ? S : ~S;
                            std::uint32_t dm = (bit & 1) ? D : ~D;
                            out |= pm & sm & dm;
                        }
                    }
                    d[x] = out | 0xFF000000u;
                }
            }
        }
    }
}

namespace {

// The source of an alpha blend as the painter reads it: premultiplied by its own alpha
// bytes with AC_SRC_ALPHA, opaque without.
// The mirror of a target given with negative extents, about its centre.
QTransform mirrorAbout(const SourceSampler &sampler)
{
    const QRect &t = sampler.target;
    return QTransform::fromTranslate(-t.center().x(), -t.center().y())
        * QTransform::fromScale(sampler.mirrorX ? -1 : 1, sampler.mirrorY ? -1 : 1)
        * QTransform::fromTranslate(t.center().x(), t.center().y());
}

QImage premultipliedView(const QImage &src, bool perPixelAlpha)
{
    if (!perPixelAlpha || src.format() != QImage::Format_ARGB32)
        return src.convertToFormat(QImage::Format_RGB32);
    QImage view(src.constBits(), src.width(), src.height(), src.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
    QImage copy = view.copy();
    // A file may give colours above their alpha, which premultiplied pixels cannot hold.
    for (int y = 0; y < copy.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            const int a = qAlpha(row[x]);
            row[x] = qRgba(std::min(qRed(row[x]), a), std::min(qGreen(row[x]), a), std::min(qBlue(row[x]), a), a);
        }
    }
    return copy;
}

} // namespace

void Player::drawBlit(const QRectF &destLogical, const QImage *src, const QRect &srcRect, std::uint32_t rop,
                      const BlitOptions &options)
{
    const std::optional<QRgb> &transparentKey = options.transparentKey;
    const bool blend = options.constantAlpha >= 0;
    const std::uint32_t code = (rop >> 16) & 0xFF;
    auto readsSource = [](std::uint32_t c) { return ((c >> 2) & 0x33) != (c & 0x33); };
    const bool masked = options.mask && src && m_image;
    const bool usesSource = blend || readsSource(code) || (masked && readsSource(options.backgroundCode));
    if (usesSource && (!src || src->isNull() || srcRect.isEmpty()))
        return;
    QRectF target;
    if (axisAligned()) {
        QPointF a = dev(destLogical.topLeft()), b = dev(destLogical.bottomRight());
        target = QRectF(QPointF(std::round(a.x()), std::round(a.y())), QPointF(std::round(b.x()), std::round(b.y())));
    } else {
        target = m_xform.map(QPolygonF(destLogical)).boundingRect();
    }
    if (!spendArea(target.normalized(), usesSource ? kBlitPixelCost : 1))
        return;
    applyClip();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!axisAligned() && usesSource) {
        blitThroughTransform(destLogical, *src, srcRect, options);
        return;
    }
    SourceSampler sampler{src, srcRect, target.normalized().toRect(), target.width() < 0, target.height() < 0, blend};
    const QRect t = sampler.target;
    const QRect visible = t.intersected(m_surface);
    if (t.isEmpty() || visible.isEmpty())
        return;
    if (blend) {
        blendBlit(visible, sampler, options);
        return;
    }
    if (masked) {
        SourceSampler maskSampler{options.mask, srcRect, sampler.target, sampler.mirrorX, sampler.mirrorY};
        ropBlit(visible, usesSource ? &sampler : nullptr, rop, &maskSampler, options.backgroundCode);
        return;
    }
    if (code == 0xF0) { // PATCOPY
        if (brush().style != kBsNull)
            m_painter.fillRect(visible, makeBrush(brush()));
        return;
    }
    if (m_image && !(usesSource && (code == 0xCC || transparentKey))) {
        ropBlit(visible, usesSource ? &sampler : nullptr, rop);
        return;
    }
    if (!usesSource) {
        // Without pixel access: the two constant operations and the pattern.
        if (code == 0x00 || code == 0xFF)
            m_painter.fillRect(visible, code ? Qt::white : Qt::black);
        else if (brush().style != kBsNull)
            m_painter.fillRect(visible, makeBrush(brush()));
        return;
    }
    if (!m_image && !transparentKey) {
        // A recording device keeps the source at its own resolution.
        m_painter.save();
        m_painter.setTransform(mirrorAbout(sampler));
        m_painter.drawImage(QRectF(t), *src, srcRect);
        m_painter.restore();
        return;
    }
    copyBlitInStrips(visible, sampler, transparentKey);
}

// A rotated or sheared blit: drawn as a plain copy through the transform.
void Player::blitThroughTransform(const QRectF &destLogical, const QImage &src, const QRect &srcRect,
                                  const BlitOptions &options)
{
    QTransform map = QTransform::fromTranslate(-srcRect.left(), -srcRect.top())
        * QTransform::fromScale(destLogical.width() / std::max(1, srcRect.width()),
                                destLogical.height() / std::max(1, srcRect.height()))
        * QTransform::fromTranslate(destLogical.left(), destLogical.top()) * m_xform;
    m_painter.save();
    m_painter.setTransform(map);
    if (options.constantAlpha >= 0) {
        m_painter.setOpacity(options.constantAlpha / 255.0);
        m_painter.drawImage(srcRect.topLeft(), premultipliedView(src, options.perPixelAlpha), srcRect);
    } else {
        m_painter.drawImage(srcRect.topLeft(), src, srcRect);
    }
    m_painter.restore();
}

// AlphaBlend's copy of the sampled source over visible.
void Player::blendBlit(const QRect &visible, const SourceSampler &sampler, const BlitOptions &options)
{
    if (m_image) {
        alphaBlit(visible, sampler, options.constantAlpha, options.perPixelAlpha);
        return;
    }
    // A recording device: the painter blends (its rounding may differ by a level).
    m_painter.save();
    m_painter.setOpacity(options.constantAlpha / 255.0);
    m_painter.setTransform(mirrorAbout(sampler));
    m_painter.drawImage(QRectF(sampler.target), premultipliedView(*sampler.src, options.perPixelAlpha),
                        sampler.srcRect);
    m_painter.restore();
}

// Plain copies (and copies with a transparent colour) go through the painter, strip by
// strip, so that clipping applies as for any other drawing.
void Player::copyBlitInStrips(const QRect &visible, const SourceSampler &sampler,
                              const std::optional<QRgb> &transparentKey)
{
    const int stripRows = int(std::max<qsizetype>(1, kStripPixels / std::max(1, visible.width())));
    QImage strip(visible.width(), stripRows, transparentKey ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (strip.isNull())
        return;
    for (int top = visible.top(); top <= visible.bottom(); top += stripRows) {
        const int rows = std::min(stripRows, visible.bottom() + 1 - top);
        for (int y = 0; y < rows; ++y) {
            auto *row = reinterpret_cast<QRgb *>(strip.scanLine(y));
            sampler.row(top + y, visible.left(), visible.width(), row);
            if (transparentKey) {
                for (int x = 0; x < visible.width(); ++x)
                    if ((row[x] & 0xFFFFFF) == (*transparentKey & 0xFFFFFF))
                        row[x] = 0;
            }
        }
        m_painter.drawImage(QPoint(visible.left(), top), strip, QRect(0, 0, visible.width(), rows));
    }
}

// The fields of a copy of a bitmap, read from any of the records that make one but
// PLGBLT.
struct BlitRecord {
    std::int32_t xDest = 0, yDest = 0, cxDest = 0, cyDest = 0, xSrc = 0, ySrc = 0, cxSrc = 0, cySrc = 0;
    std::uint32_t rop = 0x00CC0020, offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0, usage = 0;
    // MASKBLT's mask: its position in the mask bitmap and the bitmap itself.
    std::int32_t xMask = 0, yMask = 0;
    std::uint32_t maskUsage = 0, offMaskBmi = 0, cbMaskBmi = 0, offMaskBits = 0, cbMaskBits = 0;
    BlitOptions options;
    bool keepAlpha = false; // the source is decoded with its alpha byte
};

namespace {

// The record's fields; false when the record is too short for them or copies no bitmap.
bool readBlitRecord(std::uint32_t type, const RecordView &r, BlitRecord &b)
{
    switch (type) {
    case emr::kMaskBlt:
    case emr::kBitBlt:
    case emr::kStretchBlt:
    case emr::kAlphaBlend:
    case emr::kTransparentBlt:
        b.xDest = r.i32(24), b.yDest = r.i32(28), b.cxDest = r.i32(32), b.cyDest = r.i32(36);
        b.rop = r.u32(40);
        b.xSrc = r.i32(44), b.ySrc = r.i32(48);
        b.usage = r.u32(80), b.offBmi = r.u32(84), b.cbBmi = r.u32(88), b.offBits = r.u32(92), b.cbBits = r.u32(96);
        if (type == emr::kMaskBlt) {
            // A quaternary operation: the foreground code in the third byte, the
            // background code in the high byte.
            b.options.backgroundCode = std::uint8_t(b.rop >> 24);
            b.rop &= 0x00FFFFFF;
            b.xMask = r.i32(100), b.yMask = r.i32(104);
            b.maskUsage = r.u32(108), b.offMaskBmi = r.u32(112), b.cbMaskBmi = r.u32(116),
            b.offMaskBits = r.u32(120), b.cbMaskBits = r.u32(124);
        }
        if (type == emr::kBitBlt || type == emr::kMaskBlt) {
            b.cxSrc = b.cxDest, b.cySrc = b.cyDest;
        } else {
            b.cxSrc = r.i32(100), b.cySrc = r.i32(104);
        }
        if (type == emr::kAlphaBlend) {
            // The BLENDFUNCTION: operation, flags, SourceConstantAlpha, AlphaFormat.
            b.options.constantAlpha = int((b.rop >> 16) & 0xFF);
            b.options.perPixelAlpha = ((b.rop >> 24) & 0x01) != 0; // AC_SRC_ALPHA
            b.keepAlpha = b.options.perPixelAlpha;
            b.rop = 0x00CC0020;
        }
        if (type == emr::kTransparentBlt) {
            b.options.transparentKey = colorRef(b.rop);
            b.rop = 0x00CC0020;
        }
        break;
    case emr::kStretchDiBits:
    case emr::kSetDiBitsToDevice:
        b.xDest = r.i32(24), b.yDest = r.i32(28), b.xSrc = r.i32(32), b.ySrc = r.i32(36), b.cxSrc = r.i32(40),
        b.cySrc = r.i32(44);
        b.offBmi = r.u32(48), b.cbBmi = r.u32(52), b.offBits = r.u32(56), b.cbBits = r.u32(60), b.usage = r.u32(64);
        if (type == emr::kStretchDiBits) {
            b.rop = r.u32(68);
            b.cxDest = r.i32(72), b.cyDest = r.i32(76);
        } else {
            b.cxDest = b.cxSrc, b.cyDest = b.cySrc;
        }
        break;
    default: return false;
    }
    return r.ok();
}

} // namespace

void Player::blit(std::uint32_t type, const RecordView &r)
{
    DibDecodeOptions decodeOptions;
    decodeOptions.palette = palette();
    if (type == emr::kPlgBlt) {
        plgBlit(r, decodeOptions);
        return;
    }
    BlitRecord b;
    if (!readBlitRecord(type, r, b))
        return;
    decodeOptions.keepAlpha = b.keepAlpha;
    QImage src;
    if (b.cbBmi > 0 && r.has(b.offBmi, b.cbBmi) && r.has(b.offBits, b.cbBits)) {
        src = decodeDib(r.sub(b.offBmi, b.cbBmi), r.sub(b.offBits, b.cbBits), b.usage, decodeOptions);
        if (!src.isNull() && !spendElements(std::uint64_t(src.width()) * std::uint64_t(src.height()) / 16))
            return;
    }
    QRect srcRect = recordRect(b.xSrc, b.ySrc, b.cxSrc, b.cySrc);
    if (!src.isNull()) {
        if (type == emr::kSetDiBitsToDevice) {
            // Source y counts from the bottom row of the DIB.
            srcRect = recordRect(b.xSrc, std::int64_t(src.height()) - b.ySrc - b.cySrc, b.cxSrc, b.cySrc);
        }
        srcRect = srcRect.intersected(src.rect());
        if (srcRect.isEmpty())
            return;
    }
    QImage mask;
    if (type == emr::kMaskBlt)
        mask = blitMask(r, b, src);
    if (!mask.isNull())
        b.options.mask = &mask;
    drawBlit(QRectF(b.xDest, b.yDest, b.cxDest, b.cyDest), src.isNull() ? nullptr : &src, srcRect, b.rop, b.options);
}

// PLGBLT: the source rectangle onto the parallelogram of three destination points; the
// mask is not applied.
void Player::plgBlit(const RecordView &r, const DibDecodeOptions &decodeOptions)
{
    QPointF p0(r.i32(24), r.i32(28)), p1(r.i32(32), r.i32(36)), p2(r.i32(40), r.i32(44));
    QRect sr = recordRect(r.i32(48), r.i32(52), r.i32(56), r.i32(60));
    std::uint32_t u = r.u32(92), ob = r.u32(96), cb = r.u32(100), obits = r.u32(104), cbits = r.u32(108);
    if (!r.ok() || cb == 0 || !r.has(ob, cb) || !r.has(obits, cbits))
        return;
    QImage img = decodeDib(r.sub(ob, cb), r.sub(obits, cbits), u, decodeOptions);
    sr = sr.normalized().intersected(img.rect());
    if (img.isNull() || sr.isEmpty())
        return;
    QTransform toUnit = QTransform::fromTranslate(-sr.left(), -sr.top())
        * QTransform::fromScale(1.0 / sr.width(), 1.0 / sr.height());
    QTransform toDest(p1.x() - p0.x(), p1.y() - p0.y(), p2.x() - p0.x(), p2.y() - p0.y(), p0.x(), p0.y());
    QTransform map = toUnit * toDest * m_xform;
    if (!finite(map) || !spendArea(map.mapRect(QRectF(sr)), kBlitPixelCost))
        return;
    applyClip();
    m_painter.save();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.setTransform(map);
    m_painter.drawImage(sr.topLeft(), img, sr);
    m_painter.restore();
}

// MASKBLT's mask laid over the source, one pixel for each of the source's: source pixel
// (x, y) takes mask pixel (x - xSrc + xMask, y - ySrc + yMask); pixels beyond the mask
// take 0. A null image when there is no mask to apply.
QImage Player::blitMask(const RecordView &r, const BlitRecord &b, const QImage &src)
{
    if (b.cbMaskBmi == 0 || src.isNull() || !r.has(b.offMaskBmi, b.cbMaskBmi) || !r.has(b.offMaskBits, b.cbMaskBits))
        return QImage();
    const QImage bitmap = decodeDibBitValues(r.sub(b.offMaskBmi, b.cbMaskBmi), r.sub(b.offMaskBits, b.cbMaskBits),
                                             b.maskUsage);
    if (bitmap.isNull() || !spendElements(std::uint64_t(src.width()) * std::uint64_t(src.height()) / 16))
        return QImage();
    QImage mask(src.size(), QImage::Format_RGB32);
    if (mask.isNull())
        return mask;
    mask.fill(qRgb(0, 0, 0));
    const std::int64_t dx = std::int64_t(b.xMask) - b.xSrc;
    const std::int64_t dy = std::int64_t(b.yMask) - b.ySrc;
    const QRect over = recordRect(-dx, -dy, bitmap.width(), bitmap.height()).intersected(mask.rect());
    for (int y = over.top(); y <= over.bottom() && !over.isEmpty(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(bitmap.constScanLine(int(y + dy)));
        auto *to = reinterpret_cast<QRgb *>(mask.scanLine(y));
        for (int x = over.left(); x <= over.right(); ++x)
            to[x] = from[x + dx];
    }
    return mask;
}

// A rectangle of GRADIENT_FILL along x (or y): each column (row) of device pixels from
// the first vertex's edge up to the second's, that edge left out, takes the corner
// colours weighted by its distance from the two edges, in the records' 16-bit levels cut
// to 8 bits: (c0 * (b - x) + c1 * (x - a)) / (b - a). The first column has exactly the
// first corner's colour.
void Player::rectangleGradient(const RecordView &r, std::size_t meshAt, QPointF p0, QPointF p1, bool vertical)
{
    const std::uint32_t i0 = r.u32(meshAt), i1 = r.u32(meshAt + 4);
    const std::size_t at0 = 36 + std::size_t(i0) * 16, at1 = 36 + std::size_t(i1) * 16;
    std::int64_t c0[3], c1[3];
    for (int c = 0; c < 3; ++c) {
        c0[c] = r.u16(at0 + 8 + 2 * std::size_t(c));
        c1[c] = r.u16(at1 + 8 + 2 * std::size_t(c));
    }
    if (!r.ok())
        return;
    const int x0 = int(std::lround(p0.x())), x1 = int(std::lround(p1.x()));
    const int y0 = int(std::lround(p0.y())), y1 = int(std::lround(p1.y()));
    const QRect box = QRect(QPoint(std::min(x0, x1), std::min(y0, y1)), QPoint(std::max(x0, x1) - 1, std::max(y0, y1) - 1));
    const QRect visible = box.intersected(m_surface);
    const std::int64_t a = vertical ? y0 : x0, b = vertical ? y1 : x1;
    if (visible.isEmpty() || a == b)
        return;
    const int first = vertical ? visible.top() : visible.left();
    const int count = vertical ? visible.height() : visible.width();
    QImage line(vertical ? 1 : count, vertical ? count : 1, QImage::Format_RGB32);
    if (line.isNull())
        return;
    auto *px = reinterpret_cast<QRgb *>(line.bits()); // one row, or one pixel a row
    const qsizetype step = vertical ? line.bytesPerLine() / 4 : 1;
    for (int i = 0; i < count; ++i) {
        const std::int64_t pos = first + i;
        int level[3];
        for (int c = 0; c < 3; ++c)
            level[c] = int(std::clamp<std::int64_t>((c0[c] * (b - pos) + c1[c] * (pos - a)) / (b - a), 0, 0xFFFF) >> 8);
        px[i * step] = qRgb(level[0], level[1], level[2]);
    }
    m_painter.drawImage(visible, line);
}

// A shaded pixel of a triangle costs about as much as this many pixels of a plain fill.
constexpr std::uint64_t kShadePixelCost = 4;

// A vertex of a gradient: its position in device pixels and its colour in 16-bit levels.
struct GradientVertex {
    QPointF p;
    std::array<double, 3> c;
};

namespace {

// Each pixel whose centre lies in the triangle takes the three colours weighted by the
// barycentric coordinates of the pixel's own position (its top left corner, where a
// vertex on whole coordinates has exactly its colour), in 16-bit levels rounded, then cut
// to 8 bits as for rectangles; the others stay clear. det is the triangle's determinant,
// not zero.
void shadeTriangle(QImage &shade, QPoint topLeft, const GradientVertex &v0, const GradientVertex &v1,
                   const GradientVertex &v2, double det)
{
    const QPointF p0 = v0.p, p1 = v1.p, p2 = v2.p;
    auto weights = [&](double qx, double qy, double &w0, double &w1, double &w2) {
        w0 = ((p1.y() - p2.y()) * (qx - p2.x()) + (p2.x() - p1.x()) * (qy - p2.y())) / det;
        w1 = ((p2.y() - p0.y()) * (qx - p2.x()) + (p0.x() - p2.x()) * (qy - p2.y())) / det;
        w2 = 1 - w0 - w1;
    };
    for (int y = 0; y < shade.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(shade.scanLine(y));
        const double py = topLeft.y() + y + 0.5;
        for (int x = 0; x < shade.width(); ++x) {
            const double px = topLeft.x() + x + 0.5;
            double w0, w1, w2;
            weights(px, py, w0, w1, w2);
            if (w0 < 0 || w1 < 0 || w2 < 0) {
                row[x] = 0;
                continue;
            }
            weights(px - 0.5, py - 0.5, w0, w1, w2);
            auto mix = [&](int c) {
                const double level = std::round(w0 * v0.c[c] + w1 * v1.c[c] + w2 * v2.c[c]);
                return int(std::clamp(level, 0.0, 65535.0)) >> 8;
            };
            row[x] = qRgb(mix(0), mix(1), mix(2));
        }
    }
}

} // namespace

bool Player::gradientVertex(const RecordView &r, std::uint32_t vertices, std::uint32_t i, GradientVertex &v) const
{
    if (i >= vertices)
        return false;
    std::size_t at = 36 + std::size_t(i) * 16;
    v.p = dev(r.i32(at), r.i32(at + 4));
    v.c = {double(r.u16(at + 8)), double(r.u16(at + 10)), double(r.u16(at + 12))};
    return true;
}

bool Player::gradientTriangle(const GradientVertex &v0, const GradientVertex &v1, const GradientVertex &v2)
{
    const QPointF p0 = v0.p, p1 = v1.p, p2 = v2.p;
    QPolygonF tri({p0, p1, p2});
    const QRect box = tri.boundingRect().toAlignedRect().intersected(m_surface);
    if (!spendArea(tri.boundingRect(), kShadePixelCost))
        return false;
    const double det = (p1.y() - p2.y()) * (p0.x() - p2.x()) + (p2.x() - p1.x()) * (p0.y() - p2.y());
    if (box.isEmpty() || det == 0 || !std::isfinite(det))
        return true;
    QImage shade(box.size(), QImage::Format_ARGB32);
    if (shade.isNull())
        return false;
    shadeTriangle(shade, box.topLeft(), v0, v1, v2, det);
    m_painter.drawImage(box.topLeft(), shade);
    return true;
}

// mode 1 shades along y, any other along x; a rectangle under a rotation or shear is
// painted through Qt's gradient, which takes every mode but 0 along y.
bool Player::gradientRectangle(const RecordView &r, std::size_t meshAt, const GradientVertex &v0,
                               const GradientVertex &v1, std::uint32_t mode)
{
    QRectF rect = QRectF(v0.p, v1.p).normalized();
    if (!spendArea(rect))
        return false;
    if (axisAligned()) {
        rectangleGradient(r, meshAt, v0.p, v1.p, mode == 1);
        return true;
    }
    QLinearGradient g = mode == 0 ? QLinearGradient(v0.p.x(), 0, v1.p.x(), 0) : QLinearGradient(0, v0.p.y(), 0, v1.p.y());
    g.setColorAt(0, QColor::fromRgba64(quint16(v0.c[0]), quint16(v0.c[1]), quint16(v0.c[2])));
    g.setColorAt(1, QColor::fromRgba64(quint16(v1.c[0]), quint16(v1.c[1]), quint16(v1.c[2])));
    m_painter.fillRect(rect, g);
    return true;
}

void Player::gradientFill(const RecordView &r)
{
    std::uint32_t nVer = r.u32(24), nTri = r.u32(28), mode = r.u32(32);
    if (!r.ok() || !r.hasArray(36, nVer, 16))
        return;
    std::size_t meshAt = 36 + std::size_t(nVer) * 16;
    const std::size_t meshSize = mode == 2 ? 12 : 8;
    if (!r.hasArray(meshAt, nTri, meshSize) || !spendElements(std::uint64_t(nVer) + nTri))
        return;
    applyClip();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.setPen(Qt::NoPen);
    for (std::uint32_t i = 0; i < nTri; ++i) {
        std::size_t at = meshAt + std::size_t(i) * meshSize;
        GradientVertex v0, v1, v2;
        if (mode == 2) {
            if (!gradientVertex(r, nVer, r.u32(at), v0) || !gradientVertex(r, nVer, r.u32(at + 4), v1)
                || !gradientVertex(r, nVer, r.u32(at + 8), v2))
                continue;
            if (!gradientTriangle(v0, v1, v2))
                return;
        } else {
            if (!gradientVertex(r, nVer, r.u32(at), v0) || !gradientVertex(r, nVer, r.u32(at + 4), v1))
                continue;
            if (!gradientRectangle(r, at, v0, v1, mode))
                return;
        }
    }
}

// A flood fill scans the frame a run of pixels at a time: each run found costs its
// pixels several times over (read, marked, its neighbours read, drawn), seeds are kept one
// per run, and the filled pixels are a mask of one bit each, drawn a row of runs at a time.
constexpr std::uint64_t kFloodFillPixelCost = 8;
constexpr std::size_t kMaxFloodFillSeeds = std::size_t(1) << 22;

// Which pixels of the frame a flood fill may take: surface mode fills the area of the
// given colour; border mode the area up to it.
struct FloodColour {
    const uchar *bits;
    qsizetype stride;
    QRgb target;
    bool surface;
    const QRgb *row(int y) const { return reinterpret_cast<const QRgb *>(bits + stride * y); }
    bool inside(const QRgb *row, int x) const { return ((row[x] & 0xFFFFFF) == target) == surface; }
};

// The pixels a flood fill has reached, one bit each, and their bounds.
struct FloodArea {
    FloodArea(int width, int height, QPoint seed)
        : words((std::size_t(width) + 63) / 64), seen(words * std::size_t(height), 0), top(seed.y()),
          bottom(seed.y()), left(seed.x()), right(seed.x())
    {
    }
    bool has(int x, int y) const { return (seen[std::size_t(y) * words + std::size_t(x) / 64] >> (x % 64)) & 1; }
    void addRun(int x0, int x1, int y)
    {
        for (int x = x0; x <= x1; ++x)
            seen[std::size_t(y) * words + std::size_t(x) / 64] |= std::uint64_t(1) << (x % 64);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x0);
        right = std::max(right, x1);
    }

    std::size_t words; // of each row
    std::vector<std::uint64_t> seen;
    int top, bottom, left, right;
};

namespace {

// One seed for each run of row y that the fill may still take between x0 and x1.
void seedRuns(const FloodColour &colour, const FloodArea &area, int x0, int x1, int y, std::vector<QPoint> &stack)
{
    const QRgb *next = colour.row(y);
    bool inRun = false;
    for (int x = x0; x <= x1; ++x) {
        const bool fillable = !area.has(x, y) && colour.inside(next, x);
        if (fillable && !inRun)
            stack.push_back(QPoint(x, y));
        inRun = fillable;
    }
}

} // namespace

void Player::floodFill(const RecordView &r)
{
    if (!m_drawable)
        return;
    if (!m_image || !brushVisible())
        return;
    QPointF start = dev(r.i32(8), r.i32(12));
    QRgb color = colorRef(r.u32(16));
    std::uint32_t mode = r.u32(20);
    if (!r.ok())
        return;
    QPoint s(int(std::floor(start.x())), int(std::floor(start.y())));
    if (!m_surface.contains(s) || !m_image->rect().contains(s))
        return;
    const FloodColour colour{m_image->constBits(), m_image->bytesPerLine(), color & 0xFFFFFF, mode == 1};
    if (!colour.inside(colour.row(s.y()), s.x()))
        return;
    FloodArea area(m_image->width(), m_image->height(), s);
    if (spreadFlood(colour, s, area))
        paintFlood(area);
}

// Scans from the seed a run at a time; false when the budget ran out first.
bool Player::spreadFlood(const FloodColour &colour, QPoint seed, FloodArea &area)
{
    const int w = m_image->width(), h = m_image->height();
    std::vector<QPoint> stack{seed};
    while (!stack.empty()) {
        QPoint p = stack.back();
        stack.pop_back();
        const int y = p.y();
        if (area.has(p.x(), y))
            continue;
        const QRgb *row = colour.row(y);
        int x0 = p.x(), x1 = p.x();
        while (x0 > 0 && !area.has(x0 - 1, y) && colour.inside(row, x0 - 1))
            --x0;
        while (x1 + 1 < w && !area.has(x1 + 1, y) && colour.inside(row, x1 + 1))
            ++x1;
        if (!spendPixels(std::uint64_t(x1 - x0 + 1) * kFloodFillPixelCost))
            return false;
        area.addRun(x0, x1, y);
        for (int ny : {y - 1, y + 1}) {
            if (ny >= 0 && ny < h)
                seedRuns(colour, area, x0, x1, ny, stack);
        }
        if (stack.size() > kMaxFloodFillSeeds) {
            m_exhausted = true;
            return false;
        }
    }
    return true;
}

// Draws the filled pixels with the brush, a row of runs at a time.
void Player::paintFlood(const FloodArea &area)
{
    const int top = area.top, bottom = area.bottom, left = area.left, right = area.right;
    // Reading the mask back costs a little for each pixel of the filled area's bounds.
    if (!spendPixels(std::uint64_t(right - left + 1) * std::uint64_t(bottom - top + 1) / 8))
        return;
    applyClip();
    applyRop(false);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(makeBrush(brush()));
    std::vector<QRect> runs;
    for (int y = top; y <= bottom; ++y) {
        runs.clear();
        for (int x = left; x <= right;) {
            if (!area.has(x, y)) {
                ++x;
                continue;
            }
            int x1 = x;
            while (x1 + 1 <= right && area.has(x1 + 1, y))
                ++x1;
            runs.push_back(QRect(x, y, x1 - x + 1, 1));
            x = x1 + 1;
        }
        if (!runs.empty())
            m_painter.drawRects(runs.data(), int(runs.size()));
    }
}

} // namespace tamvid::metafile::player
