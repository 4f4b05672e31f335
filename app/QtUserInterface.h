#pragma once

#include "UserInterface.h"

#include <QPointer>
#include <QString>

#include <map>
#include <memory>

class QFileDialog;

namespace tamvid {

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
    std::map<const TFileDialog *, QPointer<QFileDialog>> m_fileDialogs;
};

} // namespace tamvid
