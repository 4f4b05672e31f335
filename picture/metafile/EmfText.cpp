#include "picture/metafile/EmfPlayerState.h"

#include "base/CodePage1252.h"

#include <QFont>
#include <QFontMetricsF>

#include <numbers>

namespace tamvid::metafile::player {

namespace {

// The Symbol font's own encoding, for text in SYMBOL_CHARSET: letters are Greek, the
// upper half holds mathematical signs, arrows and the pieces of large brackets. Codes
// with no character (0x80-0x9F, 0xF0, 0xFF) draw as the replacement character.
QChar symbolChar(std::uint8_t b)
{
    static const char16_t upper[26] = {0x391, 0x392, 0x3A7, 0x394, 0x395, 0x3A6, 0x393, 0x397, 0x399,
                                       0x3D1, 0x39A, 0x39B, 0x39C, 0x39D, 0x39F, 0x3A0, 0x398, 0x3A1,
                                       0x3A3, 0x3A4, 0x3A5, 0x3C2, 0x3A9, 0x39E, 0x3A8, 0x396};
    static const char16_t lower[26] = {0x3B1, 0x3B2, 0x3C7, 0x3B4, 0x3B5, 0x3C6, 0x3B3, 0x3B7, 0x3B9,
                                       0x3D5, 0x3BA, 0x3BB, 0x3BC, 0x3BD, 0x3BF, 0x3C0, 0x3B8, 0x3C1,
                                       0x3C3, 0x3C4, 0x3C5, 0x3D6, 0x3C9, 0x3BE, 0x3C8, 0x3B6};
    static const char16_t high[96] = {
        0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663,
        0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
        0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022,
        0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5,
        0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
        0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
        0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
        0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
        0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C,
        0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA,
        0xFFFD, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,
        0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0xFFFD,
    };
    if (b >= 'A' && b <= 'Z')
        return QChar(upper[b - 'A']);
    if (b >= 'a' && b <= 'z')
        return QChar(lower[b - 'a']);
    if (b >= 0xA0)
        return QChar(high[b - 0xA0]);
    if (b >= 0x80)
        return QChar(0xFFFD);
    switch (b) {
    case 0x22: return QChar(0x2200);
    case 0x24: return QChar(0x2203);
    case 0x27: return QChar(0x220B);
    case 0x2A: return QChar(0x2217);
    case 0x2D: return QChar(0x2212);
    case 0x40: return QChar(0x2245);
    case 0x5C: return QChar(0x2234);
    case 0x5E: return QChar(0x22A5);
    case 0x60: return QChar(0x203E);
    case 0x7E: return QChar(0x223C);
    default: return QChar(b);
    }
}

// Text in a font of the symbol character set, or in the font named Symbol whatever
// character set it asks for, is in the Symbol encoding.
bool symbolEncoded(const Font &f)
{
    return f.charset == kSymbolCharset || f.face.compare(QStringLiteral("Symbol"), Qt::CaseInsensitive) == 0;
}

QString windows1252(ByteView bytes)
{
    QString s;
    s.reserve(qsizetype(bytes.size()));
    for (std::uint8_t b : bytes)
        s.append(QChar(kWindows1252[b]));
    return s;
}

} // namespace

QFont Player::makeFont(double &rotation) const
{
    const Font &f = m_dc.font->font;
    // Symbol text arrives mapped to Unicode (Greek and mathematical signs); the system's
    // symbol fonts here do not carry those code points, a serif face does.
    const bool symbol = symbolEncoded(f);
    QFont font(symbol ? QStringLiteral("DejaVu Serif") : f.face.isEmpty() ? QStringLiteral("MS Sans Serif") : f.face);
    if (symbol)
        font.setStyleHint(QFont::Serif);
    // The family bits only choose a face when the name is missing: with a name, a hint
    // would override fontconfig's own substitutes (Times New Roman to a serif face).
    switch (symbol ? 0x10 : !f.face.isEmpty() ? 0 : f.pitchAndFamily & 0xF0) {
    case 0x10: font.setStyleHint(QFont::Serif); break;
    case 0x20: font.setStyleHint(QFont::SansSerif); break;
    case 0x30: font.setStyleHint(QFont::TypeWriter); break;
    case 0x40: font.setStyleHint(QFont::Cursive); break;
    case 0x50: font.setStyleHint(QFont::Decorative); break;
    default: break;
    }
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    // Height along the text's vertical axis.
    double yScale = std::hypot(m_xform.m21(), m_xform.m22());
    double h = f.height == 0 ? 16.0 : std::abs(double(f.height));
    double pixels = h * yScale;
    font.setPixelSize(1000);
    if (f.height >= 0) {
        // A positive height is the character cell (ascent plus descent).
        QFontMetricsF m(font);
        double cell = m.ascent() + m.descent();
        if (cell > 0)
            pixels = pixels * 1000 / cell;
    }
    int px = int(std::lround(std::clamp(pixels, 1.0, kMaxFontPixels)));
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(std::clamp(f.weight == 0 ? 400 : f.weight, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    if (f.width > 0) {
        double xScale = std::hypot(m_xform.m11(), m_xform.m12());
        QFontMetricsF m(font);
        double average = m.averageCharWidth();
        if (average > 0) {
            double stretch = 100.0 * f.width * xScale / average;
            if (std::isfinite(stretch))
                font.setStretch(int(std::lround(std::clamp(stretch, 1.0, 4000.0))));
        }
    }
    // Escapement turns counter-clockwise on the device whatever the mapping, as in the
    // compatible graphics mode; a rotating world transform turns the text with it.
    rotation = f.escapement / 10.0;
    if (!axisAligned())
        rotation += std::atan2(-m_xform.m12(), m_xform.m11()) * 180 / std::numbers::pi;
    return font;
}

// A pixel of text costs about as much as this many pixels of a plain fill.
constexpr std::uint64_t kTextPixelCost = 2;

void Player::drawText(QPointF reference, const QString &text, std::uint32_t options, const QRect *rect,
                      const std::vector<double> &dx)
{
    if (!m_textOk)
        return;
    if (!spendElements(std::uint64_t(text.size()) * 16))
        return;
    m_painter.save();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (rect && (options & kEtoClipped))
        m_painter.setClipRect(*rect, m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    if (rect && (options & kEtoOpaque)) {
        if (spendArea(QRectF(*rect)))
            m_painter.fillRect(*rect, QColor::fromRgb(m_dc.bkColor));
    }
    if (text.isEmpty()) {
        m_painter.restore();
        return;
    }
    double rotation = 0;
    QFont font = makeFont(rotation);
    QFontMetricsF metrics(font);
    const double ascent = metrics.ascent(), descent = metrics.descent();
    std::vector<double> advances(std::size_t(text.size()));
    double xScale = std::hypot(m_xform.m11(), m_xform.m12());
    double total = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        double a = i < qsizetype(dx.size()) ? dx[std::size_t(i)] * xScale : metrics.horizontalAdvance(text[i]);
        advances[std::size_t(i)] = a;
        total += a;
    }
    if (!spendArea(QRectF(reference.x() - std::abs(total) - ascent, reference.y() - std::abs(total) - ascent,
                          2 * (std::abs(total) + ascent + descent), 2 * (std::abs(total) + ascent + descent)),
                   kTextPixelCost)) {
        m_painter.restore();
        return;
    }
    double x0 = 0;
    switch (m_dc.textAlign & kTaHorizontal) {
    case kTaRight: x0 = -total; break;
    case kTaCenter: x0 = -total / 2; break;
    default: break;
    }
    double baseline = 0;
    switch (m_dc.textAlign & kTaVertical) {
    case kTaBaseline: baseline = 0; break;
    case kTaBottom: baseline = -descent; break;
    default: baseline = ascent; break;
    }
    m_painter.translate(reference);
    m_painter.rotate(-rotation);
    if (m_dc.bkMode == kOpaque)
        m_painter.fillRect(QRectF(x0, baseline - ascent, total, ascent + descent), QColor::fromRgb(m_dc.bkColor));
    m_painter.setFont(font);
    m_painter.setPen(QColor::fromRgb(m_dc.textColor));
    double x = x0;
    if (dx.empty()) {
        m_painter.drawText(QPointF(x, baseline), text);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Keep surrogate pairs together.
            if (text[i].isHighSurrogate() && i + 1 < text.size()) {
                m_painter.drawText(QPointF(x, baseline), text.mid(i, 2));
                x += advances[std::size_t(i)] + advances[std::size_t(i + 1)];
                ++i;
                continue;
            }
            // Characters spaced out beyond the surface are not drawn at all.
            const double height = ascent + descent;
            const QRectF cell(x - height, baseline - ascent, std::abs(advances[std::size_t(i)]) + 2 * height, height);
            if (m_painter.worldTransform().mapRect(cell).intersects(QRectF(m_surface)))
                m_painter.drawText(QPointF(x, baseline), QString(text[i]));
            x += advances[std::size_t(i)];
        }
    }
    m_painter.restore();
    if (m_dc.textAlign & kTaUpdateCp) {
        QTransform inverse = m_xform.inverted();
        QTransform turn;
        turn.rotate(-rotation);
        QPointF endDevice = reference + turn.map(QPointF(x0 + total, 0)) - turn.map(QPointF(x0, 0));
        if ((m_dc.textAlign & kTaHorizontal) == 0)
            m_dc.position = inverse.map(endDevice);
    }
}

void Player::textOut(const RecordView &r, bool wide)
{
    // bounds, graphics mode, scales, then the text block
    QPointF ref(r.i32(36), r.i32(40));
    std::uint32_t n = r.u32(44), offString = r.u32(48), options = r.u32(52);
    QRect rect(QPoint(r.i32(56), r.i32(60)), QPoint(r.i32(64), r.i32(68)));
    std::uint32_t offDx = r.u32(72);
    if (!r.ok())
        return;
    const std::size_t charSize = wide ? 2 : 1;
    if (!r.hasArray(offString, n, charSize))
        return;
    QString text;
    if (options & kEtoGlyphIndex) {
        // Glyph indices of a font we do not have: nothing sensible can be drawn.
        n = 0;
    } else if (wide) {
        text.reserve(n);
        const bool symbol = symbolEncoded(m_dc.font->font);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint16_t c = r.u16(offString + 2 * std::size_t(i));
            // Symbol fonts are addressed through the private-use page F0xx.
            if (symbol && (c & 0xFF00) == 0xF000)
                text.append(symbolChar(std::uint8_t(c)));
            else if (symbol && c < 0x100)
                text.append(symbolChar(std::uint8_t(c)));
            else
                text.append(QChar(c));
        }
    } else if (symbolEncoded(m_dc.font->font)) {
        for (std::uint32_t i = 0; i < n; ++i)
            text.append(symbolChar(r.u8(offString + i)));
    } else {
        text = windows1252(r.sub(offString, n));
    }
    std::vector<double> dx;
    const std::size_t dxStride = (options & kEtoPdy) ? 8 : 4;
    if (offDx != 0 && n > 0 && r.hasArray(offDx, n, dxStride)) {
        dx.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            dx[i] = r.i32(offDx + i * dxStride);
    }
    QPointF at = (m_dc.textAlign & kTaUpdateCp) ? m_dc.position : ref;
    QRect deviceRect;
    bool hasRect = (options & (kEtoOpaque | kEtoClipped)) && rect.left() <= rect.right();
    if (hasRect)
        deviceRect = deviceBox(rect.left(), rect.top(), rect.right() + 0.0, rect.bottom() + 0.0);
    applyClip();
    drawText(dev(at), text, options, hasRect ? &deviceRect : nullptr, dx);
}

void Player::smallTextOut(const RecordView &r)
{
    QPointF ref(r.i32(8), r.i32(12));
    std::uint32_t n = r.u32(16), options = r.u32(20);
    if (!r.ok())
        return;
    std::size_t at = 36;
    QRect deviceRect;
    bool hasRect = !(options & kEtoNoRect);
    if (hasRect) {
        deviceRect = deviceBox(r.i32(36), r.i32(40), r.i32(44), r.i32(48));
        at = 52;
    }
    bool small = options & kEtoSmallChars;
    if (!r.ok() || !r.hasArray(at, n, small ? 1 : 2) || (options & kEtoGlyphIndex))
        return;
    QString text;
    if (small) {
        text = windows1252(r.sub(at, n));
    } else {
        for (std::uint32_t i = 0; i < n; ++i)
            text.append(QChar(r.u16(at + 2 * std::size_t(i))));
    }
    applyClip();
    drawText(dev(ref), text, options, hasRect ? &deviceRect : nullptr, {});
}

} // namespace tamvid::metafile::player
