#include "TamvidApplication.h"

#include "AppTitle.h"
#include "Display.h"
#include "ErrorHandler.h"

#include <QScreen>
#include <QSettings>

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
    keepNoSettings();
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

void keepNoSettings()
{
    // A folder below /dev/null can be neither read nor created, so every QSettings of the
    // process finds nothing and its writes fail without a trace.
    const QString nowhere = QStringLiteral("/dev/null/tamvid-keeps-no-settings");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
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
