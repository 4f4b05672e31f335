// Draws the program's own artwork at build time: the default picture Athena.bmp (an owl,
// Athena's bird, on an olive branch under a moonlit sky) and the application icon in
// the sizes a desktop asks for. Everything is drawn from code, so the repository holds
// no binary art and the output is the same on every build.
//
// Usage: tamvid-artwork <Athena.bmp> <icon folder>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Most places in the picture are fractions of these two, but the temple's heights, the moon's
// spots, the leaves and the pen widths are in pixels, so another size changes the proportions.
constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 300;
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 96, 128};

// A small deterministic generator for the stars.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : m_state(seed) {}
    double next()
    {
        // The unsigned product wraps at 32 bits, and that wrap is the generator's modulus.
        m_state = m_state * 1664525u + 1013904223u;
        // The low 8 bits, the least random in such a generator, are dropped. The other 24 give a
        // value from 0 up to, but not including, 1.
        return double(m_state >> 8) / double(1u << 24);
    }

private:
    std::uint32_t m_state;
};

// Fills the whole area, so it has to come before the other layers.
void drawSky(QPainter &p, int w, int h)
{
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(12, 18, 58));
    sky.setColorAt(0.55, QColor(52, 48, 112));
    sky.setColorAt(0.85, QColor(168, 96, 120));
    sky.setColorAt(1.0, QColor(236, 160, 108));
    p.fillRect(0, 0, w, h, sky);

    // The seed is fixed and each star takes four numbers in turn: x, y, radius, opacity. One more
    // call, or another order, moves the stars that follow.
    Lcg random(2222);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 90; ++i) {
        const double x = random.next() * w;
        const double y = random.next() * h * 0.6;
        const double r = 0.4 + random.next() * 1.1;
        // Gives 120 to 254, as the product stays below 135.
        const int a = 120 + int(random.next() * 135);
        p.setBrush(QColor(255, 250, 230, a));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    const QPointF moon(w * 0.8, h * 0.22);
    // The gradient's radius equals that of the circle filled with it, so the glow reaches zero
    // opacity at the rim and shows no edge.
    QRadialGradient glow(moon, h * 0.3);
    glow.setColorAt(0.0, QColor(255, 244, 214, 150));
    glow.setColorAt(1.0, QColor(255, 244, 214, 0));
    p.setBrush(glow);
    p.drawEllipse(moon, h * 0.3, h * 0.3);
    // The light centre sits up and to the left of the moon's. The far rim lies beyond the
    // gradient's radius and keeps its last colour.
    QRadialGradient disc(moon - QPointF(8, 8), h * 0.12);
    disc.setColorAt(0.0, QColor(255, 252, 236));
    disc.setColorAt(1.0, QColor(236, 222, 184));
    p.setBrush(disc);
    p.drawEllipse(moon, h * 0.11, h * 0.11);
    p.setBrush(QColor(214, 198, 160, 120));
    p.drawEllipse(moon + QPointF(-9, 6), 7, 6);
    p.drawEllipse(moon + QPointF(10, -8), 5, 4);
}

void drawTemple(QPainter &p, int w, int h)
{
    // A hill with a temple on it, in the dusk's haze.
    QPainterPath hill;
    hill.moveTo(0, h * 0.78);
    hill.cubicTo(w * 0.2, h * 0.66, w * 0.45, h * 0.7, w * 0.7, h * 0.86);
    hill.cubicTo(w * 0.8, h * 0.92, w * 0.9, h * 0.95, w * 1.0, h * 0.96);
    hill.lineTo(w, h);
    hill.lineTo(0, h);
    hill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 52, 92));
    p.drawPath(hill);

    const QColor stone(104, 80, 118);
    p.setBrush(stone);
    // For 400 by 300 the base is at (32, 210) and the temple is 120 wide.
    const double baseX = w * 0.08, baseY = h * 0.7, templeW = w * 0.3;
    p.drawRect(QRectF(baseX - 4, baseY, templeW + 8, 5));
    p.drawRect(QRectF(baseX - 8, baseY + 5, templeW + 16, 5));
    for (int i = 0; i < 8; ++i) {
        // Eight columns have seven steps between them. Taking off one column's width puts the last
        // at 32 + 114 = 146, and its right edge at 152, the temple's own.
        const double x = baseX + i * (templeW - 6) / 7.0;
        p.drawRect(QRectF(x, baseY - 34, 6, 34));
    }
    // The beam spans 42 to 34 above the base, so it rests on the column tops and carries the roof,
    // whose lower edge is at 42.
    p.drawRect(QRectF(baseX - 4, baseY - 42, templeW + 8, 8));
    QPainterPath roof;
    roof.moveTo(baseX - 6, baseY - 42);
    roof.lineTo(baseX + templeW / 2, baseY - 60);
    roof.lineTo(baseX + templeW + 6, baseY - 42);
    roof.closeSubpath();
    p.drawPath(roof);
}

// Both drawBranch and the owl's placing use this curve, so a change here moves the two together.
// Its ends lie outside the picture, which keeps the round caps out of sight.
QPainterPath branchPath(int w, int h)
{
    QPainterPath branch;
    branch.moveTo(w * 0.42, h * 1.02);
    branch.cubicTo(w * 0.55, h * 0.86, w * 0.8, h * 0.84, w * 1.02, h * 0.8);
    return branch;
}

// Where the branch passes x, from above.
double branchTopAt(const QPainterPath &branch, double x)
{
    double best = 0, bestDistance = 1e9;
    // Walks the curve in 1001 points and keeps the one nearest in x, the first on a tie. For the
    // picture they are about a quarter of a pixel apart. An x beyond the branch gets the height of
    // its nearer end.
    for (int i = 0; i <= 1000; ++i) {
        const QPointF at = branch.pointAtPercent(i / 1000.0);
        if (std::abs(at.x() - x) < bestDistance) {
            bestDistance = std::abs(at.x() - x);
            best = at.y();
        }
    }
    return best - 4.5; // half the branch's thickness
}

void drawBranch(QPainter &p, int w, int h)
{
    const QPainterPath branch = branchPath(w, h);
    p.setBrush(Qt::NoBrush);
    // The width of 9 is tied to the 4.5 that branchTopAt takes off; change both or the owl floats
    // or sinks.
    p.setPen(QPen(QColor(72, 48, 30), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(branch);
    p.setPen(QPen(QColor(110, 78, 50), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(branch.translated(0, -2));

    // Olive leaves and fruit along the branch.
    Lcg random(7);
    for (int i = 0; i < 16; ++i) {
        // Runs from 0.08 to 0.92, inside the 0 to 1 that pointAtPercent accepts.
        const double t = 0.08 + i * 0.056;
        const QPointF at = branch.pointAtPercent(t);
        const double angle = (i % 2 ? -40.0 : 35.0) + random.next() * 20.0 - 10.0;
        p.save();
        p.translate(at);
        // The leaf is drawn pointing down and then turned: even ones by -65 to -45 degrees, to the
        // lower right, odd ones by 40 to 60, to the lower left.
        p.rotate(angle - 90.0 + (i % 2 ? 180.0 : 0.0));
        QLinearGradient leaf(0, 0, 0, 22);
        leaf.setColorAt(0.0, QColor(86, 112, 58));
        leaf.setColorAt(1.0, QColor(150, 170, 96));
        p.setPen(Qt::NoPen);
        p.setBrush(leaf);
        p.drawEllipse(QRectF(-3.5, 2, 7, 22));
        p.restore();
        // Picks i = 1, 5, 9 and 13. The leaf's shift and turn are already undone, so the olive
        // hangs straight below its point on the branch.
        if (i % 4 == 1) {
            QRadialGradient olive(at + QPointF(-1, 8), 6);
            olive.setColorAt(0.0, QColor(120, 92, 140));
            olive.setColorAt(1.0, QColor(44, 28, 58));
            p.setBrush(olive);
            p.drawEllipse(at + QPointF(0, 9), 4.5, 5.5);
        }
    }
}

// Offsets and sizes are multiples of s around c, so the owl scales as a whole, from the ear tips
// at -1.38 s to the toes at 1.3 s. Later parts cover earlier ones, so the order of drawing
// matters.
void drawOwl(QPainter &p, QPointF c, double s)
{
    p.setPen(Qt::NoPen);
    // Body.
    QRadialGradient body(c + QPointF(-0.15 * s, -0.2 * s), 1.3 * s);
    body.setColorAt(0.0, QColor(196, 150, 104));
    body.setColorAt(0.6, QColor(132, 92, 58));
    body.setColorAt(1.0, QColor(70, 46, 30));
    p.setBrush(body);
    p.drawEllipse(c + QPointF(0, 0.25 * s), 0.78 * s, 1.0 * s);
    // Breast feathers.
    p.setBrush(QColor(226, 196, 150));
    p.drawEllipse(c + QPointF(0, 0.45 * s), 0.48 * s, 0.68 * s);
    p.setPen(QPen(QColor(150, 110, 72), 0.05 * s, Qt::SolidLine, Qt::RoundCap));
    for (int row = 0; row < 4; ++row) {
        // Even rows have marks at -2, 0 and 2, odd rows at -1 and 1, so the feathers are
        // staggered.
        for (int col = -2 + (row % 2); col <= 2; col += 2) {
            const QPointF v = c + QPointF(col * 0.13 * s, (0.12 + row * 0.2) * s);
            p.drawLine(v + QPointF(-0.06 * s, 0), v + QPointF(0, 0.06 * s));
            p.drawLine(v + QPointF(0, 0.06 * s), v + QPointF(0.06 * s, 0));
        }
    }
    p.setPen(Qt::NoPen);
    // Wings.
    p.setBrush(QColor(96, 64, 40));
    for (int side : {-1, 1}) {
        QPainterPath wing;
        wing.moveTo(c + QPointF(side * 0.55 * s, -0.25 * s));
        wing.cubicTo(c + QPointF(side * 0.95 * s, 0.2 * s), c + QPointF(side * 0.85 * s, 0.9 * s),
                     c + QPointF(side * 0.45 * s, 1.15 * s));
        // The second curve comes back to the wing's starting point, which closes the shape; side
        // mirrors it for the other wing.
        wing.cubicTo(c + QPointF(side * 0.6 * s, 0.6 * s), c + QPointF(side * 0.55 * s, 0.1 * s),
                     c + QPointF(side * 0.55 * s, -0.25 * s));
        p.drawPath(wing);
    }
    // Head with ear tufts.
    QRadialGradient head(c + QPointF(-0.1 * s, -0.75 * s), 0.9 * s);
    head.setColorAt(0.0, QColor(186, 138, 94));
    head.setColorAt(1.0, QColor(92, 62, 40));
    p.setBrush(head);
    QPainterPath headPath;
    headPath.addEllipse(c + QPointF(0, -0.62 * s), 0.7 * s, 0.55 * s);
    for (int side : {-1, 1}) {
        QPainterPath tuft;
        tuft.moveTo(c + QPointF(side * 0.28 * s, -0.98 * s));
        tuft.lineTo(c + QPointF(side * 0.62 * s, -1.38 * s));
        tuft.lineTo(c + QPointF(side * 0.62 * s, -0.78 * s));
        tuft.closeSubpath();
        // The tufts overlap the head. Merely added to the path, the overlap would be left unfilled
        // under the default odd-even rule; united, they make one outline.
        headPath = headPath.united(tuft);
    }
    p.drawPath(headPath);
    // Facial discs, eyes and beak.
    for (int side : {-1, 1}) {
        // Each eye is built from the back forward: disc, iris, pupil, glint. The glint's offset is
        // not mirrored, so both eyes catch the light from the same side.
        const QPointF eye = c + QPointF(side * 0.3 * s, -0.62 * s);
        p.setBrush(QColor(236, 214, 176));
        p.drawEllipse(eye, 0.27 * s, 0.27 * s);
        QRadialGradient iris(eye, 0.2 * s);
        iris.setColorAt(0.0, QColor(255, 214, 60));
        iris.setColorAt(1.0, QColor(224, 128, 20));
        p.setBrush(iris);
        p.drawEllipse(eye, 0.19 * s, 0.19 * s);
        p.setBrush(QColor(18, 12, 10));
        p.drawEllipse(eye, 0.1 * s, 0.1 * s);
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawEllipse(eye + QPointF(-0.04 * s, -0.05 * s), 0.035 * s, 0.035 * s);
    }
    QPainterPath beak;
    beak.moveTo(c + QPointF(-0.08 * s, -0.5 * s));
    beak.lineTo(c + QPointF(0.08 * s, -0.5 * s));
    beak.lineTo(c + QPointF(0, -0.28 * s));
    beak.closeSubpath();
    p.setBrush(QColor(222, 168, 64));
    p.drawPath(beak);
    // Talons on the branch.
    p.setPen(QPen(QColor(200, 150, 60), 0.06 * s, Qt::SolidLine, Qt::RoundCap));
    for (int side : {-1, 1})
        for (int toe = -1; toe <= 1; ++toe) {
            // The toes start side by side and spread outwards, the middle one straight down,
            // ending at 1.18 + 0.12 = 1.3 s.
            const QPointF foot = c + QPointF(side * 0.25 * s + toe * 0.07 * s, 1.18 * s);
            p.drawLine(foot, foot + QPointF(toe * 0.03 * s, 0.12 * s));
        }
}

QImage drawAthena()
{
    // The image starts with undefined pixels; drawSky paints them all, so no fill is needed.
    // writeBmp24 relies on the 32-bit format.
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawSky(p, kPictureWidth, kPictureHeight);
    drawTemple(p, kPictureWidth, kPictureHeight);
    // The owl stands on the branch: its talons end 1.3 scales below its centre.
    const double scale = kPictureHeight * 0.19;
    const double owlX = kPictureWidth * 0.64;
    // With a scale of 57 the centre is 72.96 pixels above the branch's top and the toes reach 74.1
    // below the centre, so they sink about one pixel into the wood.
    const double owlY = branchTopAt(branchPath(kPictureWidth, kPictureHeight), owlX) - 1.28 * scale;
    drawOwl(p, QPointF(owlX, owlY), scale);
    // Drawn after the owl, so that the branch covers the tips of the toes.
    drawBranch(p, kPictureWidth, kPictureHeight);
    return image;
}

QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new image holds undefined pixels, and the corners outside the rounded square are never
    // painted, so they must be cleared first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is in units of a 128 square: at size 16 an eye of radius 24 comes out 3
    // pixels in radius.
    p.scale(size / 128.0, size / 128.0);
    QLinearGradient back(0, 0, 0, 128);
    back.setColorAt(0.0, QColor(30, 44, 110));
    back.setColorAt(1.0, QColor(13, 128, 254));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    // Two owl eyes, one of them made of pixels: a picture that hides something.
    for (int side : {-1, 1}) {
        const QPointF eye(64 + side * 27, 58);
        p.setBrush(QColor(239, 235, 222));
        p.drawEllipse(eye, 24, 24);
        p.setBrush(QColor(245, 170, 30));
        p.drawEllipse(eye, 16, 16);
        p.setBrush(QColor(16, 12, 10));
        p.drawEllipse(eye, 8, 8);
    }
    QPainterPath beak;
    beak.moveTo(56, 78);
    beak.lineTo(72, 78);
    beak.lineTo(64, 96);
    beak.closeSubpath();
    p.setBrush(QColor(245, 170, 30));
    p.drawPath(beak);
    // A square of 8 units is 2 pixels wide at size 32 and would be 1.5 at 24, so smaller icons go
    // without the row.
    if (size >= 32) {
        const bool bits[] = {true, false, true, true, false, true, false, false};
        for (int i = 0; i < 8; ++i) {
            p.setBrush(bits[i] ? QColor(255, 0, 0) : QColor(239, 235, 222, 110));
            p.drawRect(QRectF(22 + i * 11, 104, 8, 8));
        }
    }
    return image;
}

// A Windows bitmap file, 24 bits per pixel, rows bottom first, 40-byte info header.
bool writeBmp24(const QImage &image, const char *path)
{
    const std::uint32_t w = std::uint32_t(image.width()), h = std::uint32_t(image.height());
    // Rows are padded to a multiple of 4 bytes: 400 pixels take 1200 and need none, 401 take 1203
    // and become 1204.
    const std::uint32_t stride = (w * 3 + 3) & ~3u;
    const std::uint32_t dataSize = stride * h;
    std::vector<std::uint8_t> out;
    // Low byte first, as the format wants, whatever the byte order of the machine.
    auto u16 = [&out](std::uint32_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header; for 400 by 300 the file has
    // 360054 bytes.
    u32(54 + dataSize); // file size
    u32(0);             // reserved
    u32(54);            // pixel data offset
    u32(40);            // info header size
    u32(w);
    u32(h);
    u16(1);    // planes
    u16(24);   // bits per pixel
    u32(0);    // no compression
    u32(dataSize);
    u32(2835); // 72 pixels per inch
    u32(2835);
    u32(0); // colours used
    u32(0); // important colours
    // y is signed so that the loop can end below 0.
    for (int y = int(h) - 1; y >= 0; --y) {
        // Reads each pixel as one 32-bit QRgb, so the image must be in a 32-bit format.
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            out.push_back(std::uint8_t(qBlue(row[x])));
            out.push_back(std::uint8_t(qGreen(row[x])));
            out.push_back(std::uint8_t(qRed(row[x])));
        }
        for (std::uint32_t pad = w * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers opening,
    // writing and flushing.
    return bool(file.flush());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Athena.bmp> <icon folder>\n", argv[0]);
        return 2;
    }
    if (!writeBmp24(drawAthena(), argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const QString iconFolder = QString::fromLocal8Bit(argv[2]);
    // The result is not tested here: a folder that cannot be made shows as a failed save below.
    QDir().mkpath(iconFolder);
    for (int size : kIconSizes) {
        const QString path = QStringLiteral("%1/tamvid-%2.png").arg(iconFolder).arg(size);
        // The first failure ends the run, and files already written stay.
        if (!drawIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
