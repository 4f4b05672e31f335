#pragma once

// The enhanced metafile player's own parts: the graphics device state it keeps, the
// objects it creates and the Player whose record handlers live in the EmfPlayer*.cpp
// files (state and records in EmfPlayer.cpp, objects, shapes and paths, text, raster
// operations and bitmaps, clipping and regions in files of their own).

#include "picture/draw/EmfPlayer.h"
#include "picture/draw/DibImage.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

class QFontMetricsF;

namespace tamvid::metafile::player {

// Mapping modes, background modes and other enumerations of the graphics device
// interface, with the values the records carry.
constexpr int kMmText = 1, kMmLoMetric = 2, kMmHiMetric = 3, kMmLoEnglish = 4, kMmHiEnglish = 5, kMmTwips = 6,
              kMmIsotropic = 7, kMmAnisotropic = 8;
constexpr int kTransparent = 1, kOpaque = 2;
constexpr int kAlternate = 1;
constexpr int kR2CopyPen = 13, kR2Nop = 11;
constexpr int kAdCounterClockwise = 1;
constexpr int kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5;
constexpr std::uint32_t kTaUpdateCp = 1, kTaHorizontal = 6, kTaRight = 2, kTaCenter = 6, kTaVertical = 24,
                        kTaBottom = 8, kTaBaseline = 24;
constexpr std::uint32_t kEtoOpaque = 0x2, kEtoClipped = 0x4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000,
                        kEtoNoRect = 0x100, kEtoSmallChars = 0x200;
constexpr std::uint32_t kEtoRtlReading = 0x80, kTaRtlReading = 0x100;
constexpr std::uint32_t kPsStyleMask = 0xF, kPsNull = 5, kPsEndCapMask = 0xF00, kPsEndCapSquare = 0x100,
                        kPsEndCapFlat = 0x200, kPsJoinMask = 0xF000, kPsJoinBevel = 0x1000, kPsJoinMiter = 0x2000,
                        kPsUserStyle = 7, kPsAlternate = 8, kPsGeometric = 0x10000;
constexpr std::uint32_t kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3, kBsDibPattern = 5,
                        kBsDibPatternPt = 6;
constexpr std::uint32_t kStockObject = 0x80000000u;
constexpr int kSymbolCharset = 2;
constexpr std::size_t kMaxSaveDepth = 4096;
constexpr std::size_t kMaxObjects = 65536;
// Device coordinates are kept within this range; far beyond any bitmap, close enough
// for the rasterizer's fixed-point arithmetic.
constexpr double kCoordLimit = 1 << 22;
constexpr double kMaxFontPixels = 8192;
constexpr double kMaxPenWidth = 32767;

struct Pen {
    std::uint32_t style = 0; // PS_SOLID, cosmetic
    double width = 0;        // logical units
    QRgb color = qRgb(0, 0, 0);
    bool extended = false;
    std::vector<double> userDashes;
};

struct Brush {
    std::uint32_t style = kBsSolid;
    QRgb color = qRgb(255, 255, 255);
    std::uint32_t hatch = 0;
    QImage pattern;    // colour pattern
    bool mono = false; // pattern bits take the text and background colours
};

struct Font {
    std::int32_t height = 0, width = 0, escapement = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    std::uint8_t charset = 0, pitchAndFamily = 0;
    QString face;
};

struct Object {
    enum class Kind { Pen, Brush, Font, Palette, Other } kind = Kind::Other;
    Pen pen;
    Brush brush;
    Font font;
    PaletteColors palette;
};

using ObjectPtr = std::shared_ptr<const Object>;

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
    double charExtra = 0; // logical units added to every character's advance
    int arcDirection = kAdCounterClockwise;
    double miterLimit = 10;
    ObjectPtr pen, brush, font;
    ObjectPtr palette; // none: the default palette
    QPointF position; // logical
    QPointF brushOrigin; // reference-device pixels
    std::optional<QRegion> clip;
    std::optional<QRegion> metaClip;
};

inline QRgb colorRef(std::uint32_t c)
{
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

inline bool finite(const QTransform &t)
{
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22())
        && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

struct SourceSampler;
struct BlitRecord;
struct TextLine;
struct GradientVertex;
struct FloodColour;
struct FloodArea;

// What a copy of a bitmap does beyond its raster operation.
struct BlitOptions {
    std::optional<QRgb> transparentKey; // TRANSPARENTBLT: source pixels of this colour are left out
    int constantAlpha = -1;             // ALPHABLEND: SourceConstantAlpha 0..255; -1 for other copies
    bool perPixelAlpha = false;         // ALPHABLEND with AC_SRC_ALPHA: premultiplied source alpha
    // MASKBLT: one pixel for each pixel of the source image, white where the mask bit is
    // 1 (the foreground operation applies), black where it is 0 (the background one).
    const QImage *mask = nullptr;
    std::uint8_t backgroundCode = 0;
};

// What drawing a path asks of the rasterizer.
struct PathWork {
    double crossings = 0; // rows of the surface crossed by edges, summed over the edges
    double length = 0;    // the edges' lengths in pixels
};

class Player {
public:
    Player(const EmfDocument &doc, QPainter &painter, QImage *image, const QRect &dest, const PlaybackBudget &budget);
    bool run();

private:
    // Budget. Each takes its work from the budget's count; where the count is short, it
    // is emptied and playing stops.
    bool spend(std::uint64_t &count, std::uint64_t n);
    bool spendElements(std::uint64_t n);
    // A pixel of a plain fill costs 1; weight says how many such pixels one pixel of
    // costlier work (sampling an image, drawing a glyph) stands for.
    bool spendArea(const QRectF &deviceBounds, std::uint64_t weight = 1);
    bool spendPixels(std::uint64_t n);

    // Transforms.
    void recomputeTransform();
    QPointF dev(double x, double y) const { return clampPoint(m_xform.map(QPointF(x, y))); }
    QPointF dev(const QPointF &p) const { return dev(p.x(), p.y()); }
    static double clampCoord(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kCoordLimit, kCoordLimit); }
    static QPointF clampPoint(QPointF p) { return QPointF(clampCoord(p.x()), clampCoord(p.y())); }
    bool axisAligned() const { return m_xform.m12() == 0 && m_xform.m21() == 0; }
    double lengthScale() const { return std::sqrt(std::abs(m_xform.determinant())); }
    QRect deviceBox(double l, double t, double r, double b) const;
    void setFixedExtents(int mode);

    // Objects.
    ObjectPtr objectAt(std::uint32_t index) const;
    ObjectPtr stockObject(std::uint32_t index) const;
    void storeObject(std::uint32_t index, std::shared_ptr<Object> object);
    const Pen &pen() const { return m_dc.pen->pen; }
    const Brush &brush() const { return m_dc.brush->brush; }
    const PaletteColors *palette() const { return m_dc.palette ? &m_dc.palette->palette : nullptr; }
    void paletteRecord(std::uint32_t type, const RecordView &r);

    // Drawing.
    bool penVisible() const;
    bool brushVisible() const;
    QPen makePen() const;
    QBrush makeBrush(const Brush &brush) const;
    QBrush withOrigin(QBrush brush) const;
    void applyRop(bool forPen);
    void applyClip();
    PathWork pathWork(const QPainterPath &devicePath) const;
    bool spendPathWork(const QPainterPath &devicePath, double penWidth);
    std::optional<QPainterPath> flattenedPath(const QPainterPath &devicePath);
    void fillPath(const QPainterPath &devicePath, const Brush &brush);
    void strokePath(const QPainterPath &devicePath);
    void strokeOutline(const QPainterPath &devicePath, const QPen &pen);
    void fillAndStroke(const QPainterPath &fill, const QPainterPath &stroke, bool doFill);
    void addOrDraw(const QPainterPath &fill, const QPainterPath &stroke, bool closed);

    // Record handlers.
    void play(std::uint32_t type, const RecordView &r);
    void playDrawing(std::uint32_t type, const RecordView &r);
    void saveDc();
    void restoreDc(const RecordView &r);
    void setMapMode(const RecordView &r);
    void setExtent(std::uint32_t type, const RecordView &r);
    void scaleExtent(std::uint32_t type, const RecordView &r);
    void setOrigin(std::uint32_t type, const RecordView &r);
    void setWorldTransform(std::uint32_t type, const RecordView &r);
    void attributeRecord(std::uint32_t type, const RecordView &r);
    void objectRecord(std::uint32_t type, const RecordView &r);
    void shapeRecord(std::uint32_t type, const RecordView &r);
    void pathRecord(std::uint32_t type);
    void clipRecord(std::uint32_t type, const RecordView &r);
    void polyRecord(std::uint32_t type, const RecordView &r, bool sixteen);
    void polyPolyRecord(std::uint32_t type, const RecordView &r, bool sixteen);
    void polyDraw(const RecordView &r, bool sixteen);
    void boxShape(std::uint32_t type, const RecordView &r);
    void arcShape(std::uint32_t type, const RecordView &r);
    QPainterPath arcPath(const QRectF &box, QPointF start, QPointF end, int kind, bool ccw, bool lineToStart);
    void angleArc(const RecordView &r);
    void textOut(const RecordView &r, bool wide);
    void polyTextOut(const RecordView &r, bool wide);
    void emrText(const RecordView &r, std::size_t at, bool wide);
    void smallTextOut(const RecordView &r);
    // glyphBoxes: the text stands for glyphs of an absent font, drawn as outlined boxes.
    void drawText(QPointF reference, const QString &text, std::uint32_t options, const QRect *rect,
                  const std::vector<double> &dx, bool glyphBoxes = false);
    void drawTextBox(std::uint32_t options, const QRect *rect);
    TextLine layOutText(const QString &text, const std::vector<double> &dx, bool glyphBoxes,
                        const QFontMetricsF &metrics) const;
    void drawCharacters(const QString &text, const TextLine &line, bool rtl, bool glyphBoxes,
                        std::uint64_t pixelCost);
    void moveAfterText(QPointF reference, double rotation, const TextLine &line);
    QFont makeFont(double &rotationDegrees) const;
    void blit(std::uint32_t type, const RecordView &r);
    void plgBlit(const RecordView &r, const DibDecodeOptions &decodeOptions);
    QImage blitMask(const RecordView &r, const BlitRecord &b, const QImage &src);
    void drawBlit(const QRectF &destLogical, const QImage *src, const QRect &srcRect, std::uint32_t rop,
                  const BlitOptions &options);
    void blitThroughTransform(const QRectF &destLogical, const QImage &src, const QRect &srcRect,
                              const BlitOptions &options);
    void blendBlit(const QRect &visible, const SourceSampler &sampler, const BlitOptions &options);
    void copyBlitInStrips(const QRect &visible, const SourceSampler &sampler, const std::optional<QRgb> &transparentKey);
    void ropBlit(const QRect &area, const SourceSampler *source, std::uint32_t rop,
                 const SourceSampler *mask = nullptr, std::uint8_t backgroundCode = 0);
    void alphaBlit(const QRect &area, const SourceSampler &source, int constantAlpha, bool perPixelAlpha);
    QRegion blitRegion(const QRect &area) const;
    void gradientFill(const RecordView &r);
    bool gradientVertex(const RecordView &r, std::uint32_t vertices, std::uint32_t i, GradientVertex &v) const;
    // false: the record ends (the budget is spent, or the shading would not fit in memory).
    bool gradientTriangle(const GradientVertex &v0, const GradientVertex &v1, const GradientVertex &v2);
    bool gradientRectangle(const RecordView &r, std::size_t meshAt, const GradientVertex &v0,
                           const GradientVertex &v1, std::uint32_t mode);
    void rectangleGradient(const RecordView &r, std::size_t meshAt, QPointF p0, QPointF p1, bool vertical);
    void regionRecord(std::uint32_t type, const RecordView &r);
    std::optional<QRegion> readRegion(const RecordView &r, std::size_t at, std::size_t size, bool logical);
    void fillRegion(const QRegion &region, const Brush &brush);
    std::optional<QRegion> pathRegion(const QPainterPath &devicePath);
    void combineClip(const std::optional<QRegion> &region, int mode);
    void createBrushFromDib(const RecordView &r, bool mono);
    void createExtPen(const RecordView &r);
    void createFont(const RecordView &r);
    void floodFill(const RecordView &r);
    bool spreadFlood(const FloodColour &colour, QPoint seed, FloodArea &area);
    void paintFlood(const FloodArea &area);
    QRegion surfaceRegion() const { return QRegion(m_surface); }

    const EmfDocument &m_doc;
    QPainter &m_painter;
    QImage *m_image;
    QRect m_dest;
    QRect m_surface;
    PlaybackBudget m_budget;
    bool m_exhausted = false;
    // The clip the painter holds, when it is a region (set by applyClip).
    enum class Applied { Nothing, Region } m_applied = Applied::Nothing;
    QRegion m_appliedClip;

    QTransform m_play;  // reference-device pixels -> destination pixels
    QTransform m_page;  // logical -> reference-device pixels, without the world transform
    QTransform m_xform; // logical -> destination pixels
    bool m_drawable = true;
    double m_refPxPerMmX = 1, m_refPxPerMmY = 1;

    DcState m_dc;
    std::vector<DcState> m_saved;
    std::vector<ObjectPtr> m_objects;

    bool m_inPath = false;
    bool m_pathNeedsMove = true;
    QPainterPath m_path; // destination pixels
    bool m_textOk = false;
};

} // namespace tamvid::metafile::player
