#pragma once

#include "app/UserInterface.h"

#include <QCompleter>
#include <QFileDialog>
#include <QPointer>
#include <QString>

#include <map>

namespace tamvid {

// The window keeps nothing between runs: Qt's file dialogs would read their history,
// last folder and view from the user's QtProject.conf and write them back when they are
// destroyed. Points every QSettings of the process at a place that cannot exist; the
// interface calls it before it makes its first file dialog.
void keepNoSettings();

// The real boxes and dialogs. Each of the window's file dialogs gets one long-lived
// QFileDialog (Qt's own, not the platform's), so it keeps its folder between showings.
// The dialog is a child of the window that was active when it was made, and the window
// deletes it when it is destroyed itself (at Exit the window goes before this object):
// only a dialog still alive is deleted here, and one that is gone is made again.
class QtUserInterface final : public UserInterface {
public:
    explicit QtUserInterface(QString applicationTitle);
    ~QtUserInterface() override;

    void ShowInfoBox(const QString &text) override;
    int AskConfirmation(const QString &text) override;
    void ShowErrorBox(const QString &text) override;
    std::optional<FileDialogAnswer> runFileDialog(const TFileDialog &dialog) override;

private:
    QString m_title;
    // A dialog is a child of the window it first showed over, so that it stays over it
    // and is destroyed with it; what the window has not destroyed, the interface does.
    struct FileDialogSlot {
        QPointer<QFileDialog> dialog;
        // The name field's completer while the dialog is hidden (a child of the dialog).
        QPointer<QCompleter> completer;
    };
    std::map<const TFileDialog *, FileDialogSlot> m_fileDialogs;
};

} // namespace tamvid
