#pragma once

#include <QApplication>

namespace tamvid {

class UserInterface;

// The application object: fixes the application title from the program file's name,
// reports the version, records the display's depth and logical pixels per inch for the
// picture model, and hands every error that escapes an event handler to
// HandleUncaughtError instead of ending the program.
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

// Reads the primary screen's depth and logical pixels per inch into the picture model
// (32 and 96 when there is no screen).
void recordDisplay();

} // namespace tamvid
