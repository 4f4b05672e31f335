// The Qt half of the picture model: linked into the window, the tests and the fuzz
// targets (library picturedraw), and built as the module tamvid-draw.so that programs
// without Qt load on first use (see modules/Modules.h).

#include "picture/modules/Modules.h"

#include "base/Errors.h"
#include "picture/icon/IconCodec.h"
#include "base/Limits.h"
#include "picture/model/TBitmap.h"
#include "picture/draw/TCanvas.h"
#include "picture/draw/EmfPlayer.h"
#include "picture/draw/EmfToWmf.h"

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace tamvid {
namespace {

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

// Through our own PNG reader, whose libpng errors stay quiet: Qt's reader lets libpng
// print its errors on standard error.
IconImage decodePng(ByteView data)
{
    TBitmap decoded;
    try {
        decoded = decodePngWithAlpha(data);
    } catch (const PictureError &) {
        invalidIcon();
    }
    if (decoded.empty() || decoded.width() > limits::kMaxIconSide || decoded.height() > limits::kMaxIconSide)
        invalidIcon();

    IconImage image;
    image.width = decoded.width();
    image.height = decoded.height();
    image.hasAlpha = true;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    image.colors.resize(count);
    image.alpha.resize(count);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t *row = decoded.scanLine(y);
        for (int x = 0; x < image.width; ++x, row += 4) {
            const std::size_t i = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            image.colors[i] = makeColor(row[2], row[1], row[0]);
            image.alpha[i] = row[3];
        }
    }
    return image;
}

std::string g_program;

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
    g_program = program ? program : "tamvid";
    qInstallMessageHandler(quietMessage);
}

const DrawingFunctions kFunctions = {
    playMetafile,
    metafile::convertEmfToWmf,
    decodePng,
    quietDiagnostics,
};

} // namespace
} // namespace tamvid

extern "C" __attribute__((visibility("default"))) const tamvid::DrawingFunctions *tamvid_drawing_functions()
{
    return &tamvid::kFunctions;
}
