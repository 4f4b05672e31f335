/*
 * Plays an enhanced metafile through QPainter onto a paint device that has no pixels and writes
 * Windows metafile records instead. The painter hands state changes and shapes to the engine,
 * which caches the state, flattens shapes through the cached transform and appends records to the
 * recorder's byte buffer. Engine and recorder refer to each other, and the buffer is the one place
 * where output collects. The setup records must come first, the painter must be finished before
 * the closing step, and that step appends the end record and puts both headers in front.
 */
#include "picture/draw/EmfToWmf.h"

#include "picture/draw/EmfPlayer.h"
#include "picture/metafile/WmfConverter.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamvid::metafile {

namespace {

constexpr std::uint16_t kMetaEof = 0x0000, kMetaSetBkMode = 0x0102, kMetaSetPolyFillMode = 0x0106,
                        kMetaSaveDc = 0x001E, kMetaRestoreDc = 0x0127, kMetaSelectObject = 0x012D,
                        kMetaDeleteObject = 0x01F0, kMetaSetWindowOrg = 0x020B, kMetaSetWindowExt = 0x020C,
                        kMetaCreatePen = 0x02FA, kMetaCreateBrush = 0x02FC, kMetaPolyPolygon = 0x0538,
                        kMetaPolyline = 0x0325, kMetaIntersectClipRect = 0x0416, kMetaStretchDib = 0x0F43,
                        kMetaSetMapMode = 0x0103;
// The limit is symmetric, so -32768 is not produced even though a 16-bit coordinate could hold it.
constexpr double kCoordMax = 32767;

class WmfRecorder;

class RecordingEngine : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating any of them, so paths arrive
    // untransformed and brushes arrive with their gradients or textures. The transform and the
    // simplification of brushes are therefore handled here. Rectangles, lines and ellipses reach
    // drawPath or drawPolygon through the base class.
    explicit RecordingEngine(WmfRecorder &out) : QPaintEngine(QPaintEngine::AllFeatures), m_out(out) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override;
    void drawPath(const QPainterPath &path) override;
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &sr) override;
    void drawImage(const QRectF &r, const QImage &image, const QRectF &sr, Qt::ImageConversionFlags) override;
    Type type() const override { return QPaintEngine::User; }

private:
    void emitClip();

    // The recorder owns this engine as a member, so the reference stays good for the engine's
    // whole life.
    WmfRecorder &m_out;
    // These copies hold the last state reported. QPainter reports just what changed, so a draw
    // method that alters one for its own use must put it back.
    QPen m_pen;
    QBrush m_brush;
    QTransform m_transform;
    bool m_clipEnabled = false;
    QRegion m_clipRegion;
    QPainterPath m_clipPath;
    bool m_clipIsPath = false;
    // True while a SaveDC record has no matching RestoreDC yet; at most one such level is open at
    // a time.
    bool m_clipSaved = false;
};

class WmfRecorder : public QPaintDevice {
public:
    WmfRecorder(int width, int height) : m_width(width), m_height(height), m_engine(*this) {}
    // QPaintDevice declares this method const, yet painting changes the engine's cached state,
    // hence the cast.
    QPaintEngine *paintEngine() const override { return const_cast<RecordingEngine *>(&m_engine); }

    // Parameters are written in the order given, and the format stores them in reverse of the
    // drawing call's arguments: a height comes before a width, and a clip goes bottom, right, top,
    // left.
    void record(std::uint16_t function, std::initializer_list<std::int16_t> params)
    {
        begin(function);
        for (std::int16_t p : params)
            put16(std::uint16_t(p));
        end();
    }
    // Opens a record with a zero where its size will go; end() fills that in. There is one start
    // position, so records cannot nest: each begin() needs its end() before the next.
    void begin(std::uint16_t function)
    {
        m_start = m_bytes.size();
        put32(0);
        put16(function);
    }
    void put16(std::uint16_t v)
    {
        m_bytes.push_back(std::uint8_t(v));
        m_bytes.push_back(std::uint8_t(v >> 8));
    }
    void put32(std::uint32_t v)
    {
        put16(std::uint16_t(v));
        put16(std::uint16_t(v >> 16));
    }
    void putBytes(const std::uint8_t *p, std::size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    void end()
    {
        // Records are counted in 16-bit words. Earlier records all have even length, so the parity
        // of the whole buffer is the parity of this record.
        if (m_bytes.size() % 2)
            m_bytes.push_back(0);
        // The size covers itself and the function number: a record without parameters is 4 + 2
        // bytes, or 3 words, and one with a single parameter is 4 words.
        std::size_t words = (m_bytes.size() - m_start) / 2;
        storeLE32(m_bytes.data() + m_start, std::uint32_t(words));
        m_maxRecord = std::max(m_maxRecord, words);
    }
    // Objects are created, selected and deleted around each use, so slot 0 and 1 are
    // the only ones ever taken.
    void usePenAndBrush(const QPen &pen, const QBrush &brush);
    // Frees both slots. A new object takes the lowest free slot, so each usePenAndBrush needs this
    // call before the next one, or the fixed numbers 0 and 1 would point at the wrong objects.
    void releasePenAndBrush()
    {
        record(kMetaDeleteObject, {0});
        record(kMetaDeleteObject, {1});
    }
    // Clamping comes before rounding, so the narrowing cannot wrap: 40000 becomes 32767 rather
    // than a negative number, and 2.5 becomes 3.
    static std::int16_t coord(double v) { return std::int16_t(std::lround(std::clamp(v, -kCoordMax, kCoordMax))); }

    std::vector<std::uint8_t> finish(const PlaceableHeader &header);

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_width;
        case PdmHeight: return m_height;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        case PdmNumColors: return INT_MAX;
        // 25.4 mm per inch at 96 dots per inch, in whole numbers: a width of 96 gives 96 * 254 /
        // 960 = 25. It must agree with the 96 reported above.
        case PdmWidthMM: return m_width * 254 / 960;
        case PdmHeightMM: return m_height * 254 / 960;
        default: return 0;
        }
    }

private:
    int m_width, m_height;
    // Built with a reference to a recorder whose later members do not exist yet, so the engine's
    // constructor may store the reference but not record anything.
    RecordingEngine m_engine;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_start = 0;
    // The longest record in words, which the file header has to state.
    std::size_t m_maxRecord = 0;
};

// Red sits in the lowest byte: red 255, green 128, blue 0 gives 0x000080FF. Alpha is not carried
// over.
std::uint32_t colorRefOf(const QColor &c)
{
    return std::uint32_t(c.red()) | (std::uint32_t(c.green()) << 8) | (std::uint32_t(c.blue()) << 16);
}

void WmfRecorder::usePenAndBrush(const QPen &pen, const QBrush &brush)
{
    // Slot 0: pen; slot 1: brush.
    begin(kMetaCreatePen);
    bool none = pen.style() == Qt::NoPen;
    // Style 5 stands for no pen and 0 for a solid one; every other Qt style, dashed or dotted, is
    // written as 2.
    put16(none ? 5 : pen.style() == Qt::SolidLine ? 0 : 2);
    // The width is stored as a point, of which the second half, written next, is zero. A cosmetic
    // pen gets width 0 because its thickness does not follow the drawing's scale.
    put16(std::uint16_t(coord(none || pen.isCosmetic() ? 0 : pen.widthF())));
    put16(0);
    put32(colorRefOf(pen.color()));
    end();
    begin(kMetaCreateBrush);
    bool hollow = brush.style() == Qt::NoBrush;
    put16(hollow ? 1 : 0);
    QColor c = brush.color();
    if (brush.style() == Qt::TexturePattern && !brush.textureImage().isNull()) {
        // A pattern is kept as its average colour.
        QImage small = brush.textureImage().scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        c = small.pixelColor(0, 0);
    } else if (brush.gradient() && !brush.gradient()->stops().isEmpty()) {
        // A gradient is reduced to the colour of its first stop.
        c = brush.gradient()->stops().front().second;
    }
    put32(colorRefOf(c));
    put16(0);
    end();
    record(kMetaSelectObject, {0});
    record(kMetaSelectObject, {1});
}

void RecordingEngine::updateState(const QPaintEngineState &state)
{
    QPaintEngine::DirtyFlags flags = state.state();
    if (flags & DirtyPen)
        m_pen = state.pen();
    if (flags & DirtyBrush)
        m_brush = state.brush();
    if (flags & DirtyTransform)
        m_transform = state.transform();
    // Any of the three flags writes the clip anew, since switching it on or off matters as much as
    // a new shape. If region and path are both reported, the path wins because it is looked at
    // last.
    if (flags & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled)) {
        m_clipEnabled = state.isClipEnabled() && state.clipOperation() != Qt::NoClip;
        if (flags & DirtyClipRegion) {
            m_clipRegion = state.clipRegion();
            m_clipIsPath = false;
        }
        if (flags & DirtyClipPath) {
            m_clipPath = state.clipPath();
            m_clipIsPath = true;
        }
        emitClip();
    }
}

// The clip is kept as the intersection rectangle of its bounds: a Windows metafile has
// no region combination that every player honours.
void RecordingEngine::emitClip()
{
    // An intersection can only shrink the clip, so the previous one is undone by restoring the
    // state saved before it. The restore loses nothing the drawing relies on, because pen, brush
    // and fill mode are set again for each use.
    if (m_clipSaved) {
        m_out.record(kMetaRestoreDc, {-1});
        m_clipSaved = false;
    }
    if (!m_clipEnabled)
        return;
    QRectF bounds = m_clipIsPath ? m_clipPath.boundingRect() : QRectF(m_clipRegion.boundingRect());
    m_out.record(kMetaSaveDc, {});
    m_clipSaved = true;
    m_out.record(kMetaIntersectClipRect, {WmfRecorder::coord(bounds.bottom()), WmfRecorder::coord(bounds.right()),
                                          WmfRecorder::coord(bounds.top()), WmfRecorder::coord(bounds.left())});
}

void RecordingEngine::drawPath(const QPainterPath &path)
{
    // Curves become straight segments here, after the transform, so their smoothness suits the
    // final units.
    QList<QPolygonF> polys = path.toSubpathPolygons(m_transform);
    if (polys.isEmpty())
        return;
    // The fill goes first and without a pen, so that the outline is drawn on top of it.
    if (m_brush.style() != Qt::NoBrush) {
        m_out.usePenAndBrush(QPen(Qt::NoPen), m_brush);
        m_out.record(kMetaSetPolyFillMode, {std::int16_t(path.fillRule() == Qt::OddEvenFill ? 1 : 2)});
        // One polygon record per batch that fits a 16-bit count.
        std::size_t i = 0;
        while (i < std::size_t(polys.size())) {
            std::size_t total = 0, j = i;
            // Subpaths of 3000, 3000 and 3000 points give a first batch of two (6000 points), as
            // the third would reach 9000, and then a batch of one.
            while (j < std::size_t(polys.size()) && j - i < 4096 && total + polys[qsizetype(j)].size() < 8000)
                total += std::size_t(polys[qsizetype(j++)].size());
            if (j == i) {
                ++i; // a single polygon too large for one record
                continue;
            }
            m_out.begin(kMetaPolyPolygon);
            m_out.put16(std::uint16_t(j - i));
            // All the point counts come first, then all the points, as the record's layout
            // requires.
            for (std::size_t k = i; k < j; ++k)
                m_out.put16(std::uint16_t(polys[qsizetype(k)].size()));
            for (std::size_t k = i; k < j; ++k) {
                for (const QPointF &p : polys[qsizetype(k)]) {
                    m_out.put16(std::uint16_t(WmfRecorder::coord(p.x())));
                    m_out.put16(std::uint16_t(WmfRecorder::coord(p.y())));
                }
            }
            m_out.end();
            i = j;
        }
        m_out.releasePenAndBrush();
    }
    if (m_pen.style() != Qt::NoPen) {
        if (m_pen.widthF() > 1.5 && m_pen.style() == Qt::SolidLine) {
            // Wide outlines keep their caps and joins as filled outlines.
            QPainterPathStroker stroker(m_pen);
            QPainterPath outline = stroker.createStroke(path);
            QBrush saved = m_brush;
            QPen savedPen = m_pen;
            // The stroked outline is filled with the pen's colour by calling this method again.
            // With no pen set, the inner call stops after its fill. It gets the untransformed
            // path, since it applies the transform itself.
            m_brush = QBrush(m_pen.color());
            m_pen = QPen(Qt::NoPen);
            drawPath(outline);
            m_brush = saved;
            m_pen = savedPen;
            return;
        }
        m_out.usePenAndBrush(m_pen, QBrush(Qt::NoBrush));
        for (const QPolygonF &poly : polys) {
            // Consecutive pieces share a point so that the line has no gap: 10000 points give
            // points 0 to 7999, then 7999 to 9999. A lone point draws nothing.
            for (qsizetype start = 0; start + 1 < poly.size(); start += 7999) {
                qsizetype n = std::min<qsizetype>(8000, poly.size() - start);
                m_out.begin(kMetaPolyline);
                m_out.put16(std::uint16_t(n));
                for (qsizetype k = start; k < start + n; ++k) {
                    m_out.put16(std::uint16_t(WmfRecorder::coord(poly[k].x())));
                    m_out.put16(std::uint16_t(WmfRecorder::coord(poly[k].y())));
                }
                m_out.end();
            }
        }
        m_out.releasePenAndBrush();
    }
}

void RecordingEngine::drawPolygon(const QPointF *points, int count, PolygonDrawMode mode)
{
    QPainterPath path;
    if (count <= 0)
        return;
    path.moveTo(points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i]);
    if (mode == PolylineMode) {
        // An open line must not be filled, so the brush is put aside for this call.
        QBrush saved = m_brush;
        m_brush = QBrush(Qt::NoBrush);
        drawPath(path);
        m_brush = saved;
        return;
    }
    path.closeSubpath();
    path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
    drawPath(path);
}

void RecordingEngine::drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &sr)
{
    drawImage(r, pm.toImage(), sr, Qt::AutoColor);
}

void RecordingEngine::drawImage(const QRectF &r, const QImage &image, const QRectF &sr, Qt::ImageConversionFlags)
{
    // Three bytes per pixel in red, green, blue order, which the row loop below relies on.
    QImage part = image.copy(sr.toRect()).convertToFormat(QImage::Format_RGB888);
    if (part.isNull())
        return;
    // A rotated image keeps only its bounding box: the old records cannot turn a bitmap.
    QRectF target = m_transform.mapRect(r);
    const int w = part.width(), h = part.height();
    // Rows of the bitmap are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, so the
    // stride is 16.
    const std::size_t stride = ((std::size_t(w) * 24 + 31) / 32) * 4;
    m_out.begin(kMetaStretchDib);
    m_out.put32(0x00CC0020);
    m_out.put16(0); // DIB_RGB_COLORS
    m_out.put16(std::uint16_t(h));
    m_out.put16(std::uint16_t(w));
    m_out.put16(0);
    m_out.put16(0);
    m_out.put16(std::uint16_t(WmfRecorder::coord(target.height())));
    m_out.put16(std::uint16_t(WmfRecorder::coord(target.width())));
    m_out.put16(std::uint16_t(WmfRecorder::coord(target.top())));
    m_out.put16(std::uint16_t(WmfRecorder::coord(target.left())));
    // A 40-byte bitmap header follows: size, width, height, one plane, 24 bits, then six zero
    // fields, the first of which means uncompressed.
    m_out.put32(40);
    m_out.put32(std::uint32_t(w));
    m_out.put32(std::uint32_t(h));
    m_out.put16(1);
    m_out.put16(24);
    for (int i = 0; i < 6; ++i)
        m_out.put32(0);
    std::vector<std::uint8_t> row(stride, 0);
    // A positive height in the header means the bottom row is stored first. Each pixel is also
    // turned from red, green, blue to blue, green, red.
    for (int y = h - 1; y >= 0; --y) {
        const std::uint8_t *src = part.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * std::size_t(x)] = src[3 * x + 2];
            row[3 * std::size_t(x) + 1] = src[3 * x + 1];
            row[3 * std::size_t(x) + 2] = src[3 * x];
        }
        m_out.putBytes(row.data(), row.size());
    }
    m_out.end();
}

// Closes the recording, so it is called once, after all drawing; another call would add a second
// end record.
std::vector<std::uint8_t> WmfRecorder::finish(const PlaceableHeader &header)
{
    record(kMetaEof, {});
    std::vector<std::uint8_t> out = makePlaceableHeader(header);
    std::uint8_t head[18] = {};
    storeLE16(head, 1);   // in memory
    storeLE16(head + 2, 9);
    storeLE16(head + 4, 0x0300);
    // Counted in words, with this header but without the placeable one. With nothing drawn, the
    // four setup records and the end record take 21 words, and the 9 of the header make 30.
    storeLE32(head + 6, std::uint32_t((sizeof head + m_bytes.size()) / 2));
    storeLE16(head + 10, 2); // objects: one pen and one brush at a time
    storeLE32(head + 12, std::uint32_t(m_maxRecord));
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), m_bytes.begin(), m_bytes.end());
    return out;
}

} // namespace

std::vector<std::uint8_t> convertEmfToWmf(const EmfDocument &emf, int width, int height, int logicalDpi)
{
    // A zero or negative resolution falls back to 96.
    const int dpi = logicalDpi > 0 ? logicalDpi : 96;
    // The finest inch value (units per inch) whose box still fits 16-bit coordinates.
    int inch = 1440;
    auto boxOf = [&](int pixels) { return std::int64_t(mulDiv(std::max(pixels, 0), inch, dpi)); };
    // At 96 pixels per inch, 800 pixels give 12000 units and keep 1440. With 3000 pixels the box
    // would be 45000, so the inch drops to 720 and the box to 22500. At an inch of 1 the loop
    // stops and the clamps below take over.
    while (inch > 1 && (boxOf(width) > 32767 || boxOf(height) > 32767))
        inch /= 2;
    PlaceableHeader header;
    header.inch = std::uint16_t(inch);
    header.right = std::int16_t(std::clamp<std::int64_t>(boxOf(width), 0, 32767));
    header.bottom = std::int16_t(std::clamp<std::int64_t>(boxOf(height), 0, 32767));

    // A zero size becomes one unit here, so the device and the window extent are not empty, while
    // the header keeps the zero.
    const int w = std::max(1, int(std::abs(header.right))), hgt = std::max(1, int(std::abs(header.bottom)));
    WmfRecorder recorder(w, hgt);
    // The mapping mode must be set before the window extent, which the fixed-scale modes ignore.
    recorder.record(kMetaSetMapMode, {8}); // MM_ANISOTROPIC
    recorder.record(kMetaSetWindowOrg, {0, 0});
    recorder.record(kMetaSetWindowExt, {std::int16_t(hgt), std::int16_t(w)});
    recorder.record(kMetaSetBkMode, {1});
    // Without text rendering nothing is played, and the result holds just the setup records and
    // the end record. The inner block ends the painter before finish() runs.
    if (ensureTextRendering()) {
        QPainter painter(&recorder);
        playEmf(emf, painter, nullptr, QRect(0, 0, w, hgt));
    }
    return recorder.finish(header);
}

} // namespace tamvid::metafile
