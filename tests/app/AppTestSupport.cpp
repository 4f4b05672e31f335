/*
 * Gives the tests a Qt application without a display, a user interface that answers from a script,
 * and sample pictures. A test queues answers first, then runs code that calls the interface; each
 * call logs what it was asked and takes the oldest answer from its queue. File dialogs and
 * confirmations have separate queues, so order counts only within each.
 */
#include "AppTestSupport.h"

#include "picture/open/TPicture.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace tamvid::test {

namespace {

// Widgets need an application object; one for the whole test program, never destroyed
// (its destruction at exit would outlive the widgets' own static data).
class QtApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QApplication::instance())
            return;
        // Must come before the application is constructed, since Qt picks its platform plugin
        // there; a platform set by the caller wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps a reference to argc and the argv pointer, so both must live as long as the
        // application.
        static int argc = 1;
        static char name[] = "test_app";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment *const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace

int ScriptedUi::AskConfirmation(const QString &text)
{
    // Logged before the queue is checked, so an unscripted question is recorded too.
    questions.append(text);
    if (confirmations.empty()) {
        ADD_FAILURE() << "unscripted question: " << text.toStdString();
        return dialogresult::kCancel;
    }
    int result = confirmations.front();
    confirmations.pop_front();
    return result;
}

std::optional<FileDialogAnswer> ScriptedUi::runFileDialog(const TFileDialog &dialog)
{
    dialogsShown.push_back({&dialog, dialog.Title, dialog.FileName(), dialog.FilterIndex});
    if (fileAnswers.empty()) {
        ADD_FAILURE() << "unscripted file dialog: " << dialog.Title.toStdString();
        return std::nullopt;
    }
    const ScriptedAnswer next = fileAnswers.front();
    fileAnswers.pop_front();
    if (!next.accepted)
        return std::nullopt;
    return next.answer;
}

void ScriptedUi::accept(const std::string &fileName, int filterIndex)
{
    fileAnswers.push_back({true, FileDialogAnswer{QString::fromStdString(fileName), filterIndex}});
}

TBitmap patternBitmap(PixelFormat format, int width, int height, int seed)
{
    std::vector<ColorValue> palette;
    const int colours = format == PixelFormat::Bit8 ? 256 : format == PixelFormat::Bit4 ? 16
                                                        : format == PixelFormat::Bit1 ? 2
                                                                                      : 0;
    // Red is halved to stay at 127 or below: entry 255 of 256 gives 255 / 2 = 127. With no palette
    // the loop, and its division, never runs.
    for (int i = 0; i < colours; ++i)
        palette.push_back(makeColor(i * 255 / (colours - 1) / 2, (i * 97) & 0xFF, (i * 31 + 7) & 0xFF));
    TBitmap bitmap = TBitmap::create(format, width, height, palette);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.setPixel(x, y, makeColor((x * 37 + y * 11 + seed) & 0x7F, x * 5 + y * 71 + seed, x * 13 + y * 3));
    return bitmap;
}

void writeBitmapFile(const TBitmap &bitmap, const std::string &path)
{
    TPicture picture;
    picture.assign(bitmap);
    picture.saveToFile(path);
}

bool writeJpegFile(int width, int height, const std::string &path)
{
    QImage image(width, height, QImage::Format_RGB32);
    // x stops at width - 1, so red stays below 255: width 4 gives 0, 63, 127, 191.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, (x * y) & 0xFF));
    return image.save(QString::fromStdString(path), "JPG", 90);
}

std::string toBytes(std::initializer_list<int> values)
{
    std::string bytes;
    // Values from 128 to 255 keep their bit pattern, and a 0 is stored like any other byte.
    for (int v : values)
        bytes.push_back(char(v));
    return bytes;
}

} // namespace tamvid::test
