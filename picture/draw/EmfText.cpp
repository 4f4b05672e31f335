#include "picture/draw/EmfPlayerState.h"

#include "base/CodePage1252.h"
#include "picture/metafile/WingdingsTable.h"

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
// character set it asks for, is in the Symbol encoding; text in the font named Wingdings
// is in that font's own encoding.
bool wingdingsEncoded(const Font &f)
{
    return f.face.compare(QStringLiteral("Wingdings"), Qt::CaseInsensitive) == 0;
}

bool symbolEncoded(const Font &f)
{
    return !wingdingsEncoded(f)
        && (f.charset == kSymbolCharset || f.face.compare(QStringLiteral("Symbol"), Qt::CaseInsensitive) == 0);
}

// The characters of one text record as the selected font's encoding gives them. A code
// may become two UTF-16 units (a pictograph beyond the basic plane): its advance then
// goes with the first unit and the second advances by nothing.
struct DecodedText {
    QString text;
    std::vector<std::uint8_t> units; // UTF-16 units of each code of the record
};

DecodedText decodeText(const RecordView &r, std::size_t at, std::uint32_t n, bool wide, const Font &font)
{
    DecodedText out;
    out.text.reserve(qsizetype(n));
    out.units.reserve(n);
    const bool wingdings = wingdingsEncoded(font), symbol = symbolEncoded(font);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint16_t c = wide ? r.u16(at + 2 * std::size_t(i)) : r.u8(at + i);
        // Symbol fonts are addressed through the private-use page F0xx too.
        const bool symbolCode = c < 0x100 || (c & 0xFF00) == 0xF000;
        const qsizetype before = out.text.size();
        if (wingdings && symbolCode) {
            const char32_t u = wingdingsChar(std::uint8_t(c));
            if (QChar::requiresSurrogates(u)) {
                out.text.append(QChar(QChar::highSurrogate(u)));
                out.text.append(QChar(QChar::lowSurrogate(u)));
            } else {
                out.text.append(QChar(char16_t(u)));
            }
        } else if (symbol && symbolCode) {
            out.text.append(symbolChar(std::uint8_t(c)));
        } else if (!wide) {
            out.text.append(QChar(kWindows1252[c]));
        } else {
            out.text.append(QChar(c));
        }
        out.units.push_back(std::uint8_t(out.text.size() - before));
    }
    return out;
}

// The bidirectional class of each UTF-16 unit of a line, as far as a line without
// embeddings needs it.
enum class BidiClass : std::uint8_t { L, R, Num, Neutral, Space };

std::vector<BidiClass> bidiClasses(const QString &text, bool rtlParagraph)
{
    using enum BidiClass;
    const qsizetype n = text.size();
    std::vector<BidiClass> cls(std::size_t(n), Neutral);
    BidiClass previous = rtlParagraph ? R : L;
    BidiClass lastStrong = previous;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t u = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
        BidiClass c = Neutral;
        switch (QChar::direction(u)) {
        case QChar::DirL: c = L; break;
        case QChar::DirR: case QChar::DirAL: c = R; break;
        // European digits after left-to-right letters are left-to-right themselves.
        case QChar::DirEN: c = lastStrong == L ? L : Num; break;
        case QChar::DirAN: c = Num; break;
        case QChar::DirWS: c = Space; break;
        case QChar::DirNSM: case QChar::DirBN: c = previous; break;
        default: c = Neutral; break;
        }
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            c = cls[std::size_t(i - 1)];
        cls[std::size_t(i)] = c;
        previous = c;
        if (c == L || c == R)
            lastStrong = c;
    }
    return cls;
}

// Levels: 0 or 1 for the paragraph, one more for text against its direction, and
// numbers always at an even level above right-to-left text.
std::vector<int> bidiLevels(const QString &text, const std::vector<BidiClass> &cls, bool rtlParagraph)
{
    using enum BidiClass;
    const qsizetype n = text.size();
    const int base = rtlParagraph ? 1 : 0;
    std::vector<int> level(std::size_t(n), base);
    auto strongOf = [&](qsizetype i) { return cls[std::size_t(i)] == Num ? R : cls[std::size_t(i)]; };
    for (qsizetype i = 0; i < n;) {
        if (cls[std::size_t(i)] != Neutral && cls[std::size_t(i)] != Space) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && (cls[std::size_t(j)] == Neutral || cls[std::size_t(j)] == Space))
            ++j;
        const BidiClass before = i > 0 ? strongOf(i - 1) : (base ? R : L);
        const BidiClass after = j < n ? strongOf(j) : (base ? R : L);
        const BidiClass resolved = before == after ? before : (base ? R : L);
        for (qsizetype k = i; k < j; ++k)
            level[std::size_t(k)] = resolved == R ? 1 : (base ? 2 : 0);
        i = j;
    }
    for (qsizetype i = 0; i < n; ++i) {
        switch (cls[std::size_t(i)]) {
        case L: level[std::size_t(i)] = base ? 2 : 0; break;
        case R: level[std::size_t(i)] = 1; break;
        case Num: level[std::size_t(i)] = 2; break;
        default: break; // neutrals resolved above
        }
    }
    // Trailing white space takes the paragraph's level.
    for (qsizetype i = n - 1; i >= 0 && QChar::direction(char32_t(text[i].unicode())) == QChar::DirWS; --i)
        level[std::size_t(i)] = base;
    return level;
}

// From the highest level down, each run at that level or above turns round.
std::vector<qsizetype> reorderByLevels(const QString &text, const std::vector<int> &level)
{
    const qsizetype n = text.size();
    std::vector<qsizetype> order(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        order[std::size_t(i)] = i;
    const int highest = n ? *std::max_element(level.begin(), level.end()) : 0;
    for (int l = highest; l >= 1; --l) {
        for (qsizetype i = 0; i < n;) {
            if (level[std::size_t(order[std::size_t(i)])] < l) {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < n && level[std::size_t(order[std::size_t(j)])] >= l)
                ++j;
            std::reverse(order.begin() + i, order.begin() + j);
            i = j;
        }
    }
    // A surrogate pair turned round is put back in its own order.
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (text[order[std::size_t(i)]].isLowSurrogate() && text[order[std::size_t(i + 1)]].isHighSurrogate())
            std::swap(order[std::size_t(i)], order[std::size_t(i + 1)]);
    }
    return order;
}

// The order in which the UTF-16 units of one line of text appear from left to right,
// by the bidirectional algorithm of Unicode for a line without embeddings: runs of
// right-to-left letters (Hebrew, Arabic) turn round, numbers among them keep their own
// order, neutral characters between two runs of one direction take that direction and
// otherwise the paragraph's, and trailing spaces stay at the paragraph's end. A
// right-to-left paragraph (the right-to-left reading order of the record or of the text
// alignment) lays the whole line out from the right. mirror tells which units draw their
// mirrored form (a parenthesis inside right-to-left text).
std::vector<qsizetype> visualOrder(const QString &text, bool rtlParagraph, std::vector<bool> &mirror)
{
    const std::vector<int> level = bidiLevels(text, bidiClasses(text, rtlParagraph), rtlParagraph);
    std::vector<qsizetype> order = reorderByLevels(text, level);
    const qsizetype n = text.size();
    mirror.assign(std::size_t(n), false);
    for (qsizetype i = 0; i < n; ++i)
        mirror[std::size_t(i)] = (level[std::size_t(i)] & 1) && text[i].hasMirrored();
    return order;
}

} // namespace

QFont Player::makeFont(double &rotation) const
{
    const Font &f = m_dc.font->font;
    // Symbol text arrives mapped to Unicode (Greek and mathematical signs); the system's
    // symbol fonts here do not carry those code points, a serif face does.
    const bool symbol = symbolEncoded(f);
    // Wingdings text arrives mapped to Unicode pictographs, dingbats and arrows: a face
    // with many of them draws it (others come from fontconfig's fallbacks).
    QFont font(symbol                ? QStringLiteral("DejaVu Serif")
                   : wingdingsEncoded(f) ? QStringLiteral("DejaVu Sans")
                   : f.face.isEmpty()    ? QStringLiteral("MS Sans Serif")
                                         : f.face);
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

// A pixel of text costs about as much as this many pixels of a plain fill; turned text
// (escapement, a rotating world transform) is filled as outlines, measured at about 25
// times the cost of a plain fill's pixel for large glyphs.
constexpr std::uint64_t kTextPixelCost = 2, kTurnedTextPixelCost = 24;

// A line of text as laid out: each character's advance (the low half of a surrogate pair
// has none of its own), their sum, and where the line starts and its baseline lies from
// the reference point.
struct TextLine {
    std::vector<double> advances;
    double extra = 0; // spacing added to every character, in whole pixels
    double total = 0;
    double ascent = 0, descent = 0;
    double x0 = 0, baseline = 0;
};

void Player::drawText(QPointF reference, const QString &text, std::uint32_t options, const QRect *rect,
                      const std::vector<double> &dx, bool glyphBoxes)
{
    if (!m_textOk)
        return;
    if (!spendElements(std::uint64_t(text.size()) * 16))
        return;
    m_painter.save();
    drawTextBox(options, rect);
    if (text.isEmpty()) {
        m_painter.restore();
        return;
    }
    double rotation = 0;
    QFont font = makeFont(rotation);
    const TextLine line = layOutText(text, dx, glyphBoxes, QFontMetricsF(font));
    const double ascent = line.ascent, descent = line.descent, total = line.total;
    const std::uint64_t pixelCost = std::fmod(rotation, 360.0) != 0 ? kTurnedTextPixelCost : kTextPixelCost;
    if (!spendArea(QRectF(reference.x() - std::abs(total) - ascent, reference.y() - std::abs(total) - ascent,
                          2 * (std::abs(total) + ascent + descent), 2 * (std::abs(total) + ascent + descent)),
                   pixelCost)) {
        m_painter.restore();
        return;
    }
    const bool rtl = (options & kEtoRtlReading) || (m_dc.textAlign & kTaRtlReading);
    m_painter.translate(reference);
    m_painter.rotate(-rotation);
    if (m_dc.bkMode == kOpaque)
        m_painter.fillRect(QRectF(line.x0, line.baseline - ascent, total, ascent + descent),
                           QColor::fromRgb(m_dc.bkColor));
    m_painter.setFont(font);
    m_painter.setPen(QPen(QColor::fromRgb(m_dc.textColor), 0));
    m_painter.setBrush(Qt::NoBrush);
    if (dx.empty() && line.extra == 0 && !glyphBoxes) {
        // The whole string in one, shaped and laid out in both directions by Qt.
        m_painter.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        m_painter.drawText(QPointF(line.x0, line.baseline), text);
    } else {
        drawCharacters(text, line, rtl, glyphBoxes, pixelCost);
    }
    m_painter.restore();
    if (m_dc.textAlign & kTaUpdateCp)
        moveAfterText(reference, rotation, line);
}

// The options' rectangle: a clip for the text, a box filled with the background colour.
void Player::drawTextBox(std::uint32_t options, const QRect *rect)
{
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (rect && (options & kEtoClipped))
        m_painter.setClipRect(*rect, m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    if (rect && (options & kEtoOpaque)) {
        if (spendArea(QRectF(*rect)))
            m_painter.fillRect(*rect, QColor::fromRgb(m_dc.bkColor));
    }
}

// The advances, given or measured, and the line's place by the text alignment.
TextLine Player::layOutText(const QString &text, const std::vector<double> &dx, bool glyphBoxes,
                            const QFontMetricsF &metrics) const
{
    TextLine line;
    line.ascent = metrics.ascent(), line.descent = metrics.descent();
    line.advances.resize(std::size_t(text.size()));
    const double xScale = std::hypot(m_xform.m11(), m_xform.m12());
    // Character extra spacing widens every character's advance, given or measured.
    // The system rounds it to whole pixels.
    line.extra = std::round(std::clamp(m_dc.charExtra * xScale, -kCoordLimit, kCoordLimit));
    // Glyphs of a font that is not here advance by the font's average width.
    const double standInAdvance = metrics.averageCharWidth();
    for (qsizetype i = 0; i < text.size(); ++i) {
        double a = 0;
        if (i < qsizetype(dx.size()))
            a = dx[std::size_t(i)] * xScale;
        else if (glyphBoxes)
            a = standInAdvance;
        else if (!text[i].isLowSurrogate())
            a = metrics.horizontalAdvance(text.mid(i, text[i].isHighSurrogate() ? 2 : 1));
        if (!text[i].isLowSurrogate())
            a += line.extra;
        line.advances[std::size_t(i)] = std::isfinite(a) ? std::clamp(a, -kCoordLimit, kCoordLimit) : 0.0;
        line.total += line.advances[std::size_t(i)];
    }
    switch (m_dc.textAlign & kTaHorizontal) {
    case kTaRight: line.x0 = -line.total; break;
    case kTaCenter: line.x0 = -line.total / 2; break;
    default: break;
    }
    switch (m_dc.textAlign & kTaVertical) {
    case kTaBaseline: line.baseline = 0; break;
    case kTaBottom: line.baseline = -line.descent; break;
    default: line.baseline = line.ascent; break;
    }
    return line;
}

// Character by character at the line's advances, in the order the characters appear on
// the line. Glyph indices come already in that order.
void Player::drawCharacters(const QString &text, const TextLine &line, bool rtl, bool glyphBoxes,
                            std::uint64_t pixelCost)
{
    const std::vector<double> &advances = line.advances;
    const double ascent = line.ascent, baseline = line.baseline;
    std::vector<bool> mirror;
    std::vector<qsizetype> order;
    if (glyphBoxes) {
        order.resize(std::size_t(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i)
            order[std::size_t(i)] = i;
        mirror.assign(order.size(), false);
    } else {
        order = visualOrder(text, rtl, mirror);
    }
    const double height = line.ascent + line.descent;
    const QRect surface = m_surface.adjusted(-1, -1, 1, 1);
    double x = line.x0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const qsizetype i = order[k];
        // Keep surrogate pairs together.
        const bool pair = text[i].isHighSurrogate() && k + 1 < order.size() && order[k + 1] == i + 1;
        const double advance = advances[std::size_t(i)] + (pair ? advances[std::size_t(i + 1)] : 0.0);
        // Characters spaced out beyond the surface are not drawn at all; each one
        // drawn pays for the pixels its cell covers on the surface, so that glyphs
        // stacked on one another (advances of 0, a huge font) cost what they touch.
        const QRectF cell(std::min(x, x + advance) - height, baseline - ascent, std::abs(advance) + 2 * height,
                          height);
        const QRectF deviceCell = m_painter.worldTransform().mapRect(cell);
        if (deviceCell.intersects(QRectF(surface))) {
            if (!spendArea(deviceCell, pixelCost))
                break;
            if (glyphBoxes) {
                // An outline of the glyph's cell: its advance less one column, so that
                // neighbouring boxes stand apart, from the line's top to its bottom.
                const double left = std::round(std::min(x, x + advance));
                const double width = std::round(std::abs(advance));
                const double right = left + std::max(0.0, width >= 3 ? width - 2 : width - 1);
                const double top = std::round(baseline - ascent);
                const double bottom = top + std::max(0.0, std::round(height) - 1);
                m_painter.drawRect(QRectF(left, top, right - left, bottom - top));
            } else if (pair) {
                m_painter.drawText(QPointF(x, baseline), text.mid(i, 2));
            } else {
                const QChar c = mirror[std::size_t(i)] ? text[i].mirroredChar() : text[i];
                m_painter.drawText(QPointF(x, baseline), QString(c));
            }
        }
        x += advance;
        if (pair)
            ++k;
    }
}

// TA_UPDATECP: the current position moves to the line's end (left and right aligned
// text only).
void Player::moveAfterText(QPointF reference, double rotation, const TextLine &line)
{
    QTransform inverse = m_xform.inverted();
    QTransform turn;
    turn.rotate(-rotation);
    QPointF endDevice = reference + turn.map(QPointF(line.x0 + line.total, 0)) - turn.map(QPointF(line.x0, 0));
    if ((m_dc.textAlign & kTaHorizontal) == 0)
        m_dc.position = inverse.map(endDevice);
}

// The EMRTEXT block at offset at of a text record: reference point, characters, options,
// rectangle and advances, the offsets counted from the record's start.
void Player::emrText(const RecordView &r, std::size_t at, bool wide)
{
    QPointF ref(r.i32(at), r.i32(at + 4));
    std::uint32_t n = r.u32(at + 8), offString = r.u32(at + 12), options = r.u32(at + 16);
    QRect rect(QPoint(r.i32(at + 20), r.i32(at + 24)), QPoint(r.i32(at + 28), r.i32(at + 32)));
    std::uint32_t offDx = r.u32(at + 36);
    if (!r.ok())
        return;
    const bool glyphs = options & kEtoGlyphIndex;
    const std::size_t charSize = wide ? 2 : 1;
    if (!r.hasArray(offString, n, charSize))
        return;
    QString text;
    std::vector<std::uint8_t> units;
    if (glyphs) {
        // Glyph indices belong to the font that made the file, which is not here, and
        // such records carry no characters: each glyph is drawn as a box at its advance.
        text = QString(qsizetype(n), QChar(0x25A1));
        units.assign(n, 1);
    } else {
        DecodedText decoded = decodeText(r, offString, n, wide, m_dc.font->font);
        text = std::move(decoded.text);
        units = std::move(decoded.units);
    }
    std::vector<double> dx;
    const std::size_t dxStride = (options & kEtoPdy) ? 8 : 4;
    if (offDx != 0 && n > 0 && r.hasArray(offDx, n, dxStride)) {
        dx.reserve(std::size_t(text.size()));
        for (std::uint32_t i = 0; i < n; ++i) {
            dx.push_back(r.i32(offDx + i * dxStride));
            if (units[i] == 2)
                dx.push_back(0);
        }
    }
    QPointF point = (m_dc.textAlign & kTaUpdateCp) ? m_dc.position : ref;
    QRect deviceRect;
    bool hasRect = (options & (kEtoOpaque | kEtoClipped)) && rect.left() <= rect.right();
    if (hasRect)
        deviceRect = deviceBox(rect.left(), rect.top(), rect.right() + 0.0, rect.bottom() + 0.0);
    applyClip();
    drawText(dev(point), text, options, hasRect ? &deviceRect : nullptr, dx, glyphs);
}

void Player::textOut(const RecordView &r, bool wide)
{
    // bounds, graphics mode, scales, then the text block
    emrText(r, 36, wide);
}

// POLYTEXTOUT: bounds, graphics mode, scales, the number of strings, then one text
// block for each, each drawn as a text record of its own draws it.
void Player::polyTextOut(const RecordView &r, bool wide)
{
    constexpr std::size_t kCountAt = 36, kFirstAt = 40, kBlockSize = 40;
    std::uint32_t count = r.u32(kCountAt);
    if (!r.ok() || !r.hasArray(kFirstAt, count, kBlockSize))
        return;
    for (std::uint32_t i = 0; i < count && !m_exhausted; ++i)
        emrText(r, kFirstAt + kBlockSize * std::size_t(i), wide);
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
    const bool small = options & kEtoSmallChars, glyphs = options & kEtoGlyphIndex;
    if (!r.ok() || !r.hasArray(at, n, small ? 1 : 2))
        return;
    QString text;
    if (glyphs)
        text = QString(qsizetype(n), QChar(0x25A1));
    else
        text = decodeText(r, at, n, !small, m_dc.font->font).text;
    applyClip();
    drawText(dev(ref), text, options, hasRect ? &deviceRect : nullptr, {}, glyphs);
}

} // namespace tamvid::metafile::player
