#pragma once

#include "app/FileDialog.h"
#include "picture/model/TBitmap.h"
#include "app/TForm1.h"
#include "app/UserInterface.h"

#include <QStringList>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tamvid::test {

// The user, scripted: file dialog answers and confirmation results are taken in order;
// every box and dialog shown is recorded. A dialog or question without a scripted
// answer fails the test and is cancelled.
class ScriptedUi final : public UserInterface {
public:
    struct DialogShown {
        const TFileDialog *dialog;
        QString title;
        QString fileName;
        int filterIndex;
    };

    void ShowInfoBox(const QString &text) override { infoBoxes.append(text); }
    int AskConfirmation(const QString &text) override;
    void ShowErrorBox(const QString &text) override { errorBoxes.append(text); }
    std::optional<FileDialogAnswer> runFileDialog(const TFileDialog &dialog) override;

    void accept(const std::string &fileName, int filterIndex = 1);
    void cancel() { fileAnswers.push_back({false, {}}); }
    void answer(int result) { confirmations.push_back(result); }
    bool allAnswersUsed() const { return fileAnswers.empty() && confirmations.empty(); }

    struct ScriptedAnswer {
        bool accepted;
        FileDialogAnswer answer;
    };
    std::deque<ScriptedAnswer> fileAnswers;
    std::deque<int> confirmations;
    QStringList infoBoxes;
    QStringList errorBoxes;
    QStringList questions;
    std::vector<DialogShown> dialogsShown;
};

// The window with Exit counted instead of ending the test program.
class TestForm final : public TForm1 {
public:
    using TForm1::TForm1;
    int exitRequests = 0;

protected:
    void requestApplicationExit() override { ++exitRequests; }
};

// A bitmap whose pixels all differ from their neighbours and none is pure red.
TBitmap patternBitmap(PixelFormat format, int width, int height, int seed = 0);

// Writes the bitmap as a bitmap file in its own format (OS/2 core form when marked).
void writeBitmapFile(const TBitmap &bitmap, const std::string &path);

// Writes a colour JPEG of the pattern through Qt's JPEG plugin; false when it is absent.
bool writeJpegFile(int width, int height, const std::string &path);

std::string toBytes(std::initializer_list<int> values);

} // namespace tamvid::test
