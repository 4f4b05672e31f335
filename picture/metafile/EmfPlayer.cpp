/*
 * Replays the records of an enhanced metafile through a QPainter while tracking device-context
 * state. playEmf prepares the painter and runs a Player, whose loop hands records to play;
 * handlers there change the state, the object table or the current path, or map geometry to
 * destination pixels and paint it. The combined transform must be recomputed after mapping
 * changes, and the painter's clip reapplied after clip changes. Work is charged against a budget
 * of records, elements and pixels, and playback stops when it runs out. Raster operations that
 * combine with existing pixels, and flood fills, access the image directly.
 */
#include "EmfPlayer.h"

#include "Dib.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QtGlobal>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace tamvid::metafile {

namespace {

// Mapping modes, background modes and other enumerations of the graphics device
// interface, with the values the records carry.
constexpr int kMmText = 1, kMmLoMetric = 2, kMmHiMetric = 3, kMmLoEnglish = 4, kMmHiEnglish = 5, kMmTwips = 6,
              kMmIsotropic = 7, kMmAnisotropic = 8;
constexpr int kTransparent = 1, kOpaque = 2;
constexpr int kAlternate = 1;
constexpr int kR2CopyPen = 13, kR2Nop = 11;
constexpr int kAdCounterClockwise = 1;
constexpr int kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5;
// Alignment consists of fields, not independent flags: kTaCenter (6) contains the bit of kTaRight
// (2), and kTaBaseline (24) contains that of kTaBottom (8). Mask with kTaHorizontal or kTaVertical
// and compare the whole result; testing a single bit would take centred text for right-aligned
// text.
constexpr std::uint32_t kTaUpdateCp = 1, kTaHorizontal = 6, kTaRight = 2, kTaCenter = 6, kTaVertical = 24,
                        kTaBottom = 8, kTaBaseline = 24;
constexpr std::uint32_t kEtoOpaque = 0x2, kEtoClipped = 0x4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000,
                        kEtoNoRect = 0x100, kEtoSmallChars = 0x200;
// The low four bits hold the line style as a number, with end cap, join and the geometric bit
// above them. Mask with kPsStyleMask before comparing, since kPsUserStyle (7) shares bits with
// kPsNull (5).
constexpr std::uint32_t kPsStyleMask = 0xF, kPsNull = 5, kPsEndCapMask = 0xF00, kPsEndCapSquare = 0x100,
                        kPsEndCapFlat = 0x200, kPsJoinMask = 0xF000, kPsJoinBevel = 0x1000, kPsJoinMiter = 0x2000,
                        kPsUserStyle = 7, kPsAlternate = 8, kPsGeometric = 0x10000;
constexpr std::uint32_t kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3, kBsDibPattern = 5,
                        kBsDibPatternPt = 6;
// Set in an object index to name a predefined object. objectAt strips it and passes the rest to
// stockObject, so 0x80000007 is the black pen.
constexpr std::uint32_t kStockObject = 0x80000000u;
constexpr int kSymbolCharset = 2;
// Saves beyond this depth are ignored, which bounds how many copies of DcState a file can make the
// player hold.
constexpr std::size_t kMaxSaveDepth = 4096;
// Applied both to the handle count of the header and to the indexes in creation records; otherwise
// one large index could size the whole table.
constexpr std::size_t kMaxObjects = 65536;
// Device coordinates are kept within this range; far beyond any bitmap, close enough
// for the rasterizer's fixed-point arithmetic.
constexpr double kCoordLimit = 1 << 22;
// The upper bound for the pixel size in makeFont, reached when a large logical height meets a
// large scale.
constexpr double kMaxFontPixels = 8192;
constexpr double kMaxPenWidth = 32767;

// A pen as its record describes it. makePen turns it into a QPen at drawing time, because the
// width in pixels depends on the transform then in force. For extended pens the geometric bit
// decides whether the width scales; other pens scale as a matter of course.
struct Pen {
    std::uint32_t style = 0; // PS_SOLID, cosmetic
    double width = 0;        // logical units
    QRgb color = qRgb(0, 0, 0);
    bool extended = false;
    std::vector<double> userDashes;
};

// Kept in record form until makeBrush builds the QBrush, because hatches and mono patterns take
// the text and background colours current at the time of drawing, not at creation.
struct Brush {
    std::uint32_t style = kBsSolid;
    QRgb color = qRgb(255, 255, 255);
    std::uint32_t hatch = 0;
    QImage pattern;    // colour pattern
    bool mono = false; // pattern bits take the text and background colours
};

struct Font {
    // A positive height is the character cell, a negative one the size of the letters without
    // internal leading, and zero selects a default of 16 units; makeFont tells them apart. The
    // escapement is in tenths of a degree, so 900 is a quarter turn.
    std::int32_t height = 0, width = 0, escapement = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    std::uint8_t charset = 0, pitchAndFamily = 0;
    QString face;
};

// One slot of the object table. The kind says which of the three members carries meaning; Other
// marks something that occupies an index but has no effect when selected. Objects are shared as
// const, so the table, the current state and saved states can hold the same one.
struct Object {
    enum class Kind { Pen, Brush, Font, Other } kind = Kind::Other;
    Pen pen;
    Brush brush;
    Font font;
};

using ObjectPtr = std::shared_ptr<const Object>;

// The state that a save copies and a restore brings back. The path under construction lives in
// Player instead and so survives a restore. Pen, brush and font are non-null once the constructor
// has run, because selecting replaces them only with an existing object of the matching kind.
struct DcState {
    int mapMode = kMmText;
    double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
    double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
    QTransform world;
    int bkMode = kOpaque;
    QRgb bkColor = qRgb(255, 255, 255);
    QRgb textColor = qRgb(0, 0, 0);
    int rop2 = kR2CopyPen;
    int polyFillMode = kAlternate;
    std::uint32_t textAlign = 0;
    int arcDirection = kAdCounterClockwise;
    double miterLimit = 10;
    ObjectPtr pen, brush, font;
    // Kept in logical units, so a later change of mapping moves where the next line starts. Code
    // that finds an end point in device space has to map it back through the inverse transform.
    QPointF position; // logical
    QPointF brushOrigin; // reference-device pixels
    // No value means unrestricted, whereas an empty region means that nothing may be painted, so
    // the two must stay distinct. Both regions are in destination pixels and are intersected when
    // applied.
    std::optional<QRegion> clip;
    std::optional<QRegion> metaClip;
};

// The record stores red in the lowest byte, the reverse of QRgb: 0x000000FF is pure red and
// 0x00FF0000 pure blue. The top byte is dropped and the result is opaque.
QRgb colorRef(std::uint32_t c)
{
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Floats from a record can hold infinities or NaN, and products of large scales can overflow. One
// such entry would spread to the points mapped with it, so transforms are tested as a whole.
bool finite(const QTransform &t)
{
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22())
        && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

// The Symbol font's own encoding, for text in SYMBOL_CHARSET: letters map to Greek.
QChar symbolChar(std::uint8_t b)
{
    static const char16_t upper[26] = {0x391, 0x392, 0x3A7, 0x394, 0x395, 0x3A6, 0x393, 0x397, 0x399,
                                       0x3D1, 0x39A, 0x39B, 0x39C, 0x39D, 0x39F, 0x3A0, 0x398, 0x3A1,
                                       0x3A3, 0x3A4, 0x3A5, 0x3C2, 0x3A9, 0x39E, 0x3A8, 0x396};
    static const char16_t lower[26] = {0x3B1, 0x3B2, 0x3C7, 0x3B4, 0x3B5, 0x3C6, 0x3B3, 0x3B7, 0x3B9,
                                       0x3D5, 0x3BA, 0x3BB, 0x3BC, 0x3BD, 0x3BF, 0x3C0, 0x3B8, 0x3C1,
                                       0x3C3, 0x3C4, 0x3C5, 0x3D6, 0x3C9, 0x3BE, 0x3C8, 0x3B6};
    if (b >= 'A' && b <= 'Z')
        return QChar(upper[b - 'A']);
    if (b >= 'a' && b <= 'z')
        return QChar(lower[b - 'a']);
    switch (b) {
    case 0x22: return QChar(0x2200);
    case 0x24: return QChar(0x2203);
    case 0x27: return QChar(0x220B);
    case 0x2A: return QChar(0x2217);
    case 0x2D: return QChar(0x2212);
    case 0x40: return QChar(0x2245);
    case 0xA3: return QChar(0x2264);
    case 0xA5: return QChar(0x221E);
    case 0xB1: return QChar(0x00B1);
    case 0xB3: return QChar(0x2265);
    case 0xB4: return QChar(0x00D7);
    case 0xB7: return QChar(0x2022);
    case 0xB9: return QChar(0x2260);
    case 0xBA: return QChar(0x2261);
    case 0xBB: return QChar(0x2248);
    case 0xD6: return QChar(0x221A);
    case 0xE5: return QChar(0x2211);
    case 0xF2: return QChar(0x222B);
    // A byte without an entry above keeps its value as the code point, so digits pass through
    // unchanged.
    default: return QChar(b);
    }
}

QString windows1252(ByteView bytes)
{
    // Covers the bytes 0x80 to 0x9F, the range where this code page departs from Latin-1. Outside
    // it the byte value is the code point, so 0xE9 becomes U+00E9 without a lookup.
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString s;
    s.reserve(qsizetype(bytes.size()));
    for (std::uint8_t b : bytes)
        s.append(b >= 0x80 && b < 0xA0 ? QChar(high[b - 0x80]) : QChar(b));
    return s;
}

struct SourceSampler;

// Holds references to the document and painter and a bare pointer to the image, so these must
// outlive it. An instance is meant for one run: state, object table and the remaining budget carry
// on from wherever the last record left them.
class Player {
public:
    Player(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest, const PlaybackBudget &budget);
    bool run();

private:
    // Budget.
    bool spendElements(std::uint64_t n);
    bool spendArea(const QRectF &deviceBounds);

    // Transforms.
    void recomputeTransform();
    // Clamping follows the mapping, so an extreme coordinate ends at the limit instead of
    // overflowing the integer conversions made later on.
    QPointF dev(double x, double y) const { return clampPoint(m_xform.map(QPointF(x, y))); }
    QPointF dev(const QPointF &p) const { return dev(p.x(), p.y()); }
    // NaN needs its own test because std::clamp would hand it back unchanged, and rounding it to
    // an integer has no defined result.
    static double clampCoord(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kCoordLimit, kCoordLimit); }
    static QPointF clampPoint(QPointF p) { return QPointF(clampCoord(p.x()), clampCoord(p.y())); }
    // An exact test on purpose: shapes take the integer-box route only when no shear or rotation
    // is present at all. A quarter turn counts as not aligned, since its m12 and m21 are not zero.
    bool axisAligned() const { return m_xform.m12() == 0 && m_xform.m21() == 0; }
    // The geometric mean of the axis scales, for lengths without a direction such as pen widths:
    // scales of 2 and 8 give 4. The absolute value lets a mirrored mapping, whose determinant is
    // negative, work too.
    double lengthScale() const { return std::sqrt(std::abs(m_xform.determinant())); }
    QRect deviceBox(double l, double t, double r, double b) const;
    void setFixedExtents(int mode);

    // Objects.
    ObjectPtr objectAt(std::uint32_t index) const;
    ObjectPtr stockObject(std::uint32_t index) const;
    void storeObject(std::uint32_t index, std::shared_ptr<Object> object);
    // Dereferenced without a test, relying on the selected objects never being null.
    const Pen &pen() const { return m_dc.pen->pen; }
    const Brush &brush() const { return m_dc.brush->brush; }

    // Drawing.
    bool penVisible() const;
    bool brushVisible() const;
    QPen makePen() const;
    QBrush makeBrush(const Brush &brush) const;
    QBrush withOrigin(QBrush brush) const;
    void applyRop(bool forPen);
    void applyClip();
    void fillPath(const QPainterPath &devicePath, const Brush &brush);
    void strokePath(const QPainterPath &devicePath);
    void fillAndStroke(const QPainterPath &fill, const QPainterPath &stroke, bool doFill);
    void addOrDraw(const QPainterPath &fill, const QPainterPath &stroke, bool closed);

    // Record handlers.
    void play(std::uint32_t type, const RecordView &r);
    void polyRecord(std::uint32_t type, const RecordView &r, bool sixteen);
    void polyPolyRecord(std::uint32_t type, const RecordView &r, bool sixteen);
    void polyDraw(const RecordView &r, bool sixteen);
    void boxShape(std::uint32_t type, const RecordView &r);
    void arcShape(std::uint32_t type, const RecordView &r);
    QPainterPath arcPath(const QRectF &box, QPointF start, QPointF end, int kind, bool ccw, bool lineToStart);
    void angleArc(const RecordView &r);
    void textOut(const RecordView &r, bool wide);
    void smallTextOut(const RecordView &r);
    void drawText(QPointF reference, const QString &text, std::uint32_t options, const QRect *rect,
                  const std::vector<double> &dx);
    QFont makeFont(double &rotationDegrees) const;
    void blit(std::uint32_t type, const RecordView &r);
    void drawBlit(const QRectF &destLogical, const QImage *src, const QRect &srcRect, std::uint32_t rop,
                  std::optional<QRgb> transparentKey);
    void ropBlit(const QRect &area, const SourceSampler *source, std::uint32_t rop);
    void gradientFill(const RecordView &r);
    void regionRecord(std::uint32_t type, const RecordView &r);
    std::optional<QRegion> readRegion(const RecordView &r, std::size_t at, std::size_t size, bool logical) const;
    void combineClip(const std::optional<QRegion> &region, int mode);
    void createBrushFromDib(const RecordView &r, bool mono);
    void createExtPen(const RecordView &r);
    void createFont(const RecordView &r);
    void floodFill(const RecordView &r);
    QRegion surfaceRegion() const { return QRegion(m_surface); }

    const EmfDocument &m_doc;
    QPainter &m_painter;
    // Null when the target's pixels cannot be reached; flood fills are then skipped and raster
    // operations simplified. When set, it has to be the image the painter draws on, with 32-bit
    // pixels, because rows are read and written as QRgb.
    QImage *m_image;
    QRect m_dest;
    QRect m_surface;
    // A private copy that counts down, so the caller's figures are left untouched.
    PlaybackBudget m_budget;
    // Never cleared once set. It makes run stop after the current record and report the picture as
    // incomplete.
    bool m_exhausted = false;

    // Fixed by the constructor from the header's frame, unlike the two transforms below, which
    // follow the mapping state.
    QTransform m_play;  // reference-device pixels -> destination pixels
    QTransform m_page;  // logical -> reference-device pixels, without the world transform
    QTransform m_xform; // logical -> destination pixels
    // False when the current mapping collapses or overflows. Handlers that paint or invert the
    // transform test it first, since a singular transform has no inverse to recover the current
    // position with. A later mapping record can make it true again.
    bool m_drawable = true;
    double m_refPxPerMmX = 1, m_refPxPerMmY = 1;

    DcState m_dc;
    std::vector<DcState> m_saved;
    // Indexed by the numbers in the records. A null entry is a slot that was never filled or has
    // been deleted, and slot 0 stays unused.
    std::vector<ObjectPtr> m_objects;

    bool m_inPath = false;
    // Tells whether the next connected line in a path bracket must first open a figure at the
    // current position. It is set by a move or a closed figure and cleared once an open figure has
    // been added.
    bool m_pathNeedsMove = true;
    // Remains after the bracket ends, until it is painted, turned into a clip, aborted or replaced
    // by a new bracket. Points are mapped as they are recorded, so changing the transform
    // afterwards does not move them.
    QPainterPath m_path; // destination pixels
    bool m_textOk = false;
};

Player::Player(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest,
               const PlaybackBudget &budget)
    : m_doc(doc), m_painter(painter), m_image(image), m_dest(dest), m_budget(budget)
{
    const EmfHeader &h = doc.header();
    // The bounds used for charging pixels and for cutting blits: the whole image if there is one,
    // else the size of the paint device, else just the destination.
    m_surface = image ? image->rect() : QRect(dest);
    if (!image && painter.device())
        m_surface = QRect(0, 0, painter.device()->width(), painter.device()->height());
    // A header without usable device sizes leaves one pixel per millimetre, so the frame still has
    // a finite size.
    if (h.deviceMillimetres.cx > 0 && h.devicePixels.cx > 0)
        m_refPxPerMmX = double(h.devicePixels.cx) / h.deviceMillimetres.cx;
    if (h.deviceMillimetres.cy > 0 && h.devicePixels.cy > 0)
        m_refPxPerMmY = double(h.devicePixels.cy) / h.deviceMillimetres.cy;
    // The frame in reference-device pixels, mapped onto dest.
    double fl = h.frame.left * m_refPxPerMmX / 100.0, fr = h.frame.right * m_refPxPerMmX / 100.0;
    double ft = h.frame.top * m_refPxPerMmY / 100.0, fb = h.frame.bottom * m_refPxPerMmY / 100.0;
    // Frame edges are in hundredths of a millimetre. At 4 pixels per millimetre, edges 0 and 10000
    // become 0 and 400 pixels, and a destination 800 wide gives a scale of 2. A frame without
    // extent keeps scale 1 rather than dividing by zero.
    double sx = fr != fl ? dest.width() / (fr - fl) : 1.0;
    double sy = fb != ft ? dest.height() / (fb - ft) : 1.0;
    // The translation puts the frame's top left corner on that of dest: fl * sx plus dest.left() -
    // fl * sx leaves dest.left().
    m_play = QTransform(sx, 0, 0, sy, dest.left() - fl * sx, dest.top() - ft * sy);

    auto defaults = std::make_shared<Object>();
    // These three selections must be in place before the first record, because a file may draw
    // without selecting anything and the accessors do not test for null.
    m_dc.pen = stockObject(7);    // BLACK_PEN
    m_dc.brush = stockObject(0);  // WHITE_BRUSH
    m_dc.font = stockObject(13);  // SYSTEM_FONT
    // At least one slot exists because index 0 is reserved. The handle count comes from the file
    // and is only a starting size; storeObject grows the table when a higher index turns up.
    m_objects.resize(std::min<std::size_t>(std::max<std::size_t>(h.handleCount, 1), kMaxObjects));
    // Text needs an application object for its fonts. If none can be had, drawText returns early
    // and the other records still play.
    m_textOk = ensureTextRendering();
    recomputeTransform();
}

// Charges n units before the work is done. If they do not fit, the rest of the budget is forfeited
// and the caller must leave out its work: with 100 left, a request for 101 fails and so does any
// later request above zero.
bool Player::spendElements(std::uint64_t n)
{
    if (n > m_budget.elements) {
        m_budget.elements = 0;
        m_exhausted = true;
        return false;
    }
    m_budget.elements -= n;
    return true;
}

// Charges for the part of the bounds that lies on the surface, with one pixel added per side for
// rounding: a 100 by 50 area costs 101 * 51 + 1 = 5152. Something entirely off the surface still
// costs 1, so that large numbers of such shapes are not free.
bool Player::spendArea(const QRectF &bounds)
{
    QRectF visible = bounds.intersected(QRectF(m_surface));
    double area = visible.isValid() ? (visible.width() + 1) * (visible.height() + 1) : 0.0;
    // Bounds that are not numbers at all cost the whole budget.
    std::uint64_t units = area >= 0 && area < 1e18 ? std::uint64_t(area) + 1 : std::uint64_t(-1);
    if (units > m_budget.pixels) {
        m_budget.pixels = 0;
        m_exhausted = true;
        return false;
    }
    m_budget.pixels -= units;
    return true;
}

// Expresses a mapping mode as window and viewport extents, so that recomputeTransform needs no
// case per mode. With a device of 320 mm and 1280 pixels, kMmHiMetric gives a window extent of
// 32000 and a scale of 1280 / 32000 = 0.04 pixels per unit.
void Player::setFixedExtents(int mode)
{
    const EmfHeader &h = m_doc.header();
    double mmx = h.deviceMillimetres.cx, mmy = h.deviceMillimetres.cy;
    double pxx = h.devicePixels.cx, pxy = h.devicePixels.cy;
    double unitsPerMm = 1;
    switch (mode) {
    case kMmLoMetric: case kMmIsotropic: unitsPerMm = 10; break;
    case kMmHiMetric: unitsPerMm = 100; break;
    case kMmLoEnglish: unitsPerMm = 100 / 25.4; break;
    case kMmHiEnglish: unitsPerMm = 1000 / 25.4; break;
    case kMmTwips: unitsPerMm = 1440 / 25.4; break;
    // kMmText ends up here: one unit is one pixel and y grows downwards.
    default:
        m_dc.winExtX = m_dc.winExtY = m_dc.vpExtX = m_dc.vpExtY = 1;
        return;
    }
    m_dc.winExtX = mmx * unitsPerMm;
    m_dc.winExtY = mmy * unitsPerMm;
    m_dc.vpExtX = pxx;
    // The minus sign makes logical y grow upwards in the metric and English modes. The isotropic
    // mode starts out this way as well, until a record sets its extents.
    m_dc.vpExtY = -pxy;
}

// Must follow every change to the extents, origins, mapping mode or world transform, since the
// drawing code reads only the results. A zero extent gives a zero scale, hence a zero determinant,
// and turns drawing off instead of dividing by zero.
void Player::recomputeTransform()
{
    double sx = m_dc.winExtX != 0 ? m_dc.vpExtX / m_dc.winExtX : 0;
    double sy = m_dc.winExtY != 0 ? m_dc.vpExtY / m_dc.winExtY : 0;
    if (m_dc.mapMode == kMmIsotropic) {
        // The system shrinks the larger viewport extent so both axes share one scale.
        double s = std::min(std::abs(sx), std::abs(sy));
        // copysign keeps the direction of each axis while equalizing the size: 2 and -3 become 2
        // and -2.
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
    }
    // Written out, x becomes (x - winOrgX) * sx + vpOrgX. With window origin 100, scale 2 and
    // viewport origin 10, x = 150 lands on 110.
    m_page = QTransform(sx, 0, 0, sy, m_dc.vpOrgX - m_dc.winOrgX * sx, m_dc.vpOrgY - m_dc.winOrgY * sy);
    // QTransform multiplies row vectors, so the leftmost factor acts first: world, then page, then
    // the fit into the destination. Swapping factors changes the picture.
    m_xform = m_dc.world * m_page * m_play;
    m_drawable = finite(m_xform) && m_xform.determinant() != 0 && std::isfinite(m_xform.determinant());
}

// Sorting the corners makes reversed input and negative scales yield an upright box. Under the
// identity, 10 to 20 gives left 10, right 19 and width 10; equal edges give width 0, which callers
// can detect as empty.
QRect Player::deviceBox(double l, double t, double r, double b) const
{
    QPointF a = dev(l, t), c = dev(r, b);
    int x0 = int(std::lround(std::min(a.x(), c.x()))), x1 = int(std::lround(std::max(a.x(), c.x())));
    int y0 = int(std::lround(std::min(a.y(), c.y()))), y1 = int(std::lround(std::max(a.y(), c.y())));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)); // right and bottom edges excluded
}

// Builds a fresh object on each call from the number without its high bit. A number that is not
// listed gives null, which the selecting code takes as nothing to do.
ObjectPtr Player::stockObject(std::uint32_t index) const
{
    auto o = std::make_shared<Object>();
    auto brush = [&](int grey) {
        o->kind = Object::Kind::Brush;
        o->brush.color = qRgb(grey, grey, grey);
    };
    switch (index) {
    case 0: brush(255); break;
    case 1: brush(192); break;
    case 2: brush(128); break;
    case 3: brush(64); break;
    case 4: brush(0); break;
    case 5:
        o->kind = Object::Kind::Brush;
        o->brush.style = kBsNull;
        break;
    case 6:
        o->kind = Object::Kind::Pen;
        o->pen.color = qRgb(255, 255, 255);
        break;
    case 7: o->kind = Object::Kind::Pen; break;
    case 8:
        o->kind = Object::Kind::Pen;
        o->pen.style = kPsNull;
        break;
    case 10: case 11: case 16:
        o->kind = Object::Kind::Font;
        o->font.face = QStringLiteral("Courier New");
        o->font.height = 16;
        o->font.pitchAndFamily = 0x31;
        break;
    case 12: case 13: case 14: case 17:
        o->kind = Object::Kind::Font;
        o->font.face = QStringLiteral("MS Sans Serif");
        // The sign matters here: 16 is a cell height, while -11 is used by makeFont as the size of
        // the letters themselves.
        o->font.height = index == 17 ? -11 : 16;
        o->font.weight = index == 13 ? 700 : 400;
        break;
    case 18:
        brush(255);
        break;
    case 19: o->kind = Object::Kind::Pen; break;
    default: return nullptr;
    }
    return o;
}

// Returns null for a deleted slot or an index outside the table, so callers have to test the
// result before looking at its kind.
ObjectPtr Player::objectAt(std::uint32_t index) const
{
    if (index & kStockObject)
        return stockObject(index & ~kStockObject);
    return index < m_objects.size() ? m_objects[index] : nullptr;
}

// Replacing an occupied slot drops only the table's reference. If the old object is still selected
// or part of a saved state, it lives on there.
void Player::storeObject(std::uint32_t index, std::shared_ptr<Object> object)
{
    // Index 0 stands for the metafile itself and is never an object.
    if (index == 0 || index >= kMaxObjects)
        return;
    if (index >= m_objects.size())
        m_objects.resize(index + 1);
    m_objects[index] = std::move(object);
}

// kR2Nop is tested here because applyRop has no case for it and would fall back to an ordinary
// copy, painting where nothing should appear.
bool Player::penVisible() const
{
    return (pen().style & kPsStyleMask) != kPsNull && m_dc.rop2 != kR2Nop;
}

bool Player::brushVisible() const
{
    return brush().style != kBsNull && m_dc.rop2 != kR2Nop;
}

QPen Player::makePen() const
{
    const Pen &p = pen();
    std::uint32_t kind = p.style & kPsStyleMask;
    // Ordinary pens always scale with the picture; an extended pen does so only with the geometric
    // bit, and otherwise stays one pixel wide. A logical width of 3 at a length scale of 4 gives
    // 12 pixels.
    bool geometric = !p.extended || (p.style & kPsGeometric);
    double width = geometric ? std::abs(p.width) * lengthScale() : 1.0;
    width = std::isfinite(width) ? std::round(width) : 1.0;
    QPen qp{QColor::fromRgb(p.color)};
    bool thin = width <= 1.0;
    // 0: one pixel whatever the transform. Qt refuses widths from 32768 on; such a pen
    // covers any picture we can hold anyway.
    qp.setWidthF(thin ? 0.0 : std::min(width, kMaxPenWidth));
    // Paths reach the painter already in destination pixels, so the width computed here must not
    // be scaled a second time.
    qp.setCosmetic(true);
    if (thin) {
        qp.setCapStyle(Qt::FlatCap);
        qp.setJoinStyle(Qt::MiterJoin);
    } else {
        // Plain pens carry end-cap and join bits too when a Windows metafile made them.
        std::uint32_t cap = p.style & kPsEndCapMask;
        std::uint32_t join = p.style & kPsJoinMask;
        qp.setCapStyle(cap == kPsEndCapSquare ? Qt::SquareCap : cap == kPsEndCapFlat ? Qt::FlatCap : Qt::RoundCap);
        qp.setJoinStyle(join == kPsJoinBevel ? Qt::BevelJoin : join == kPsJoinMiter ? Qt::MiterJoin : Qt::RoundJoin);
        qp.setMiterLimit(m_dc.miterLimit);
    }
    // Styled lines: only one-pixel pens are dashed by the system, in device pixels.
    if (thin || (p.extended && geometric)) {
        QList<qreal> dashes;
        switch (kind) {
        // Qt measures dash lengths in pen widths. For a one-pixel pen these numbers are therefore
        // pixels, while for a wide geometric pen they grow with the line.
        case 1: dashes = {18, 6}; break;
        case 2: dashes = {3, 3}; break;
        case 3: dashes = {9, 6, 3, 6}; break;
        case 4: dashes = {9, 3, 3, 3, 3, 3}; break;
        case kPsAlternate: dashes = {1, 1}; break;
        case kPsUserStyle:
            // User lengths are logical, so for a wide pen they are scaled to pixels and divided by
            // the width: a length of 6 at scale 2 with a 4-pixel pen gives 3 widths, that is 12
            // pixels. Thin pens use the numbers as they are.
            for (double d : p.userDashes)
                dashes.append(std::max(0.0, thin ? d : d * lengthScale() / std::max(width, 1.0)));
            // Qt expects an even count of dashes and gaps, so the last entry is repeated: 4, 2, 6
            // becomes 4, 2, 6, 6.
            if (dashes.size() % 2)
                dashes.append(dashes.back());
            break;
        default: break;
        }
        if (!dashes.isEmpty()) {
            double total = 0;
            for (double d : dashes)
                total += d;
            // A pattern made up of zeros would never advance along the line, so such a pen stays
            // solid.
            if (total > 0)
                qp.setDashPattern(dashes);
        }
    }
    return qp;
}

// Patterns start at the brush origin, a point of the device.
QBrush Player::withOrigin(QBrush brush) const
{
    QPointF o = clampPoint(m_play.map(m_dc.brushOrigin));
    brush.setTransform(QTransform::fromTranslate(std::round(o.x()), std::round(o.y())));
    return brush;
}

// Builds the brush from the state at the moment of drawing. Styles other than hatches and usable
// patterns end in the solid colour, including a pattern style whose image is null.
QBrush Player::makeBrush(const Brush &b) const
{
    if (b.style == kBsHatched) {
        // Eight by eight device pixels; the gaps show the background colour only in
        // opaque background mode.
        QImage tile(8, 8, QImage::Format_ARGB32);
        QRgb bg = m_dc.bkMode == kOpaque ? m_dc.bkColor : qRgba(0, 0, 0, 0);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                bool on = false;
                // The repeating tile makes single lines into a full hatch: y == 7 is one
                // horizontal line every eight rows, and x == y joins up across tile borders into
                // an unbroken diagonal.
                switch (b.hatch) {
                case 0: on = y == 7; break;
                case 1: on = x == 7; break;
                case 2: on = x == y; break;
                case 3: on = x + y == 7; break;
                case 4: on = x == 7 || y == 7; break;
                case 5: on = x == y || x + y == 7; break;
                default: on = false; break;
                }
                tile.setPixel(x, y, on ? b.color : bg);
            }
        }
        return withOrigin(QBrush(tile));
    }
    if ((b.style == kBsPattern || b.style == kBsDibPattern || b.style == kBsDibPatternPt) && !b.pattern.isNull()) {
        if (!b.mono)
            return withOrigin(QBrush(b.pattern));
        QImage tile = b.pattern.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < tile.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(tile.scanLine(y));
            // Dark pixels become the text colour and light ones the background colour, with the
            // border at grey 128. The stored pattern is left alone, so the same brush can appear
            // in other colours later.
            for (int x = 0; x < tile.width(); ++x)
                row[x] = qGray(row[x]) < 128 ? m_dc.textColor : m_dc.bkColor;
        }
        return withOrigin(QBrush(tile));
    }
    return QBrush(QColor::fromRgb(b.color));
}

void Player::applyRop(bool)
{
    using CM = QPainter::CompositionMode;
    CM mode = QPainter::CompositionMode_SourceOver;
    // Qt's source is the pen or brush colour and its destination the pixel already there. Mode 7,
    // for example, is an exclusive or, so drawing the same figure twice restores what was
    // underneath. Copying, and numbers without a case, use plain source-over.
    switch (m_dc.rop2) {
    case 1: mode = CM::RasterOp_ClearDestination; break;
    case 2: mode = CM::RasterOp_NotSourceAndNotDestination; break;
    case 3: mode = CM::RasterOp_NotSourceAndDestination; break;
    case 4: mode = CM::RasterOp_NotSource; break;
    case 5: mode = CM::RasterOp_SourceAndNotDestination; break;
    case 6: mode = CM::RasterOp_NotDestination; break;
    case 7: mode = CM::RasterOp_SourceXorDestination; break;
    case 8: mode = CM::RasterOp_NotSourceOrNotDestination; break;
    case 9: mode = CM::RasterOp_SourceAndDestination; break;
    case 10: mode = CM::RasterOp_NotSourceXorDestination; break;
    case 12: mode = CM::RasterOp_NotSourceOrDestination; break;
    case 14: mode = CM::RasterOp_SourceOrNotDestination; break;
    case 15: mode = CM::RasterOp_SourceOrDestination; break;
    case 16: mode = CM::RasterOp_SetDestination; break;
    default: break;
    }
    m_painter.setCompositionMode(mode);
}

// Copies the clip state to the painter. The regions are in destination pixels, so this must run
// while the painter has no transform set; the blits therefore call it before they install theirs.
void Player::applyClip()
{
    std::optional<QRegion> effective = m_dc.metaClip;
    if (m_dc.clip)
        effective = effective ? effective->intersected(*m_dc.clip) : *m_dc.clip;
    if (effective)
        m_painter.setClipRegion(*effective);
    else
        m_painter.setClipping(false);
}

void Player::fillPath(const QPainterPath &path, const Brush &b)
{
    // The control points bound the curves without flattening them, so the cost is known before any
    // painting. Area is charged first, and when it does not fit the elements are not charged at
    // all.
    if (path.isEmpty() || !spendArea(path.controlPointRect()) || !spendElements(std::uint64_t(path.elementCount())))
        return;
    applyRop(false);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(makeBrush(b));
    m_painter.drawPath(path);
}

// Charges, then paints the outline with the current pen. Paths that hold nothing but a starting
// point count as empty and cost nothing.
void Player::strokePath(const QPainterPath &path)
{
    if (path.isEmpty())
        return;
    QPen qp = makePen();
    // The line reaches beyond its path by half the pen width, and further at mitres and square
    // caps, so the charged area is widened by the full width and a margin of 2. This also gives a
    // horizontal line an area.
    double grow = qp.widthF() + 2;
    if (!spendArea(path.controlPointRect().adjusted(-grow, -grow, grow, grow))
        || !spendElements(std::uint64_t(path.elementCount())))
        return;
    applyRop(true);
    m_painter.setBrush(Qt::NoBrush);
    if (m_dc.bkMode == kOpaque && qp.style() != Qt::SolidLine) {
        // The gaps of a styled line take the background colour in opaque mode.
        QPen gap = qp;
        // The solid line has to go down first, so that the dashes painted after it cover it and
        // only the gaps keep the background colour.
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
    // The interior goes first so that the outline stays on top of it; the inner half of a wide pen
    // overlaps the filled area.
    if (doFill && brushVisible())
        fillPath(fill, brush());
    if (penVisible())
        strokePath(stroke);
}

// Inside a path bracket the figure joins the path; outside it is drawn at once.
void Player::addOrDraw(const QPainterPath &fill, const QPainterPath &stroke, bool closed)
{
    if (m_inPath) {
        // Only the outline geometry is recorded. Fill rule, pen and brush are those in force when
        // the path is finally painted, so none of them is looked at here.
        m_path.addPath(stroke);
        m_pathNeedsMove = true;
        return;
    }
    QPainterPath f = fill;
    f.setFillRule(m_dc.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
    fillAndStroke(f, stroke, closed);
}

// Plays records in file order up to the end record, the end of the list or the end of the budget.
// The return value is false only when the budget ran out; records that were skipped as malformed
// do not affect it.
bool Player::run()
{
    std::uint64_t count = 0;
    // With no clip in the fresh state, this switches off whatever clipping the painter came with.
    applyClip();
    for (const EmfRecordRef &ref : m_doc.records()) {
        // The count is compared after the increment, so exactly m_budget.records records may play
        // and the next one ends the run.
        if (++count > m_budget.records) {
            m_exhausted = true;
            break;
        }
        if (ref.type == emr::kEof)
            break;
        play(ref.type, m_doc.record(ref));
        if (m_exhausted)
            break;
    }
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.setClipping(false);
    return !m_exhausted;
}

// Handles the records that share one layout: bounds, a count at offset 24 and points from 28, as
// 16-bit or 32-bit pairs. Three properties of the type steer it: curve or straight, starting at
// the current position or at the first point, and closed or open.
void Player::polyRecord(std::uint32_t type, const RecordView &r, bool sixteen)
{
    if (!m_drawable)
        return;
    // bounds, count, points
    std::uint32_t n = r.u32(24);
    const std::size_t size = sixteen ? 4 : 8;
    // The array is checked against the record before any point is read, so the lambda below can
    // index up to n - 1 without further tests.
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
        // An open figure supplies its own end point, already in destination pixels. Mapping the
        // logical position again could differ slightly, or entirely if the transform has changed
        // in between.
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
        // Each curve takes three points and an incomplete trailing group is ignored. Without the
        // "to" form, 7 points are a start and two curves, from points 1 to 3 and 4 to 6.
        for (; i + 2 < n + (to ? 0 : 0) && i + 2 < n; i += 3)
            path.cubicTo(dev(point(i)), dev(point(i + 1)), dev(point(i + 2)));
        // The position becomes the end of the last complete curve: with 7 points, 7 / 3 * 3 - 1 =
        // 5, the third point of the second curve.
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

// Reads a list of point counts followed by the points of the figures in one run. The figures are
// gathered in a single path, so that overlapping polygons interact under the fill rule and holes
// stay open.
void Player::polyPolyRecord(std::uint32_t type, const RecordView &r, bool sixteen)
{
    if (!m_drawable)
        return;
    // bounds, polygon count, total points, counts, points
    std::uint32_t polys = r.u32(24), total = r.u32(28);
    const std::size_t size = sixteen ? 4 : 8;
    if (!r.ok() || !r.hasArray(32, polys, 4))
        return;
    // With two polygons of 4 and 3 points in 16-bit form, the counts take offsets 32 to 39, the
    // points begin at 40, and the second polygon starts at 40 + 4 * 4 = 56.
    const std::size_t pointsAt = 32 + std::size_t(polys) * 4;
    if (!r.hasArray(pointsAt, total, size) || !spendElements(std::uint64_t(polys) + total))
        return;
    const bool polygon = type == emr::kPolyPolygon || type == emr::kPolyPolygon16;
    QPainterPath path;
    std::uint64_t at = 0;
    for (std::uint32_t p = 0; p < polys; ++p) {
        std::uint32_t n = r.u32(32 + std::size_t(p) * 4);
        // at never exceeds total, so the subtraction cannot wrap. A count that asks for more than
        // is left ends the loop, and the figures before it are kept.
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

// Plays a mixed list of moves, lines and curves in which a separate byte per point says what it
// is. The figure begins at the current position, and the position follows the points as they are
// used.
void Player::polyDraw(const RecordView &r, bool sixteen)
{
    if (!m_drawable)
        return;
    std::uint32_t n = r.u32(24);
    const std::size_t size = sixteen ? 4 : 8;
    // One extra byte per point covers the type bytes, which stand after the last point, so a
    // single test proves both arrays are present.
    if (!r.ok() || !r.hasArray(28, n, size + 1))
        return;
    const std::size_t typesAt = 28 + std::size_t(n) * size;
    if (!spendElements(n))
        return;
    // Closing is a flag combined with the other values, so it is masked off first. The rest must
    // be compared for equality: kMoveTo (6) has the bits of both kLineTo and kBezierTo.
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
            // A curve uses up three points. The closing flag and the new position are taken from
            // the third, so t and p are read again after the jump.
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

// Draws rectangles, ellipses and rounded rectangles. Without rotation or shear it works on a
// whole-pixel box to match edges exactly; otherwise the logical shape is mapped, so that a rotated
// ellipse comes out rotated rather than as its bounding box.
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
        // A line drawn at the right edge occupies the pixel at that coordinate. For a box covering
        // pixels 10 to 19 the outline must therefore run from 10 to 19, one less than the filled
        // width of 10.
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
            // The corner size is given as the full width and height of an ellipse, so half of it,
            // scaled per axis, is the radius.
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
        // Without a visible pen the interior takes the smaller outline geometry, so a 10 by 10 box
        // fills 9 by 9 pixels; the last row and column belong to the outline.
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
    // Brings the sweep into the range above 0 up to 360. From 90 to 0 degrees it is 270
    // counter-clockwise but 90 clockwise. Equal angles give 360, so coinciding radials draw the
    // entire ellipse.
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
        // arcMoveTo serves only to find the first point of the arc; the path is then rebuilt with
        // a line leading there. This uses device coordinates, so it may be requested only when box
        // is in device space too.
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

// Chooses between device space for aligned mappings and logical space for others. In the logical
// case the connecting line of an ArcTo is added after mapping, because arcPath would mix the two
// coordinate systems.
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
            // Should the mapped arc be empty, the line ends where it starts, and the current
            // position does not change.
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

// Works in logical space throughout, so the new current position can be read from the logical path
// and no inverse mapping is needed. arcTo itself adds the line from the old position to the start
// of the arc.
void Player::angleArc(const RecordView &r)
{
    if (!m_drawable)
        return;
    QPointF c(r.i32(8), r.i32(12));
    double radius = r.u32(16);
    double start = r.f32(20), sweep = r.f32(24);
    if (!r.ok() || !std::isfinite(start) || !std::isfinite(sweep))
        return;
    // A sweep is limited to ten turns either way, since the value comes straight from the file.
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

// Builds the font for the current transform and reports the turn of the baseline separately,
// counter-clockwise in degrees, because drawText applies it to the painter and not to the font.
QFont Player::makeFont(double &rotation) const
{
    const Font &f = m_dc.font->font;
    // Symbol text arrives mapped to Unicode (Greek and mathematical signs); the system's
    // symbol fonts here do not carry those code points, a serif face does.
    const bool symbol = f.charset == kSymbolCharset;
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
    // drawText adds up the widths of single characters for alignment and background. Kerning would
    // make a string drawn in one piece differ from that sum.
    font.setKerning(false);
    // Height along the text's vertical axis.
    double yScale = std::hypot(m_xform.m21(), m_xform.m22());
    double h = f.height == 0 ? 16.0 : std::abs(double(f.height));
    double pixels = h * yScale;
    // Measures the face at 1000 pixels to learn the ratio of cell to size with little rounding. If
    // ascent plus descent is 1250 there, a cell of 20 pixels needs a size of 20 * 1000 / 1250 =
    // 16.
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
    // A given width is the wanted average character width, reached by stretching. With a width of
    // 6, a scale of 2 and a natural average of 8 pixels, the stretch is 100 * 6 * 2 / 8 = 150
    // percent. Zero keeps the natural proportions.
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

// Paints one run of text whose reference point and rectangle are already in destination pixels,
// while dx is still in logical units. After the painter has been saved, each way out has to
// restore it, and the current position is updated only when text was really drawn.
void Player::drawText(QPointF reference, const QString &text, std::uint32_t options, const QRect *rect,
                      const std::vector<double> &dx)
{
    // Qt's font classes need the GUI application, so without one the whole call is left out,
    // including the background rectangle.
    if (!m_textOk)
        return;
    // Characters cost 16 elements apiece, as laying out and rasterizing a glyph takes far more
    // work than a point. The charge comes before any of that begins.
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
    // The test stands after the opaque rectangle because records with no text are a usual way to
    // fill a rectangle with the background colour.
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
        // Spacing from the record is scaled to pixels and takes precedence; characters beyond its
        // length, or all of them if there is none, use the font's own widths.
        double a = i < qsizetype(dx.size()) ? dx[std::size_t(i)] * xScale : metrics.horizontalAdvance(text[i]);
        advances[std::size_t(i)] = a;
        total += a;
    }
    // The square extends in all directions from the reference point by at least the text length
    // and ascent, so it does not depend on rotation or alignment.
    if (!spendArea(QRectF(reference.x() - std::abs(total) - ascent, reference.y() - std::abs(total) - ascent,
                          2 * (std::abs(total) + ascent + descent), 2 * (std::abs(total) + ascent + descent)))) {
        m_painter.restore();
        return;
    }
    double x0 = 0;
    // x0 is where the run starts relative to the reference point. For a total of 100 it is -100
    // when right-aligned, -50 when centred and 0 otherwise.
    switch (m_dc.textAlign & kTaHorizontal) {
    case kTaRight: x0 = -total; break;
    case kTaCenter: x0 = -total / 2; break;
    default: break;
    }
    double baseline = 0;
    // With y growing downwards, top alignment puts the baseline one ascent below the reference
    // point, and bottom alignment one descent above it.
    switch (m_dc.textAlign & kTaVertical) {
    case kTaBaseline: baseline = 0; break;
    case kTaBottom: baseline = -descent; break;
    default: baseline = ascent; break;
    }
    m_painter.translate(reference);
    // QPainter turns clockwise for positive angles, hence the sign. The translation comes first,
    // so the text turns about its reference point.
    m_painter.rotate(-rotation);
    if (m_dc.bkMode == kOpaque)
        m_painter.fillRect(QRectF(x0, baseline - ascent, total, ascent + descent), QColor::fromRgb(m_dc.bkColor));
    m_painter.setFont(font);
    m_painter.setPen(QColor::fromRgb(m_dc.textColor));
    double x = x0;
    // Without explicit spacing the string is drawn in one piece and Qt may shape it. With spacing,
    // each character is placed at its own offset.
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
            m_painter.drawText(QPointF(x, baseline), QString(text[i]));
            x += advances[std::size_t(i)];
        }
    }
    m_painter.restore();
    if (m_dc.textAlign & kTaUpdateCp) {
        QTransform inverse = m_xform.inverted();
        QTransform turn;
        turn.rotate(-rotation);
        // The end point is found by turning the baseline vector the same way as the painter and
        // adding it to the reference point. It is then mapped back to logical units, so that the
        // next run continues from there.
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
        const bool symbol = m_dc.font->font.charset == kSymbolCharset;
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
    } else if (m_dc.font->font.charset == kSymbolCharset) {
        for (std::uint32_t i = 0; i < n; ++i)
            text.append(symbolChar(r.u8(offString + i)));
    } else {
        text = windows1252(r.sub(offString, n));
    }
    std::vector<double> dx;
    // With kEtoPdy the entries are pairs of x and y spacing. The wider stride steps over the y
    // value, which is not used.
    const std::size_t dxStride = (options & kEtoPdy) ? 8 : 4;
    // The spacing is optional. If its array does not fit in the record, dx stays empty and the
    // text is set with the font's own widths instead of being dropped.
    if (offDx != 0 && n > 0 && r.hasArray(offDx, n, dxStride)) {
        dx.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            dx[i] = r.i32(offDx + i * dxStride);
    }
    // With kTaUpdateCp the point in the record is ignored and text starts at the current position,
    // which drawText then moves on.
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
    // The text follows the fixed fields directly. When a rectangle is present its four values
    // occupy offsets 36 to 51, which moves the text to 52.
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

// Source rows sampled for the destination rectangle target (nearest pixel, as the
// system's colour-on-colour stretching does), mirrored when the target was given with
// a negative extent.
struct SourceSampler {
    const QImage *src = nullptr;
    QRect srcRect;
    QRect target;
    bool mirrorX = false, mirrorY = false;

    void row(int y, int x0, int count, QRgb *out) const
    {
        // Sampling happens at pixel centres. Stretching 2 source pixels over 4 gives (0 + 0.5) *
        // 0.5 = 0.25, then 0.75, 1.25 and 1.75, that is columns 0, 0, 1, 1. Mirroring reverses
        // this to 1, 1, 0, 0.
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
            // The alpha byte is forced to opaque, since the unused byte of a source pixel could
            // hold anything. It also lets drawBlit mark a transparent pixel by zero.
            out[i] = srow[srcRect.left() + std::clamp(int((tx + 0.5) * sx), 0, srcRect.width() - 1)] | 0xFF000000u;
        }
    }
};

// Rows are worked on in strips so that no temporary image grows with the target.
constexpr qsizetype kStripPixels = 1 << 18;

// Applies any of the 256 three-operand operations to the image's own memory. The area must lie
// within the image, which drawBlit ensures by cutting it to the surface, because rows are
// addressed without further checks.
void Player::ropBlit(const QRect &area, const SourceSampler *source, std::uint32_t rop)
{
    // Source, pattern and destination combined bit by bit: the result bit for pattern
    // P, source S and destination D is bit (P << 2 | S << 1 | D) of the operation code.
    const std::uint8_t code = std::uint8_t((rop >> 16) & 0xFF);
    // Pixels are written past the painter, so its clip has no effect here and must be worked out
    // again from the state.
    std::optional<QRegion> clip = m_dc.metaClip;
    if (m_dc.clip)
        clip = clip ? clip->intersected(*m_dc.clip) : *m_dc.clip;
    QRegion region = clip ? clip->intersected(area) : QRegion(area);
    if (region.isEmpty())
        return;
    // A null brush still needs some value for P; black makes its bits zero.
    const QBrush patternBrush = brush().style == kBsNull ? QBrush(Qt::black) : makeBrush(brush());
    // A width of 1000 gives 262 rows per strip. The outer max keeps at least one row when the area
    // is wider than kStripPixels.
    const int stripRows = int(std::max<qsizetype>(1, kStripPixels / std::max(1, area.width())));
    QImage pattern(area.width(), stripRows, QImage::Format_RGB32);
    std::vector<QRgb> srcRow(std::size_t(area.width()));
    // bits() could detach a shared image, and the results would then go into a copy that the
    // painter does not draw on. Taking constBits keeps the same memory.
    uchar *base = const_cast<uchar *>(m_image->constBits());
    const qsizetype stride = m_image->bytesPerLine();
    for (int top = area.top(); top <= area.bottom(); top += stripRows) {
        const int rows = std::min(stripRows, area.bottom() + 1 - top);
        {
            QPainter pp(&pattern);
            QBrush b = patternBrush;
            // Each strip starts at a different row, so the brush is shifted back by the strip's
            // position; otherwise the pattern would restart at every strip.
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
                for (int x = rc.left(); x <= rc.right(); ++x) {
                    std::uint32_t D = d[x], P = p[x - area.left()], S = source ? srcRow[std::size_t(x - rc.left())] : 0;
                    std::uint32_t out = 0;
                    for (int bit = 0; bit < 8; ++bit) {
                        // Each set bit contributes the pixels' bits that match its combination.
                        // Code 0xCC has bits 2, 3, 6 and 7, exactly those where S is 1, and so
                        // reproduces the source; 0x66 has bits 1, 2, 5 and 6, the exclusive or of
                        // S and D.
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

// Common end of the bitmap records. A negative destination extent mirrors the picture, the source
// may be null for operations that do not need one, and a transparent key leaves matching pixels
// unpainted.
void Player::drawBlit(const QRectF &destLogical, const QImage *src, const QRect &srcRect, std::uint32_t rop,
                      std::optional<QRgb> transparentKey)
{
    const std::uint32_t code = (rop >> 16) & 0xFF;
    // Compares the result bits for S = 1 with those for S = 0, which lie two places lower. For
    // 0xCC this is 0x33 against 0, so the source matters; for 0xF0 it is 0x30 on both sides, so it
    // does not.
    const bool usesSource = ((code >> 2) & 0x33) != (code & 0x33);
    if (usesSource && (!src || src->isNull() || srcRect.isEmpty()))
        return;
    QRectF target;
    if (axisAligned()) {
        QPointF a = dev(destLogical.topLeft()), b = dev(destLogical.bottomRight());
        target = QRectF(QPointF(std::round(a.x()), std::round(a.y())), QPointF(std::round(b.x()), std::round(b.y())));
    } else {
        target = m_xform.map(QPolygonF(destLogical)).boundingRect();
    }
    if (!spendArea(target.normalized()))
        return;
    applyClip();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!axisAligned() && usesSource) {
        // A rotated or sheared blit: drawn as a plain copy through the transform.
        QTransform map = QTransform::fromTranslate(-srcRect.left(), -srcRect.top())
            * QTransform::fromScale(destLogical.width() / std::max(1, srcRect.width()),
                                    destLogical.height() / std::max(1, srcRect.height()))
            * QTransform::fromTranslate(destLogical.left(), destLogical.top()) * m_xform;
        m_painter.save();
        m_painter.setTransform(map);
        m_painter.drawImage(srcRect.topLeft(), *src, srcRect);
        m_painter.restore();
        return;
    }
    // The signs are taken before normalizing. A negative extent in the record and a negative axis
    // scale cancel each other, so mirroring happens only when one of them is present.
    SourceSampler sampler{src, srcRect, target.normalized().toRect(), target.width() < 0, target.height() < 0};
    const QRect t = sampler.target;
    const QRect visible = t.intersected(m_surface);
    if (t.isEmpty() || visible.isEmpty())
        return;
    if (code == 0xF0) { // PATCOPY
        if (brush().style != kBsNull)
            m_painter.fillRect(visible, makeBrush(brush()));
        return;
    }
    // With pixel access, the remaining operations are computed bit by bit. Plain and keyed copies
    // are kept out because the painter can do them below.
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
        QTransform mirror = QTransform::fromTranslate(-t.center().x(), -t.center().y())
            * QTransform::fromScale(sampler.mirrorX ? -1 : 1, sampler.mirrorY ? -1 : 1)
            * QTransform::fromTranslate(t.center().x(), t.center().y());
        m_painter.save();
        m_painter.setTransform(mirror);
        m_painter.drawImage(QRectF(t), *src, srcRect);
        m_painter.restore();
        return;
    }
    // Plain copies (and copies with a transparent colour) go through the painter, strip
    // by strip, so that clipping applies as for any other drawing.
    const int stripRows = int(std::max<qsizetype>(1, kStripPixels / std::max(1, visible.width())));
    // Only a keyed copy needs an alpha channel, so that pixels matching the key can be made
    // transparent. The comparison there ignores the alpha byte, which the sampler has set.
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

// Brings the different bitmap record layouts to one set of values and passes them to drawBlit. The
// parallelogram form has no such rectangle and is painted inside its own case.
void Player::blit(std::uint32_t type, const RecordView &r)
{
    std::int32_t xDest = 0, yDest = 0, cxDest = 0, cyDest = 0, xSrc = 0, ySrc = 0, cxSrc = 0, cySrc = 0;
    std::uint32_t rop = 0x00CC0020, offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0, usage = 0;
    std::optional<QRgb> key;
    switch (type) {
    case emr::kPlgBlt: {
        // The source rectangle onto the parallelogram of three destination points; the
        // mask is not applied.
        QPointF p0(r.i32(24), r.i32(28)), p1(r.i32(32), r.i32(36)), p2(r.i32(40), r.i32(44));
        QRect sr = recordRect(r.i32(48), r.i32(52), r.i32(56), r.i32(60));
        std::uint32_t u = r.u32(92), ob = r.u32(96), cb = r.u32(100), obits = r.u32(104), cbits = r.u32(108);
        if (!r.ok() || cb == 0 || !r.has(ob, cb) || !r.has(obits, cbits))
            return;
        QImage img = decodeDib(r.sub(ob, cb), r.sub(obits, cbits), u);
        sr = sr.normalized().intersected(img.rect());
        if (img.isNull() || sr.isEmpty())
            return;
        // The source is first mapped to the unit square. toDest then sends (0, 0) to p0, (1, 0) to
        // p1 and (0, 1) to p2, which fixes the fourth corner as p1 + p2 - p0.
        QTransform toUnit = QTransform::fromTranslate(-sr.left(), -sr.top())
            * QTransform::fromScale(1.0 / sr.width(), 1.0 / sr.height());
        QTransform toDest(p1.x() - p0.x(), p1.y() - p0.y(), p2.x() - p0.x(), p2.y() - p0.y(), p0.x(), p0.y());
        QTransform map = toUnit * toDest * m_xform;
        if (!finite(map) || !spendArea(map.mapRect(QRectF(sr))))
            return;
        applyClip();
        m_painter.save();
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_painter.setTransform(map);
        m_painter.drawImage(sr.topLeft(), img, sr);
        m_painter.restore();
        return;
    }
    case emr::kMaskBlt:
    case emr::kBitBlt:
    case emr::kStretchBlt:
    case emr::kAlphaBlend:
    case emr::kTransparentBlt:
        xDest = r.i32(24), yDest = r.i32(28), cxDest = r.i32(32), cyDest = r.i32(36);
        rop = r.u32(40);
        xSrc = r.i32(44), ySrc = r.i32(48);
        usage = r.u32(80), offBmi = r.u32(84), cbBmi = r.u32(88), offBits = r.u32(92), cbBits = r.u32(96);
        if (type == emr::kMaskBlt)
            rop &= 0x00FFFFFF; // the foreground operation; the mask is not applied
        if (type == emr::kBitBlt || type == emr::kMaskBlt) {
            // These two records carry no source extent; the source is as large as the destination,
            // in other words unscaled.
            cxSrc = cxDest, cySrc = cyDest;
        } else {
            cxSrc = r.i32(100), cySrc = r.i32(104);
        }
        if (type == emr::kAlphaBlend)
            rop = 0x00CC0020; // drawn opaque: no alpha channel is kept
        if (type == emr::kTransparentBlt) {
            // In this record the field that elsewhere holds the operation holds the transparent
            // colour, so it must be read as a key before the operation is replaced by a plain
            // copy.
            key = colorRef(rop);
            rop = 0x00CC0020;
        }
        break;
    case emr::kStretchDiBits:
    case emr::kSetDiBitsToDevice:
        xDest = r.i32(24), yDest = r.i32(28), xSrc = r.i32(32), ySrc = r.i32(36), cxSrc = r.i32(40), cySrc = r.i32(44);
        offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56), cbBits = r.u32(60), usage = r.u32(64);
        if (type == emr::kStretchDiBits) {
            rop = r.u32(68);
            cxDest = r.i32(72), cyDest = r.i32(76);
        } else {
            cxDest = cxSrc, cyDest = cySrc;
        }
        break;
    default: return;
    }
    if (!r.ok())
        return;
    QImage src;
    // A size of zero means the record has no bitmap, as for pattern fills. src then stays null,
    // and drawBlit drops the record if its operation needs a source after all.
    if (cbBmi > 0 && r.has(offBmi, cbBmi) && r.has(offBits, cbBits)) {
        src = decodeDib(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits), usage);
        if (!src.isNull() && !spendElements(std::uint64_t(src.width()) * std::uint64_t(src.height()) / 16))
            return;
    }
    QRect srcRect = recordRect(xSrc, ySrc, cxSrc, cySrc);
    if (!src.isNull()) {
        if (type == emr::kSetDiBitsToDevice) {
            // Source y counts from the bottom row of the DIB.
            srcRect = recordRect(xSrc, std::int64_t(src.height()) - ySrc - cySrc, cxSrc, cySrc);
        }
        srcRect = srcRect.intersected(src.rect());
        if (srcRect.isEmpty())
            return;
    }
    drawBlit(QRectF(xDest, yDest, cxDest, cyDest), src.isNull() ? nullptr : &src, srcRect, rop, key);
}

// Reads a list of vertices and then a mesh of indexes into it: three per triangle in mode 2, two
// opposite corners per rectangle otherwise. A shape with an index out of range is skipped and the
// rest are still drawn.
void Player::gradientFill(const RecordView &r)
{
    std::uint32_t nVer = r.u32(24), nTri = r.u32(28), mode = r.u32(32);
    if (!r.ok() || !r.hasArray(36, nVer, 16))
        return;
    std::size_t meshAt = 36 + std::size_t(nVer) * 16;
    const std::size_t meshSize = mode == 2 ? 12 : 8;
    if (!r.hasArray(meshAt, nTri, meshSize) || !spendElements(std::uint64_t(nVer) + nTri))
        return;
    auto vertex = [&](std::uint32_t i, QPointF &p, QColor &c) {
        if (i >= nVer)
            return false;
        std::size_t at = 36 + std::size_t(i) * 16;
        p = dev(r.i32(at), r.i32(at + 4));
        // Colour channels are 16 bits wide and only the upper byte is used, so 0xFF00 becomes 255.
        // The fourth channel is not read.
        c = QColor(r.u16(at + 8) >> 8, r.u16(at + 10) >> 8, r.u16(at + 12) >> 8);
        return true;
    };
    applyClip();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.setPen(Qt::NoPen);
    for (std::uint32_t i = 0; i < nTri; ++i) {
        std::size_t at = meshAt + std::size_t(i) * meshSize;
        QPointF p0, p1, p2;
        QColor c0, c1, c2;
        if (mode == 2) {
            if (!vertex(r.u32(at), p0, c0) || !vertex(r.u32(at + 4), p1, c1) || !vertex(r.u32(at + 8), p2, c2))
                continue;
            QPolygonF tri({p0, p1, p2});
            // Area is charged per shape, since a small record can cover the surface a great many
            // times over.
            if (!spendArea(tri.boundingRect()))
                return;
            // An average colour stands in for the three-colour blend.
            QColor avg((c0.red() + c1.red() + c2.red()) / 3, (c0.green() + c1.green() + c2.green()) / 3,
                       (c0.blue() + c1.blue() + c2.blue()) / 3);
            m_painter.setBrush(avg);
            m_painter.drawPolygon(tri);
        } else {
            if (!vertex(r.u32(at), p0, c0) || !vertex(r.u32(at + 4), p1, c1))
                continue;
            QRectF rect = QRectF(p0, p1).normalized();
            if (!spendArea(rect))
                return;
            // The gradient runs from the first vertex to the second as given, not along the
            // normalized rectangle, so swapped corners keep their own colours.
            QLinearGradient g = mode == 0 ? QLinearGradient(p0.x(), 0, p1.x(), 0) : QLinearGradient(0, p0.y(), 0, p1.y());
            g.setColorAt(0, c0);
            g.setColorAt(1, c1);
            m_painter.fillRect(rect, g);
        }
    }
}

// RGNDATA: a 32-byte header (size, type, count, bytes, bound) and count rectangles.
std::optional<QRegion> Player::readRegion(const RecordView &r, std::size_t at, std::size_t size, bool logical) const
{
    if (!r.has(at, size) || size < 32)
        return std::nullopt;
    std::uint32_t headerSize = r.u32(at), count = r.u32(at + 8);
    // Dividing the space that is left avoids a product that could overflow: 64 bytes with a
    // 32-byte header allow at most two rectangles. Once this holds, the loop reads only inside the
    // checked block.
    if (headerSize < 32 || headerSize > size || count > (size - headerSize) / 16)
        return std::nullopt;
    QRegion region;
    std::vector<QRect> rects;
    rects.reserve(std::min<std::uint32_t>(count, 65536));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t o = at + headerSize + std::size_t(i) * 16;
        double l = r.i32(o), t = r.i32(o + 4), rr = r.i32(o + 8), b = r.i32(o + 12);
        QPointF a, c;
        // Regions to be painted are in logical units and go through the full transform. Clip
        // regions are in pixels of the reference device and need only the fit into the
        // destination.
        if (logical) {
            a = dev(l, t);
            c = dev(rr, b);
        } else {
            a = clampPoint(m_play.map(QPointF(l, t)));
            c = clampPoint(m_play.map(QPointF(rr, b)));
        }
        // Right and bottom edges are exclusive in the record but inclusive in QRect, hence the -
        // 1. Rectangles that shrink to nothing are left out.
        QRect rc(QPoint(int(std::lround(std::min(a.x(), c.x()))), int(std::lround(std::min(a.y(), c.y())))),
                 QPoint(int(std::lround(std::max(a.x(), c.x()))) - 1, int(std::lround(std::max(a.y(), c.y()))) - 1));
        if (!rc.isEmpty())
            rects.push_back(rc);
    }
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

// Changes only the state; the caller must apply the clip to the painter afterwards. Copying
// without a region removes the clip, while the other modes ignore a missing region.
void Player::combineClip(const std::optional<QRegion> &region, int mode)
{
    if (mode == kRgnCopy) {
        m_dc.clip = region;
        return;
    }
    if (!region)
        return;
    // Without a clip the whole surface takes its place, so that excluding a rectangle leaves
    // everything around it.
    QRegion current = m_dc.clip ? *m_dc.clip : surfaceRegion();
    switch (mode) {
    case kRgnAnd: m_dc.clip = current.intersected(*region); break;
    // If there was no clip, the entire surface is visible already and adding a region cannot show
    // more.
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
    // Starts with the selected brush, which painting a region uses. The fill and frame records
    // name their own brush and are dropped if that index does not hold one.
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
    if (type == emr::kInvertRgn) {
        // Inversion depends neither on the brush nor on the drawing mode of the state, so it
        // bypasses fillPath and sets the composition mode itself.
        m_painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(Qt::black);
        m_painter.drawPath(path);
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    if (type == emr::kFrameRgn) {
        // Mapping the frame size as a difference of two points removes the translation, leaving
        // only scale and rotation. The result is kept at 1 pixel or more, so a frame never
        // vanishes.
        QPointF unit = m_xform.map(QPointF(r.i32(32), r.i32(36))) - m_xform.map(QPointF(0, 0));
        int w = std::max(1, int(std::lround(std::min(std::abs(clampCoord(unit.x())), 65536.0))));
        int h = std::max(1, int(std::lround(std::min(std::abs(clampCoord(unit.y())), 65536.0))));
        // Only points whose neighbours at the frame's distance on all four sides belong to the
        // region remain. For columns 0 to 99 and w = 3, the inner part is 3 to 96, which leaves 3
        // columns on either side.
        QRegion inner = region->translated(w, 0).intersected(region->translated(-w, 0))
                            .intersected(region->translated(0, h)).intersected(region->translated(0, -h));
        path = QPainterPath();
        path.addRegion(region->subtracted(inner));
    }
    fillPath(path, b);
}

// Stores a brush even if the bitmap cannot be decoded; it is then solid black. Selecting the index
// later thus still replaces the previous brush.
void Player::createBrushFromDib(const RecordView &r, bool mono)
{
    std::uint32_t index = r.u32(8), usage = r.u32(12), offBmi = r.u32(16), cbBmi = r.u32(20), offBits = r.u32(24),
                  cbBits = r.u32(28);
    if (!r.ok())
        return;
    auto o = std::make_shared<Object>();
    o->kind = Object::Kind::Brush;
    o->brush.style = kBsDibPatternPt;
    o->brush.color = qRgb(0, 0, 0);
    if (r.has(offBmi, cbBmi) && r.has(offBits, cbBits)) {
        QImage img = decodeDib(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits), usage);
        // Patterns larger than this are cut; the system uses small tiles anyway.
        if (!img.isNull() && img.width() <= 1024 && img.height() <= 1024)
            o->brush.pattern = img;
        // Offset 14 of a bitmap information header is the number of bits per pixel. A one-bit
        // pattern with palette colours has no colours of its own and takes them from the state
        // when drawn.
        std::uint16_t bits = r.u16(offBmi + 14);
        o->brush.mono = mono || (bits == 1 && usage == kDibPalColors);
    }
    if (o->brush.pattern.isNull())
        o->brush.style = kBsSolid;
    storeObject(index, o);
}

void Player::createExtPen(const RecordView &r)
{
    std::uint32_t index = r.u32(8);
    auto o = std::make_shared<Object>();
    o->kind = Object::Kind::Pen;
    Pen &p = o->pen;
    p.extended = true;
    p.style = r.u32(28);
    p.width = r.u32(32);
    std::uint32_t brushStyle = r.u32(36);
    p.color = colorRef(r.u32(40));
    std::uint32_t entries = r.u32(48);
    if (!r.ok())
        return;
    // A null brush makes the pen invisible. Recording that in the line style leaves penVisible
    // with a single thing to test.
    if (brushStyle == kBsNull)
        p.style = (p.style & ~kPsStyleMask) | kPsNull;
    if ((p.style & kPsStyleMask) == kPsUserStyle && r.hasArray(52, entries, 4)) {
        // At most 16 lengths are kept. If the array does not fit in the record none are read, and
        // makePen then leaves the line solid.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(entries, 16); ++i)
            p.userDashes.push_back(r.u32(52 + 4 * std::size_t(i)));
    }
    storeObject(index, o);
}

void Player::createFont(const RecordView &r)
{
    std::uint32_t index = r.u32(8);
    auto o = std::make_shared<Object>();
    o->kind = Object::Kind::Font;
    Font &f = o->font;
    f.height = r.i32(12);
    f.width = r.i32(16);
    f.escapement = r.i32(20);
    f.weight = r.i32(28);
    f.italic = r.u8(32);
    f.underline = r.u8(33);
    f.strikeOut = r.u8(34);
    f.charset = r.u8(35);
    f.pitchAndFamily = r.u8(39);
    if (!r.ok())
        return;
    // The name has up to 32 UTF-16 units and ends at the first zero. A record that stops short
    // ends the name as well, instead of making the font invalid.
    for (std::size_t i = 0; i < 32; ++i) {
        std::uint16_t c = r.has(40 + 2 * i, 2) ? r.u16(40 + 2 * i) : 0;
        if (c == 0)
            break;
        f.face.append(QChar(c));
    }
    storeObject(index, o);
}

// Finds the connected area by reading the image's pixels and then paints it with the current
// brush. The search ignores the clip, which takes effect only when the area is filled.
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
    // The search may visit the whole image, so the whole surface is charged before it starts.
    if (!m_surface.contains(s) || !spendArea(QRectF(m_surface)))
        return;
    const int w = m_image->width(), h = m_image->height();
    auto at = [&](int x, int y) { return reinterpret_cast<const QRgb *>(m_image->constScanLine(y))[x] & 0xFFFFFF; };
    const QRgb target = color & 0xFFFFFF;
    // Surface mode fills the area of the given colour; border mode the area up to it.
    auto inside = [&](int x, int y) { return mode == 1 ? at(x, y) == target : at(x, y) != target; };
    if (!inside(s.x(), s.y()))
        return;
    std::vector<std::uint8_t> seen(std::size_t(w) * std::size_t(h), 0);
    std::vector<QPoint> stack{s};
    // The spans are collected and painted after the search. Filling along the way would change the
    // very pixels that inside still has to examine.
    QRegion filled;
    std::vector<QRect> spans;
    while (!stack.empty()) {
        QPoint p = stack.back();
        stack.pop_back();
        int y = p.y();
        int x0 = p.x(), x1 = p.x();
        // A pixel can be pushed from above and from below before its turn comes. Whichever entry
        // is taken first marks the run, and later ones are dropped here, so spans never overlap.
        if (seen[std::size_t(y) * w + x0])
            continue;
        while (x0 > 0 && !seen[std::size_t(y) * w + x0 - 1] && inside(x0 - 1, y))
            --x0;
        while (x1 + 1 < w && !seen[std::size_t(y) * w + x1 + 1] && inside(x1 + 1, y))
            ++x1;
        for (int x = x0; x <= x1; ++x)
            seen[std::size_t(y) * w + x] = 1;
        spans.push_back(QRect(x0, y, x1 - x0 + 1, 1));
        // The whole run is already marked, so only the rows directly above and below can lead to
        // new pixels.
        for (int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            for (int x = x0; x <= x1; ++x)
                if (!seen[std::size_t(ny) * w + x] && inside(x, ny))
                    stack.push_back(QPoint(x, ny));
        }
    }
    QRegion region;
    region.setRects(spans.data(), int(spans.size()));
    QPainterPath path;
    path.addRegion(region);
    applyClip();
    fillPath(path, brush());
}

// Dispatches one record by type. Simple state changes are made in place and shapes go to their
// handlers. A record with invalid values is normally ignored as a whole, leaving the earlier state
// in force.
void Player::play(std::uint32_t type, const RecordView &r)
{
    switch (type) {
    // Device-context state.
    case emr::kSaveDc:
        if (m_saved.size() < kMaxSaveDepth)
            m_saved.push_back(m_dc);
        return;
    case emr::kRestoreDc: {
        std::int32_t n = r.i32(8);
        // Only counts relative to the top are accepted. With three saved states, -2 restores the
        // one at index 1 and leaves one on the stack; asking for more than were saved does
        // nothing.
        if (!r.ok() || n >= 0 || -std::int64_t(n) > std::int64_t(m_saved.size()))
            return;
        m_dc = m_saved[m_saved.size() + n];
        m_saved.resize(m_saved.size() + n);
        // The restored state brings its own mapping and clip, while the derived transform and the
        // painter still reflect the old one, so both must be refreshed.
        recomputeTransform();
        applyClip();
        return;
    }
    case emr::kSetMapMode: {
        std::int32_t mode = r.i32(8);
        if (!r.ok() || mode < kMmText || mode > kMmAnisotropic)
            return;
        // Anisotropic keeps the extents of the mode before it; isotropic starts from
        // the metric ones.
        if (mode != kMmAnisotropic)
            setFixedExtents(mode);
        m_dc.mapMode = mode;
        recomputeTransform();
        return;
    }
    case emr::kSetWindowExtEx:
    case emr::kSetViewportExtEx: {
        std::int32_t x = r.i32(8), y = r.i32(12);
        if (!r.ok() || x == 0 || y == 0)
            return;
        // The other modes have fixed extents, which a record must not alter.
        if (m_dc.mapMode != kMmIsotropic && m_dc.mapMode != kMmAnisotropic)
            return;
        if (type == emr::kSetWindowExtEx)
            m_dc.winExtX = x, m_dc.winExtY = y;
        else
            m_dc.vpExtX = x, m_dc.vpExtY = y;
        recomputeTransform();
        return;
    }
    case emr::kScaleWindowExtEx:
    case emr::kScaleViewportExtEx: {
        std::int32_t xNum = r.i32(8), xDen = r.i32(12), yNum = r.i32(16), yDen = r.i32(20);
        if (!r.ok() || xDen == 0 || yDen == 0 || xNum == 0 || yNum == 0)
            return;
        if (m_dc.mapMode != kMmIsotropic && m_dc.mapMode != kMmAnisotropic)
            return;
        double &ex = type == emr::kScaleWindowExtEx ? m_dc.winExtX : m_dc.vpExtX;
        double &ey = type == emr::kScaleWindowExtEx ? m_dc.winExtY : m_dc.vpExtY;
        // The extents are doubles, so repeated scaling loses no fractions: 3 * 1 / 2 stays 1.5.
        ex = ex * xNum / xDen;
        ey = ey * yNum / yDen;
        recomputeTransform();
        return;
    }
    case emr::kSetWindowOrgEx:
    case emr::kSetViewportOrgEx: {
        std::int32_t x = r.i32(8), y = r.i32(12);
        if (!r.ok())
            return;
        if (type == emr::kSetWindowOrgEx)
            m_dc.winOrgX = x, m_dc.winOrgY = y;
        else
            m_dc.vpOrgX = x, m_dc.vpOrgY = y;
        recomputeTransform();
        return;
    }
    case emr::kSetWorldTransform:
    case emr::kModifyWorldTransform: {
        QTransform t(r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28));
        std::uint32_t mode = type == emr::kSetWorldTransform ? 4 : r.u32(32);
        if (!r.ok() || !finite(t))
            return;
        switch (mode) {
        case 1: m_dc.world = QTransform(); break; // MWT_IDENTITY
        // As the left factor is applied first, this makes t act on the coordinates before the
        // existing world transform; the right-hand form below makes it act afterwards.
        case 2: m_dc.world = t * m_dc.world; break; // MWT_LEFTMULTIPLY
        case 3: m_dc.world = m_dc.world * t; break; // MWT_RIGHTMULTIPLY
        case 4: m_dc.world = t; break; // MWT_SET
        default: return;
        }
        recomputeTransform();
        return;
    }
    case emr::kSetBkMode: {
        std::uint32_t mode = r.u32(8);
        if (r.ok() && (mode == kTransparent || mode == kOpaque))
            m_dc.bkMode = int(mode);
        return;
    }
    case emr::kSetBkColor:
        if (r.has(8, 4))
            m_dc.bkColor = colorRef(r.u32(8));
        return;
    case emr::kSetTextColor:
        if (r.has(8, 4))
            m_dc.textColor = colorRef(r.u32(8));
        return;
    case emr::kSetRop2: {
        std::uint32_t rop = r.u32(8);
        if (r.ok() && rop >= 1 && rop <= 16)
            m_dc.rop2 = int(rop);
        return;
    }
    case emr::kSetPolyFillMode: {
        std::uint32_t mode = r.u32(8);
        if (r.ok() && (mode == 1 || mode == 2))
            m_dc.polyFillMode = int(mode);
        return;
    }
    case emr::kSetTextAlign:
        if (r.has(8, 4))
            m_dc.textAlign = r.u32(8);
        return;
    case emr::kSetArcDirection: {
        std::uint32_t d = r.u32(8);
        if (r.ok() && (d == 1 || d == 2))
            m_dc.arcDirection = int(d);
        return;
    }
    case emr::kSetMiterLimit: {
        std::uint32_t v = r.u32(8);
        if (r.ok() && v >= 1 && v <= 1000)
            m_dc.miterLimit = v;
        return;
    }
    case emr::kSetBrushOrgEx:
        if (r.has(8, 8))
            m_dc.brushOrigin = QPointF(r.i32(8), r.i32(12));
        return;
    case emr::kMoveToEx:
        if (!r.has(8, 8))
            return;
        m_dc.position = QPointF(r.i32(8), r.i32(12));
        // No element is added to the path yet. The next line opens the figure, so a series of
        // moves leaves no empty figures behind.
        m_pathNeedsMove = true;
        return;

    // Objects.
    case emr::kCreatePen: {
        std::uint32_t index = r.u32(8);
        auto o = std::make_shared<Object>();
        o->kind = Object::Kind::Pen;
        o->pen.style = r.u32(12);
        // The width is stored as a point. Its y part at offset 20 has no use, which is why the
        // colour is read from 24.
        o->pen.width = r.i32(16);
        o->pen.color = colorRef(r.u32(24));
        if (r.ok())
            storeObject(index, o);
        return;
    }
    case emr::kExtCreatePen: createExtPen(r); return;
    case emr::kCreateBrushIndirect: {
        std::uint32_t index = r.u32(8);
        auto o = std::make_shared<Object>();
        o->kind = Object::Kind::Brush;
        o->brush.style = r.u32(12);
        o->brush.color = colorRef(r.u32(16));
        o->brush.hatch = r.u32(20);
        // Pattern brushes are created by records of their own, so a style that is neither null nor
        // hatched is treated as its plain colour.
        if (o->brush.style != kBsNull && o->brush.style != kBsHatched)
            o->brush.style = kBsSolid;
        if (r.ok())
            storeObject(index, o);
        return;
    }
    case emr::kCreateMonoBrush: createBrushFromDib(r, true); return;
    case emr::kCreateDibPatternBrushPt: createBrushFromDib(r, false); return;
    case emr::kExtCreateFontIndirectW: createFont(r); return;
    case emr::kCreatePalette: {
        // The object keeps the kind Other: the palette takes up its index, but selecting it
        // changes nothing.
        auto o = std::make_shared<Object>();
        if (r.has(8, 4))
            storeObject(r.u32(8), o);
        return;
    }
    case emr::kSelectObject: {
        // An empty or deleted slot leaves the current selection as it is, which upholds the rule
        // that pen, brush and font are never null.
        ObjectPtr o = objectAt(r.u32(8));
        if (!r.ok() || !o)
            return;
        switch (o->kind) {
        case Object::Kind::Pen: m_dc.pen = o; break;
        case Object::Kind::Brush: m_dc.brush = o; break;
        case Object::Kind::Font: m_dc.font = o; break;
        default: break;
        }
        return;
    }
    case emr::kDeleteObject: {
        std::uint32_t index = r.u32(8);
        // Only the table lets go of the object. If it is selected it stays in use, as the state
        // holds its own reference.
        if (r.ok() && !(index & kStockObject) && index < m_objects.size())
            m_objects[index].reset();
        return;
    }

    // Lines and shapes.
    case emr::kLineTo: {
        if (!r.has(8, 8))
            return;
        QPointF to(r.i32(8), r.i32(12));
        if (m_inPath) {
            // The figure is opened here, at the position the last move left, and further lines
            // then continue it.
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
        // The position moves on even if nothing was painted, since later records start from it
        // regardless of the pen.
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

    // Paths.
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
            // Any line that follows has to begin a new figure, hence the flag; otherwise it would
            // be attached to the closed one.
            m_path.closeSubpath();
            m_pathNeedsMove = true;
        }
        return;
    // Nothing to do, as the painter flattens curves itself when it draws.
    case emr::kFlattenPath: return;
    case emr::kWidenPath: {
        if (m_inPath || m_path.isEmpty())
            return;
        QPainterPathStroker stroker(makePen());
        // Thin pens report width 0, which would give an outline without area, so at least one
        // pixel is used.
        stroker.setWidth(std::max(1.0, makePen().widthF()));
        m_path = stroker.createStroke(m_path);
        return;
    }
    case emr::kFillPath:
    case emr::kStrokeAndFillPath:
    case emr::kStrokePath: {
        // The path can be painted only after its bracket has ended. Painting uses it up, so a
        // second such record without a new path draws nothing.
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

    // Clipping.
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
        // An empty region block is meaningful only with the copy mode, where it removes the clip.
        if (size == 0) {
            if (mode == kRgnCopy)
                m_dc.clip.reset();
        } else {
            // A region that cannot be read leaves the clip as it was.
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
            // Combines the figures one at a time according to the fill rule. For a square inside a
            // larger one, the exclusive or leaves a ring, while the union leaves the full outer
            // square.
            region = path.fillRule() == Qt::OddEvenFill ? region.xored(part) : region.united(part);
        }
        combineClip(region, int(mode));
        m_path = QPainterPath();
        applyClip();
        return;
    }
    case emr::kOffsetClipRgn: {
        // Subtracting the mapped origin turns the offset into a pure distance, free of the
        // mapping's translation.
        QPointF d = m_xform.map(QPointF(r.i32(8), r.i32(12))) - m_xform.map(QPointF(0, 0));
        if (!r.ok() || !m_dc.clip || !std::isfinite(d.x()) || !std::isfinite(d.y()))
            return;
        m_dc.clip->translate(int(std::lround(std::clamp(d.x(), -kCoordLimit, kCoordLimit))),
                             int(std::lround(std::clamp(d.y(), -kCoordLimit, kCoordLimit))));
        applyClip();
        return;
    }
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

    // Text.
    case emr::kExtTextOutA:
    case emr::kExtTextOutW:
        if (m_drawable)
            textOut(r, type == emr::kExtTextOutW);
        return;
    case emr::kSmallTextOut:
        if (m_drawable)
            smallTextOut(r);
        return;

    // Bitmaps.
    case emr::kBitBlt: case emr::kStretchBlt: case emr::kStretchDiBits: case emr::kSetDiBitsToDevice:
    case emr::kAlphaBlend: case emr::kTransparentBlt: case emr::kMaskBlt: case emr::kPlgBlt:
        if (m_drawable)
            blit(type, r);
        return;
    case emr::kGradientFill:
        if (m_drawable)
            gradientFill(r);
        return;

    default:
        // Comments (EMF+ among them), palettes, colour management and records that do
        // not change the picture.
        return;
    }
}

} // namespace

namespace {
// Qt reports odd input (a missing runtime folder on the offscreen platform, scripts a
// font cannot shape) as warnings on stderr; a hostile file must not fill the terminal
// of the command-line tool with them. Errors still pass.
QtMessageHandler g_previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The message handler belongs to the whole process, so while an instance exists, messages raised
// in other threads are filtered as well. Copying is disabled because a second destructor would
// install the handler again.
class QuietQt {
public:
    QuietQt() { g_previousHandler = qInstallMessageHandler(quietHandler); }
    ~QuietQt() { qInstallMessageHandler(g_previousHandler); }
    QuietQt(const QuietQt &) = delete;
    QuietQt &operator=(const QuietQt &) = delete;
};
} // namespace

// Reports whether fonts can be used, creating an application object if the process has none. An
// application that already exists is left as it is.
bool ensureTextRendering()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return true;
    // A process may have only one application object. A console one that is already there thus
    // rules out creating the GUI kind, and text is left out.
    if (QCoreApplication::instance())
        return false;
    // These are static because Qt keeps referring to argc and argv for as long as the application
    // object exists. The offscreen platform lets it start without a display.
    static int argc = 3;
    static char arg0[] = "tamvid", arg1[] = "-platform", arg2[] = "offscreen";
    static char *argv[] = {arg0, arg1, arg2, nullptr};
    // Kept for the life of the process: Qt's font database lives in it.
    static QGuiApplication *app = [] {
        QuietQt quiet;
        return new QGuiApplication(argc, argv);
    }();
    return app != nullptr;
}

// Returns true when the picture was played within the budget. The painter gets its own state back
// in either case, and what was painted before a stop remains.
bool playEmf(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest, const PlaybackBudget &budget)
{
    QuietQt quiet;
    painter.save();
    // Player computes destination pixels itself, and a transform left on the painter would be
    // applied on top of that.
    painter.resetTransform();
    // Smoothing is off throughout: edges must fall on whole pixels, and blended colours would
    // disturb raster operations and the colour comparisons of flood fills.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Player player(doc, painter, image, dest, budget);
    bool complete = player.run();
    painter.restore();
    return complete;
}

} // namespace tamvid::metafile
