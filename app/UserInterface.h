#pragma once

#include <QString>

#include <optional>

namespace tamvid {

class TFileDialog;

// The system's dialog result codes that the confirmation box returns.
namespace dialogresult {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
} // namespace dialogresult

// What the user accepted in a file dialog.
struct FileDialogAnswer {
    QString fileName;
    int filterIndex = 1; // entry of the dialog's filter list, from 1
};

// Everything through which the window asks the user something or tells them something.
// The program shows real modal dialogs and boxes (QtUserInterface); tests script the
// answers and record what was shown.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    // The information box: the text, an OK button, the application title as caption.
    virtual void ShowInfoBox(const QString &text) = 0;
    // The confirmation box "Confirm" with Yes and No: dialogresult::kYes, kNo (also
    // Escape) or kCancel (closed without a button).
    virtual int AskConfirmation(const QString &text) = 0;
    // The error box: critical icon, one OK button, the application title as caption.
    virtual void ShowErrorBox(const QString &text) = 0;

    // Runs one of the window's file dialogs with its current title, file name and
    // filter entry; nothing when the user cancels.
    virtual std::optional<FileDialogAnswer> runFileDialog(const TFileDialog &dialog) = 0;
};

} // namespace tamvid
