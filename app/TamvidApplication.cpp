#include "app/TamvidApplication.h"

#include "app/AppTitle.h"
#include "base/AtomicFileWriter.h"
#include "picture/model/Display.h"
#include "app/ErrorHandler.h"

#include <QScreen>

#ifndef TAMVID_VERSION
#define TAMVID_VERSION "2.2.2.2"
#endif

namespace tamvid {

TamvidApplication::TamvidApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    m_title = applicationTitle(applicationFilePath());
    setApplicationVersion(QStringLiteral(TAMVID_VERSION));
    setDesktopFileName(QStringLiteral("tamvid"));
    recordDisplay();
    // A save ended by a signal leaves no temporary file, and a file size limit makes it
    // fail like a full disk instead of ending the window.
    removeTemporaryFilesOnSignals();
}

bool TamvidApplication::notify(QObject *receiver, QEvent *event)
{
    // The window's handlers guard themselves; this catches whatever else escapes an
    // event handler, so the program goes on with the next event.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (m_ui)
            HandleUncaughtError(*m_ui, std::current_exception());
        return false;
    }
}

void recordDisplay()
{
    DisplayInfo info;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        info.bitsPerPixel = screen->depth();
        info.logicalDpiY = qRound(screen->logicalDotsPerInchY());
    }
    setDisplay(info);
}

} // namespace tamvid
