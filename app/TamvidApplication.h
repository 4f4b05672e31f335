#pragma once

#include <QApplication>

namespace tamvid {

class UserInterface;

// The application object: fixes the application title from the program file's name,
// reports the version, records the display's depth and logical pixels per inch for the
// picture model, keeps no settings (keepNoSettings), and hands every error that escapes
// an event handler to HandleUncaughtError instead of ending the program.
class TamvidApplication : public QApplication {
    Q_OBJECT
public:
    TamvidApplication(int &argc, char **argv);

    const QString &title() const { return m_title; }
    void setUserInterface(UserInterface *ui) { m_ui = ui; }

    bool notify(QObject *receiver, QEvent *event) override;

private:
    QString m_title;
    UserInterface *m_ui = nullptr;
};

// The window keeps nothing between runs: Qt's file dialogs would read their history,
// last folder and view from the user's QtProject.conf and write them back when they are
// destroyed. Points every QSettings of the process at a place that cannot exist; call
// before the first file dialog.
void keepNoSettings();

// Reads the primary screen's depth and logical pixels per inch into the picture model
// (32 and 96 when there is no screen).
void recordDisplay();

} // namespace tamvid
