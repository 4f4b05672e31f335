// The real boxes, driven with keys while they are open.

#include "AppTestSupport.h"

#include "app/FlatButton.h"
#include "app/MessageBox.h"
#include "app/QtUserInterface.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tamvid {
namespace {

// Runs action on the box once its modal loop has started.
void whenOpen(std::function<void(QWidget *box)> action)
{
    QTimer::singleShot(0, [action] {
        QWidget *box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        action(box);
    });
}

void pressOnFocused(QWidget *box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, key, modifiers);
}

// Enter answers Yes right after the box opens, Escape No, Tab then Enter No, and the
// title bar's close button Cancel (2), which callers treat like No.
TEST(ConfirmationBox, ResultsOfItsKeysAndItsCloseButton)
{
    const struct {
        const char *name;
        std::function<void(QWidget *)> user;
        int result;
    } rows[] = {
        {"Enter", [](QWidget *box) { pressOnFocused(box, Qt::Key_Return); }, dialogresult::kYes},
        {"Space", [](QWidget *box) { pressOnFocused(box, Qt::Key_Space); }, dialogresult::kYes},
        {"Escape", [](QWidget *box) { pressOnFocused(box, Qt::Key_Escape); }, dialogresult::kNo},
        {"Tab, Enter",
         [](QWidget *box) {
             pressOnFocused(box, Qt::Key_Tab);
             pressOnFocused(box, Qt::Key_Return);
         },
         dialogresult::kNo},
        {"close button", [](QWidget *box) { box->close(); }, dialogresult::kCancel},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<MessageBox> box(MessageBox::confirmation(QStringLiteral("Decrypt Image?")));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
        ASSERT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("&Yes"));
        EXPECT_EQ(box->buttons()[1]->text(), QStringLiteral("&No"));
        whenOpen(row.user);
        EXPECT_EQ(box->run(), row.result);
    }
}

// Enter, Space, Escape and the close button all simply close the information box.
TEST(InformationBox, EveryWayClosesIt)
{
    const std::function<void(QWidget *)> ways[] = {
        [](QWidget *box) { pressOnFocused(box, Qt::Key_Return); },
        [](QWidget *box) { pressOnFocused(box, Qt::Key_Space); },
        [](QWidget *box) { pressOnFocused(box, Qt::Key_Escape); },
        [](QWidget *box) { box->close(); },
    };
    QtUserInterface ui(QStringLiteral("Tamvid"));
    for (const auto &way : ways) {
        QString caption, text;
        whenOpen([&](QWidget *box) {
            caption = box->windowTitle();
            text = box->findChild<QLabel *>(QStringLiteral("text"))->text();
            way(box);
        });
        ui.ShowInfoBox(QStringLiteral("Invalid File Format"));
        EXPECT_EQ(caption, QStringLiteral("Tamvid"));
        EXPECT_EQ(text, QStringLiteral("Invalid File Format"));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(ErrorBox, IsTheCriticalBoxCaptionedWithTheTitle)
{
    QtUserInterface ui(QStringLiteral("tamvid"));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption, text;
    int buttonCount = 0;
    whenOpen([&](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        caption = box->windowTitle();
        text = box->text();
        buttonCount = int(box->buttons().size());
        pressOnFocused(box, Qt::Key_Return);
    });
    ui.ShowErrorBox(QStringLiteral("Division by zero."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(caption, QStringLiteral("tamvid"));
    EXPECT_EQ(text, QStringLiteral("Division by zero."));
    EXPECT_EQ(buttonCount, 1);
}

// The real file dialog: Qt's own, with the window's title, filters and selected entry;
// a typed name of a missing file is accepted; the entry accepted comes back.
TEST(FileDialog, ShowsTheWindowsSettingsAndReturnsTheAcceptedEntry)
{
    QtUserInterface ui(QStringLiteral("tamvid"));
    TFileDialog dialog(ui, TFileDialog::Kind::Open,
                       QStringLiteral("Bitmap File (*.bmp)|*.bmp|Jpeg File (*.jpg)|*.jpg;*.jpeg|Metafile (*.wmf)|*.wmf"),
                       QStringLiteral("*.bmp"));
    test::TempDir dir;
    const QString missing = QString::fromStdString(dir.file("photo.jpeg"));
    dialog.Title = QStringLiteral("Open Original Image");
    dialog.FilterIndex = 2;

    QFileDialog *shown = nullptr;
    QString title, filter;
    whenOpen([&](QWidget *box) {
        shown = qobject_cast<QFileDialog *>(box);
        ASSERT_NE(shown, nullptr);
        title = shown->windowTitle();
        filter = shown->selectedNameFilter();
        EXPECT_TRUE(shown->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptOpen);
        shown->selectFile(missing);
        static_cast<QDialog *>(shown)->accept(); // as the Open button does
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(title, QStringLiteral("Open Original Image"));
    EXPECT_EQ(filter, QStringLiteral("Jpeg File (*.jpg *.jpeg)"));
    EXPECT_EQ(dialog.FileName(), missing);
    EXPECT_EQ(dialog.FilterIndex, 2);

    // The same dialog object comes back, opening on the entry the action selects.
    dialog.FilterIndex = 1;
    QFileDialog *again = nullptr;
    whenOpen([&](QWidget *box) {
        again = qobject_cast<QFileDialog *>(box);
        filter = again ? again->selectedNameFilter() : QString();
        box->close();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(again, shown);
    EXPECT_EQ(filter, QStringLiteral("Bitmap File (*.bmp)"));
    EXPECT_EQ(dialog.FileName(), missing);
}

// A dialog opens in the folder of the name it remembers, with that name selected so that
// typing replaces it; when the folder has gone, in the nearest folder that exists. While
// it is hidden its name field has no completer, whose popup would otherwise come up
// over the window once a folder finishes loading.
TEST(FileDialog, OpensWithTheRememberedNameSelected)
{
    QtUserInterface ui(QStringLiteral("tamvid"));
    TFileDialog dialog(ui, TFileDialog::Kind::Open, QStringLiteral("Bitmap File (*.bmp)|*.bmp"), QStringLiteral("*.bmp"));
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("pictures"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString photo = folder + QStringLiteral("/photo.bmp");

    QLineEdit *nameField = nullptr;
    whenOpen([&](QWidget *box) {
        auto *shown = qobject_cast<QFileDialog *>(box);
        ASSERT_NE(shown, nullptr);
        nameField = shown->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameField, nullptr);
        EXPECT_NE(nameField->completer(), nullptr);
        shown->selectFile(photo);
        static_cast<QDialog *>(shown)->accept();
    });
    ASSERT_TRUE(dialog.Execute());
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->completer(), nullptr);

    const struct {
        const char *name;
        bool removeFolder;
        QString startFolder;
    } rows[] = {
        {"folder still there", false, folder},
        {"folder removed", true, QString::fromStdString(dir.path())},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.removeFolder) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        QString text, selected, start;
        bool completes = false;
        whenOpen([&](QWidget *box) {
            auto *shown = qobject_cast<QFileDialog *>(box);
            text = nameField->text();
            selected = nameField->selectedText();
            start = QDir::cleanPath(shown->directory().absolutePath());
            completes = nameField->completer() != nullptr;
            box->close();
        });
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(text, QStringLiteral("photo.bmp"));
        EXPECT_EQ(selected, QStringLiteral("photo.bmp"));
        EXPECT_EQ(start, row.startFolder);
        EXPECT_TRUE(completes);
        EXPECT_EQ(nameField->completer(), nullptr);
    }
}

// The dialogs are children of the window they showed over: a window destroyed before
// the interface takes them with it, and the interface must not destroy them again.
TEST(FileDialog, WindowDestroyedFirstTakesItsDialogs)
{
    QtUserInterface ui(QStringLiteral("tamvid"));
    TFileDialog dialog(ui, TFileDialog::Kind::Save, QStringLiteral("Bitmap File (*.bmp)|*.bmp"), QStringLiteral("*.bmp"));
    auto window = std::make_unique<QWidget>();
    window->show();
    QApplication::setActiveWindow(window.get());
    QWidget *parent = nullptr;
    whenOpen([&](QWidget *box) {
        parent = box->parentWidget();
        box->close();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(parent, window.get());
    window.reset();
    // The interface ends after the window, as in main(); a second showing makes a new dialog.
    whenOpen([&](QWidget *box) { box->close(); });
    EXPECT_FALSE(dialog.Execute());
}

TEST(FileDialog, SaveDialogAsksBeforeReplacing)
{
    QtUserInterface ui(QStringLiteral("tamvid"));
    TFileDialog dialog(ui, TFileDialog::Kind::Save, QStringLiteral("Bitmap File (*.bmp)|*.bmp"), QStringLiteral("*.bmp"));
    whenOpen([&](QWidget *box) {
        auto *shown = qobject_cast<QFileDialog *>(box);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(shown->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(shown->defaultSuffix(), QStringLiteral("bmp"));
        box->close();
    });
    EXPECT_FALSE(dialog.Execute());
}

// Exit as main() orders it: the window goes first and deletes the file dialogs it is the
// parent of, then the interface that made them. It must not delete them a second time
// (once a segmentation fault at Exit), and it makes a dialog anew when the window that
// held it is gone.
TEST(FileDialog, TheWindowGoesBeforeTheInterfaceAtExit)
{
    test::TempDir programFolder;
    test::writeBitmapFile(test::patternBitmap(PixelFormat::Bit24, 12, 10), programFolder.file("Athena.bmp"));
    QtUserInterface ui(QStringLiteral("tamvid"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto form = std::make_unique<test::TestForm>(ui, QString::fromStdString(programFolder.file("tamvid")));
        form->show();
        QApplication::setActiveWindow(form.get());
        QPointer<QFileDialog> shown;
        whenOpen([&](QWidget *box) {
            shown = qobject_cast<QFileDialog *>(box);
            box->close();
        });
        form->btnMessage->click();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown->parentWidget(), form.get());
        form.reset();
        EXPECT_TRUE(shown.isNull());
    }
}

} // namespace
} // namespace tamvid
