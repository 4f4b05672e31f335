/*
 * Plays an EMF document onto a QPainter. playEmf prepares the painter, builds a Player and calls
 * run(), which hands the records one by one to play(); state records change m_dc or the object
 * table, and the rest go on to playDrawing. Changes to the mapping end in recomputeTransform,
 * which rebuilds m_xform, the matrix from logical units to painter pixels. A budget of records,
 * elements and pixels limits the work: once it is overspent, m_exhausted is set, playback stops
 * and playEmf returns false, with what was drawn so far left in place.
 */
#include "picture/draw/EmfPlayer.h"
#include "picture/draw/EmfPlayerState.h"

#include <QGuiApplication>
#include <QtGlobal>

namespace tamvid::metafile {

namespace player {

Player::Player(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest,
               const PlaybackBudget &budget)
    : m_doc(doc), m_painter(painter), m_image(image), m_dest(dest), m_budget(budget)
{
    const EmfHeader &h = doc.header();
    // spendArea clips to this surface: the image if there is one, else the painter's device, else
    // dest.
    m_surface = image ? image->rect() : QRect(dest);
    if (!image && painter.device())
        m_surface = QRect(0, 0, painter.device()->width(), painter.device()->height());
    if (h.deviceMillimetres.cx > 0 && h.devicePixels.cx > 0)
        m_refPxPerMmX = double(h.devicePixels.cx) / h.deviceMillimetres.cx;
    if (h.deviceMillimetres.cy > 0 && h.devicePixels.cy > 0)
        m_refPxPerMmY = double(h.devicePixels.cy) / h.deviceMillimetres.cy;
    // The frame in reference-device pixels, mapped onto dest.
    double fl = h.frame.left * m_refPxPerMmX / 100.0, fr = h.frame.right * m_refPxPerMmX / 100.0;
    double ft = h.frame.top * m_refPxPerMmY / 100.0, fb = h.frame.bottom * m_refPxPerMmY / 100.0;
    // The frame is in hundredths of a millimetre. With 1920 pixels across 480 mm there are 4 per
    // mm, so a frame from 1000 to 11000 runs from pixel 40 to 440. On a dest 200 wide starting at
    // 0, sx is 0.5 and the shift -20, which puts 40 at 0. An empty frame gets scale 1.
    double sx = fr != fl ? dest.width() / (fr - fl) : 1.0;
    double sy = fb != ft ? dest.height() / (fb - ft) : 1.0;
    m_play = QTransform(sx, 0, 0, sy, dest.left() - fl * sx, dest.top() - ft * sy);

    auto defaults = std::make_shared<Object>();
    m_dc.pen = stockObject(7);    // BLACK_PEN
    m_dc.brush = stockObject(0);  // WHITE_BRUSH
    m_dc.font = stockObject(13);  // SYSTEM_FONT
    // At least one slot, and at most kMaxObjects however large the header's count is; storeObject
    // can grow the table later.
    m_objects.resize(std::min<std::size_t>(std::max<std::size_t>(h.handleCount, 1), kMaxObjects));
    m_textOk = ensureTextRendering();
    // Must come after m_play is set, because m_xform includes it.
    recomputeTransform();
}

// All or nothing: a request above what is left is refused, empties the counter and sets
// m_exhausted. With 10 left, a request for 10 is granted and the next one for 1 is not.
bool Player::spend(std::uint64_t &count, std::uint64_t n)
{
    if (n > count) {
        count = 0;
        m_exhausted = true;
        return false;
    }
    count -= n;
    return true;
}

bool Player::spendElements(std::uint64_t n)
{
    return spend(m_budget.elements, n);
}

// Charges for the part of bounds that lies on the surface, so a huge shape mostly outside costs
// little. A visible area of 9 by 9 counts 10 * 10 + 1 = 101 units, times weight; one wholly
// outside still costs weight.
bool Player::spendArea(const QRectF &bounds, std::uint64_t weight)
{
    QRectF visible = bounds.intersected(QRectF(m_surface));
    double area = visible.isValid() ? (visible.width() + 1) * (visible.height() + 1) : 0.0;
    // Bounds that are not numbers at all cost the whole budget.
    std::uint64_t units = area >= 0 && area < 1e15 ? (std::uint64_t(area) + 1) * weight : std::uint64_t(-1);
    return spend(m_budget.pixels, units);
}

bool Player::spendPixels(std::uint64_t n)
{
    return spend(m_budget.pixels, n);
}

// Takes the extents from the reference device: its size in logical units for the window, in pixels
// for the viewport. kMmLoMetric on 480 mm and 1920 pixels gives 4800 to 1920, or 0.4 pixel per
// tenth of a millimetre. The negative vertical extent makes y grow upwards; the default branch is
// one unit per pixel with y downwards. The caller must run recomputeTransform afterwards.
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
    default:
        m_dc.winExtX = m_dc.winExtY = m_dc.vpExtX = m_dc.vpExtY = 1;
        return;
    }
    m_dc.winExtX = mmx * unitsPerMm;
    m_dc.winExtY = mmy * unitsPerMm;
    m_dc.vpExtX = pxx;
    m_dc.vpExtY = -pxy;
}

// Rebuilds m_page, m_xform and m_drawable from m_dc; call it after changing the world matrix, an
// extent, an origin or the map mode. A window extent of zero gives scale 0 instead of a division
// by zero; the determinant is then 0 and m_drawable becomes false.
void Player::recomputeTransform()
{
    double sx = m_dc.winExtX != 0 ? m_dc.vpExtX / m_dc.winExtX : 0;
    double sy = m_dc.winExtY != 0 ? m_dc.vpExtY / m_dc.winExtY : 0;
    // Only the scales are adjusted; the extents in m_dc keep the requested values for later
    // records. Scales of 2 and -0.5 become 0.5 and -0.5, the signs being kept so that a flipped
    // axis stays flipped.
    if (m_dc.mapMode == kMmIsotropic) {
        // The system shrinks the larger viewport extent so both axes share one scale.
        double s = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
    }
    m_page = QTransform(sx, 0, 0, sy, m_dc.vpOrgX - m_dc.winOrgX * sx, m_dc.vpOrgY - m_dc.winOrgY * sy);
    // In Qt the leftmost matrix acts first: world, then page, then reference device to
    // destination.
    m_xform = m_dc.world * m_page * m_play;
    m_drawable = finite(m_xform) && m_xform.determinant() != 0 && std::isfinite(m_xform.determinant());
}

// The corners may arrive in either order, since a flipped axis swaps them. QRect includes its last
// pixel, hence the - 1: mapped edges at 10 and 20 give pixels 10 to 19, and equal edges give an
// empty box.
QRect Player::deviceBox(double l, double t, double r, double b) const
{
    QPointF a = dev(l, t), c = dev(r, b);
    int x0 = int(std::lround(std::min(a.x(), c.x()))), x1 = int(std::lround(std::max(a.x(), c.x())));
    int y0 = int(std::lround(std::min(a.y(), c.y()))), y1 = int(std::lround(std::max(a.y(), c.y())));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)); // right and bottom edges excluded
}

bool Player::run()
{
    std::uint64_t count = 0;
    applyClip();
    for (const EmfRecordRef &ref : m_doc.records()) {
        // A budget of 100 lets 100 records through. The 101st marks the run as exhausted even if
        // it is kEof, because the count is tested first.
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

// The device context, the mapping and the transforms.
void Player::saveDc()
{
    // The context is copied whole, while its pens, brushes and fonts are shared by pointer. At
    // kMaxSaveDepth further saves are dropped.
    if (m_saved.size() < kMaxSaveDepth)
        m_saved.push_back(m_dc);
}

void Player::restoreDc(const RecordView &r)
{
    std::int32_t n = r.i32(8);
    // n counts back from the newest save: with 3 saved, -2 restores entry 1 and leaves one entry
    // on the stack, dropping the newer ones. Zero and positive values are ignored. The comparison
    // uses 64 bits because the smallest 32-bit value cannot be negated in 32.
    if (!r.ok() || n >= 0 || -std::int64_t(n) > std::int64_t(m_saved.size()))
        return;
    m_dc = m_saved[m_saved.size() + n];
    m_saved.resize(m_saved.size() + n);
    // The matrices and the painter's clip live outside m_dc, so they have to be brought into line
    // with the restored context.
    recomputeTransform();
    applyClip();
}

void Player::setMapMode(const RecordView &r)
{
    std::int32_t mode = r.i32(8);
    if (!r.ok() || mode < kMmText || mode > kMmAnisotropic)
        return;
    // Anisotropic keeps the extents of the mode before it; isotropic starts from
    // the metric ones.
    if (mode != kMmAnisotropic)
        setFixedExtents(mode);
    m_dc.mapMode = mode;
    recomputeTransform();
}

// SETWINDOWEXTEX and SETVIEWPORTEXTEX; only the isotropic and anisotropic modes take
// extents.
void Player::setExtent(std::uint32_t type, const RecordView &r)
{
    std::int32_t x = r.i32(8), y = r.i32(12);
    // Zero is refused because the window extent is a divisor in recomputeTransform. Negative
    // values pass and flip the axis.
    if (!r.ok() || x == 0 || y == 0)
        return;
    if (m_dc.mapMode != kMmIsotropic && m_dc.mapMode != kMmAnisotropic)
        return;
    if (type == emr::kSetWindowExtEx)
        m_dc.winExtX = x, m_dc.winExtY = y;
    else
        m_dc.vpExtX = x, m_dc.vpExtY = y;
    recomputeTransform();
}

void Player::scaleExtent(std::uint32_t type, const RecordView &r)
{
    std::int32_t xNum = r.i32(8), xDen = r.i32(12), yNum = r.i32(16), yDen = r.i32(20);
    if (!r.ok() || xDen == 0 || yDen == 0 || xNum == 0 || yNum == 0)
        return;
    if (m_dc.mapMode != kMmIsotropic && m_dc.mapMode != kMmAnisotropic)
        return;
    // The references let the same arithmetic serve window and viewport. The extents are doubles,
    // so 100 * 1 / 3 keeps its fraction for the next scaling.
    double &ex = type == emr::kScaleWindowExtEx ? m_dc.winExtX : m_dc.vpExtX;
    double &ey = type == emr::kScaleWindowExtEx ? m_dc.winExtY : m_dc.vpExtY;
    ex = ex * xNum / xDen;
    ey = ey * yNum / yDen;
    recomputeTransform();
}

void Player::setOrigin(std::uint32_t type, const RecordView &r)
{
    std::int32_t x = r.i32(8), y = r.i32(12);
    if (!r.ok())
        return;
    if (type == emr::kSetWindowOrgEx)
        m_dc.winOrgX = x, m_dc.winOrgY = y;
    else
        m_dc.vpOrgX = x, m_dc.vpOrgY = y;
    recomputeTransform();
}

// SETWORLDTRANSFORM and MODIFYWORLDTRANSFORM.
void Player::setWorldTransform(std::uint32_t type, const RecordView &r)
{
    QTransform t(r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28));
    std::uint32_t mode = type == emr::kSetWorldTransform ? 4 : r.u32(32);
    if (!r.ok() || !finite(t))
        return;
    // In mode 2 the new matrix acts before the present one, in mode 3 after it. If the world
    // doubles and t shifts by 10, x = 0 ends at 20 in mode 2 and at 10 in mode 3. An unknown mode
    // changes nothing.
    switch (mode) {
    case 1: m_dc.world = QTransform(); break; // MWT_IDENTITY
    case 2: m_dc.world = t * m_dc.world; break; // MWT_LEFTMULTIPLY
    case 3: m_dc.world = m_dc.world * t; break; // MWT_RIGHTMULTIPLY
    case 4: m_dc.world = t; break; // MWT_SET
    default: return;
    }
    recomputeTransform();
}

// The drawing attributes of the device context and its current position.
void Player::attributeRecord(std::uint32_t type, const RecordView &r)
{
    // A short record or a value outside the accepted range leaves the attribute as it was. Code
    // that reads m_dc can build on this: a record can set rop2 only to 1 to 16, the codes applyRop
    // works with.
    switch (type) {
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
        // The position has jumped without a line being drawn, and this flag records it outside
        // m_dc.
        m_pathNeedsMove = true;
        return;
    case emr::kOwnSetTextCharExtra:
        if (r.has(8, 4))
            m_dc.charExtra = r.i32(8);
        return;
    default:
        return;
    }
}

// One record: each kind goes to the step that plays it; those that change the device
// context or its objects here, those that draw in playDrawing.
void Player::play(std::uint32_t type, const RecordView &r)
{
    // State records are played even while m_drawable is false, because one of them may make the
    // transform usable again. A kind without a case here goes to playDrawing, whose own default
    // ignores what it does not list, so a new state record has to be added to this switch.
    switch (type) {
    // The device context, the mapping and the transforms.
    case emr::kSaveDc: saveDc(); return;
    case emr::kRestoreDc: restoreDc(r); return;
    case emr::kSetMapMode: setMapMode(r); return;
    case emr::kSetWindowExtEx: case emr::kSetViewportExtEx: setExtent(type, r); return;
    case emr::kScaleWindowExtEx: case emr::kScaleViewportExtEx: scaleExtent(type, r); return;
    case emr::kSetWindowOrgEx: case emr::kSetViewportOrgEx: setOrigin(type, r); return;
    case emr::kSetWorldTransform: case emr::kModifyWorldTransform: setWorldTransform(type, r); return;

    // Attributes and the current position.
    case emr::kSetBkMode: case emr::kSetBkColor: case emr::kSetTextColor: case emr::kSetRop2:
    case emr::kSetPolyFillMode: case emr::kSetTextAlign: case emr::kSetArcDirection: case emr::kSetMiterLimit:
    case emr::kSetBrushOrgEx: case emr::kMoveToEx: case emr::kOwnSetTextCharExtra:
        attributeRecord(type, r);
        return;

    // Objects (EmfObjects.cpp).
    case emr::kCreatePen: case emr::kExtCreatePen: case emr::kCreateBrushIndirect: case emr::kCreateMonoBrush:
    case emr::kCreateDibPatternBrushPt: case emr::kExtCreateFontIndirectW: case emr::kCreatePalette:
    case emr::kSelectObject: case emr::kDeleteObject:
        objectRecord(type, r);
        return;
    case emr::kSelectPalette: case emr::kSetPaletteEntries: case emr::kResizePalette:
        paletteRecord(type, r);
        return;

    default:
        playDrawing(type, r);
        return;
    }
}

void Player::playDrawing(std::uint32_t type, const RecordView &r)
{
    // Text, bitmaps and gradients are skipped here while m_drawable is false. Shape, path and clip
    // records are passed on regardless, so the test here does not cover them.
    switch (type) {
    // Lines and shapes (EmfShapes.cpp).
    case emr::kLineTo: case emr::kPolyline: case emr::kPolygon: case emr::kPolyBezier: case emr::kPolyBezierTo:
    case emr::kPolylineTo: case emr::kPolyline16: case emr::kPolygon16: case emr::kPolyBezier16:
    case emr::kPolyBezierTo16: case emr::kPolylineTo16: case emr::kPolyPolyline: case emr::kPolyPolygon:
    case emr::kPolyPolyline16: case emr::kPolyPolygon16: case emr::kPolyDraw: case emr::kPolyDraw16:
    case emr::kRectangle: case emr::kEllipse: case emr::kRoundRect: case emr::kArc: case emr::kChord:
    case emr::kPie: case emr::kArcTo: case emr::kAngleArc: case emr::kSetPixelV: case emr::kExtFloodFill:
        shapeRecord(type, r);
        return;

    // Paths (EmfShapes.cpp).
    case emr::kBeginPath: case emr::kEndPath: case emr::kAbortPath: case emr::kCloseFigure: case emr::kFlattenPath:
    case emr::kWidenPath: case emr::kFillPath: case emr::kStrokeAndFillPath: case emr::kStrokePath:
        pathRecord(type);
        return;

    // Clipping and regions (EmfClip.cpp).
    case emr::kIntersectClipRect: case emr::kExcludeClipRect: case emr::kExtSelectClipRgn:
    case emr::kSelectClipPath: case emr::kOffsetClipRgn: case emr::kSetMetaRgn: case emr::kFillRgn:
    case emr::kFrameRgn: case emr::kInvertRgn: case emr::kPaintRgn:
        clipRecord(type, r);
        return;

    // Text (EmfText.cpp).
    case emr::kExtTextOutA:
    case emr::kExtTextOutW:
        if (m_drawable)
            textOut(r, type == emr::kExtTextOutW);
        return;
    case emr::kSmallTextOut:
        if (m_drawable)
            smallTextOut(r);
        return;
    case emr::kPolyTextOutA:
    case emr::kPolyTextOutW:
        if (m_drawable)
            polyTextOut(r, type == emr::kPolyTextOutW);
        return;

    // Bitmaps (EmfRaster.cpp).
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

} // namespace player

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

// The Qt message handler is process-wide, so messages from other threads are filtered as well
// while it is swapped.
class QuietQt {
public:
    QuietQt() { g_previousHandler = qInstallMessageHandler(quietHandler); }
    ~QuietQt() { qInstallMessageHandler(g_previousHandler); }
    QuietQt(const QuietQt &) = delete;
    QuietQt &operator=(const QuietQt &) = delete;
};
} // namespace

// Fonts need a QGuiApplication. An existing one is used as it is; beside a plain QCoreApplication
// none can be made, since Qt allows one application object, and the answer is false. With no
// application at all, one is created on the offscreen platform, which later calls then find
// through instance().
bool ensureTextRendering()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return true;
    if (QCoreApplication::instance())
        return false;
    // QGuiApplication keeps references to argc and argv and may alter them, so they must be
    // writable and live as long as it does.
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

// The player maps records straight to device pixels, so the painter's own transform is reset and
// dest must be in device pixels too. save() and restore() give the caller its painter state back.
// The result is false when the budget ran out before the end of the document.
bool playEmf(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest, const PlaybackBudget &budget)
{
    QuietQt quiet;
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    player::Player player(doc, painter, image, dest, budget);
    bool complete = player.run();
    painter.restore();
    return complete;
}

} // namespace tamvid::metafile
