// The Qt half of the picture model: linked into the window, the tests and the fuzz
// targets (library picturedraw), and built as the module tamvid-draw.so that programs
// without Qt load on first use (see Drawing.h).

#include "Drawing.h"

#include "Errors.h"
#include "IconCodec.h"
#include "Limits.h"
#include "TBitmap.h"
#include "TCanvas.h"
#include "metafile/EmfPlayer.h"
#include "metafile/EmfToWmf.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace tamvid {
namespace {

// Draws through a canvas that lives only for this call; a canvas that could not start painting is
// reported as a lack of resources before the player sees its painter.
void playMetafile(const metafile::EmfDocument &emf, TBitmap &target, int x, int y, int width, int height)
{
    TCanvas canvas(target);
    if (!canvas.isActive())
        raise(errtext::kOutOfResources);
    metafile::playEmf(emf, canvas.painter(), &canvas.image(), QRect(x, y, width, height));
    canvas.end();
}

[[noreturn]] void invalidIcon()
{
    raise(errtext::kIconNotValid);
}

// Every failure ends in the one invalid-icon error. The result keeps colours and alpha in two
// parallel arrays, row by row from the top.
IconImage decodePng(ByteView data)
{
    // fromRawData does not copy, so the caller's bytes must stay alive while the reader uses them;
    // here both end with this call.
    QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
    QBuffer buffer(&raw);
    if (!buffer.open(QIODevice::ReadOnly))
        invalidIcon();
    QImageReader reader(&buffer, "png");
    // The header's size is checked before any pixel memory is asked for.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > limits::kMaxIconSide
        || size.height() > limits::kMaxIconSide)
        invalidIcon();
    QImage decoded;
    // The arrays below are sized and indexed from the announced size, so a decoded image of other
    // dimensions is refused.
    if (!reader.read(&decoded) || decoded.size() != size)
        invalidIcon();
    // The loop reads each row as QRgb, which needs this 32-bit layout with colours not multiplied
    // by alpha. A failed conversion gives a null image.
    decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    if (decoded.isNull())
        invalidIcon();

    IconImage image;
    image.width = size.width();
    image.height = size.height();
    image.hasAlpha = true;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    image.colors.resize(count);
    image.alpha.resize(count);
    for (int y = 0; y < image.height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(decoded.constScanLine(y));
        for (int x = 0; x < image.width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            image.colors[i] = makeColor(qRed(row[x]), qGreen(row[x]), qBlue(row[x]));
            image.alpha[i] = std::uint8_t(qAlpha(row[x]));
        }
    }
    return image;
}

std::string g_program;

// Drops everything but fatal messages, and turns line breaks into spaces so that a message stays
// on one line.
void quietMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg)
        return;
    std::string line = message.toStdString();
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "%s: %s\n", g_program.c_str(), line.c_str());
}

void quietDiagnostics(const char *program)
{
    // Set before the handler is installed, since the handler prints this name.
    g_program = program ? program : "tamvid";
    qInstallMessageHandler(quietMessage);
}

// Initialised by position, so the entries must keep the member order of DrawingFunctions.
const DrawingFunctions kFunctions = {
    playMetafile,
    metafile::convertEmfToWmf,
    decodePng,
    quietDiagnostics,
};

} // namespace
} // namespace tamvid

// C linkage keeps the symbol name unmangled for lookup at run time, and default visibility exports
// it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const tamvid::DrawingFunctions *tamvid_drawing_functions()
{
    return &tamvid::kFunctions;
}
