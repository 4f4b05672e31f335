// The window's decisions that need no window: the application title, the error box's
// full stop, the text an uncaught error shows, the file dialogs' filter lists, the
// panes' stretched view and the message area's bytes.

#include "AppTestSupport.h"

#include "app/AppTitle.h"
#include "base/Errors.h"
#include "app/ErrorHandler.h"
#include "app/FileDialog.h"
#include "app/ImagePane.h"
#include "app/MessageMemo.h"
#include "app/ProgressBar.h"
#include "app/QtUserInterface.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

namespace tamvid {
namespace {

using test::ScriptedUi;
using test::toBytes;

// The title is the file name up to its first full stop, the rest after the first
// character in lower case; the folder never shows.
TEST(ApplicationTitle, FollowsTheProgramFileName)
{
    const struct {
        const char *path;
        const char *title;
    } rows[] = {
        {"/usr/bin/TAMVID.EXE", "Tamvid"},
        {"/opt/Tamvid.exe", "Tamvid"},
        {"/usr/libexec/tamvid/tamvid", "tamvid"},
        {"/home/u/my.dir/Prog.Name.Ext", "Prog"}, // full stops in the folder do not count
        {"/x/mIXED", "mixed"},
        {"/x/ÉTÉ.EXE", "Été"},
        {"relative", "relative"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(applicationTitle(QString::fromUtf8(row.path)), QString::fromUtf8(row.title));
    }
    EXPECT_EQ(applicationTitle(QStringLiteral("/x/") + QString(300, u'A')).size(), 255);
}

TEST(ApplicationTitle, AppPathKeepsTheTrailingSeparator)
{
    EXPECT_EQ(folderWithSeparator(QStringLiteral("/usr/libexec/tamvid/tamvid")), QStringLiteral("/usr/libexec/tamvid/"));
    EXPECT_EQ(folderWithSeparator(QStringLiteral("/tamvid")), QStringLiteral("/"));
    EXPECT_EQ(folderWithSeparator(QStringLiteral("tamvid")), QString());
}

// A full stop is appended exactly when the last character's code is above 46 (".").
TEST(ErrorBox, FullStopRule)
{
    const struct {
        const char *text;
        const char *shown;
    } rows[] = {
        {"Division by zero", "Division by zero."},
        {"Cannot open file /x/Athena.bmp", "Cannot open file /x/Athena.bmp."},
        {"JPEG error #42", "JPEG error #42."},
        {"Really?", "Really?."},
        {"a/", "a/."}, // "/" is 47
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(note)", "(note)"},
        {"list,", "list,"},
        {"trailing ", "trailing "},
        {"dash-", "dash-"}, // "-" is 45
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(withFullStop(QString::fromUtf8(row.text)), QString::fromUtf8(row.shown));
    }
}

TEST(ErrorBox, UncaughtErrorsShowTheirOwnTextOnce)
{
    ScriptedUi ui;
    runGuarded(ui, [] { raise(formatError(errtext::kCannotOpenFile, std::string("/x/Athena.bmp"))); });
    runGuarded(ui, [] { throw std::bad_alloc(); });
    runGuarded(ui, [] { throw SilentAbort(); });
    runGuarded(ui, [] {});
    EXPECT_EQ(ui.errorBoxes, QStringList({QStringLiteral("Cannot open file /x/Athena.bmp."), QStringLiteral("Out of memory.")}));
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
}

TEST(FileDialogs, FilterListsBecomeQtNameFilters)
{
    const QList<FilterEntry> entries =
        parseFilterList(QStringLiteral("Bitmap File (*.bmp)|*.bmp|Jpeg File (*.jpg)|*.jpg;*.jpeg|Metafile (*.wmf)|*.wmf"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[1].patterns, QStringList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}));
    EXPECT_EQ(qtNameFilter(entries[0]), QStringLiteral("Bitmap File (*.bmp)"));
    // Qt lists the files of the patterns in the parentheses, so both must be there.
    EXPECT_EQ(qtNameFilter(entries[1]), QStringLiteral("Jpeg File (*.jpg *.jpeg)"));
    EXPECT_EQ(suffixOfDefaultExtension(QStringLiteral("*.bmp")), QStringLiteral("bmp"));
}

TEST(FileDialogs, RememberOnlyWhatWasAccepted)
{
    ScriptedUi ui;
    TFileDialog dialog(ui, TFileDialog::Kind::Open, QStringLiteral("A|*.a|B|*.b"), QStringLiteral("*.a"));
    ui.accept("/x/one.b", 2);
    ASSERT_TRUE(dialog.Execute());
    ui.cancel();
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/x/one.b"));
    EXPECT_EQ(dialog.FilterIndex, 2);
    ASSERT_EQ(ui.dialogsShown.size(), 2u);
    EXPECT_EQ(ui.dialogsShown[1].fileName, QStringLiteral("/x/one.b")); // opens with the last name
    EXPECT_EQ(ui.dialogsShown[1].filterIndex, 2);
}

// A dialog starts in the nearest existing folder at or above the one it would start in,
// never in a pseudo file system (listing /proc can hang); else in the home folder.
TEST(FileDialogs, StartInAnExistingRealFolder)
{
    test::TempDir dir;
    const QString temp = QDir::cleanPath(QString::fromStdString(dir.path()));
    ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/proc/sys")));
    const QString home = QFileInfo(QDir::homePath()).isDir() ? QDir::cleanPath(QDir::homePath()) : QStringLiteral("/");
    const struct {
        QString wanted;
        QString start;
        bool pseudo;
    } rows[] = {
        {temp, temp, false},
        {temp + QStringLiteral("/removed/deeper"), temp, false},           // gone: its nearest existing parent
        {temp + QStringLiteral("/proc/sys"), temp + QStringLiteral("/proc/sys"), false}, // only the name
        {QStringLiteral("/proc"), home, true},
        {QStringLiteral("/proc/self/fd"), home, true},
        {QStringLiteral("/proc/no-such-process/x"), home, true},
        {QStringLiteral("/sys/kernel"), home, true},
        {QStringLiteral("/dev"), home, true},
        {QStringLiteral("/dev/pts"), home, true},
        {QStringLiteral("/"), QStringLiteral("/"), false},
        {QString(), home, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.wanted.toStdString());
        EXPECT_EQ(startFolder(row.wanted), row.start);
        if (!row.wanted.isEmpty()) {
            EXPECT_EQ(isPseudoFileSystemFolder(row.wanted), row.pseudo);
        }
    }
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir()) { // shared memory is a real place for files
        EXPECT_EQ(startFolder(QStringLiteral("/dev/shm")), QStringLiteral("/dev/shm"));
    }
}

// Qt's file dialog reads its last folder and history from QtProject.conf in the user's
// configuration when it is made and writes them back when it is destroyed; in the
// window's process it does neither.
TEST(FileDialogs, NeitherReadNorWriteTheUserConfiguration)
{
    test::TempDir config;
    test::TempDir remembered;
    ASSERT_TRUE(qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path())));
    const std::string conf = config.file("QtProject.conf");
    const std::string text = "[FileDialog]\nlastVisited=file://" + remembered.path() + "\nhistory=file://" +
                             remembered.path() + "\n";
    test::writeFile(conf, std::vector<std::uint8_t>(text.begin(), text.end()));

    keepNoSettings();
    {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        EXPECT_NE(QDir::cleanPath(dialog.directory().absolutePath()), QString::fromStdString(remembered.path()));
        EXPECT_FALSE(dialog.history().contains(QString::fromStdString(remembered.path())));
        dialog.setDirectory(QString::fromStdString(config.path()));
        dialog.setHistory(QStringList{QString::fromStdString(config.path())});
    }
    const std::vector<std::uint8_t> after = test::readFile(conf);
    EXPECT_EQ(std::string(after.begin(), after.end()), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.path()), {}), 1);
}

// The view drops or repeats whole rows and columns: every view pixel is one bitmap
// pixel, never a blend.
TEST(ImagePaneView, StretchesByNearestPixel)
{
    TBitmap bitmap = test::patternBitmap(PixelFormat::Bit24, 4, 3);
    const QImage up = stretchedView(bitmap, QSize(8, 6));
    ASSERT_EQ(up.size(), QSize(8, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(up.pixel(x, y) & 0xFFFFFF, bgrxFromColor(bitmap.pixel(x / 2, y / 2))) << x << "," << y;

    TBitmap paletted = test::patternBitmap(PixelFormat::Bit8, 9, 9);
    const QImage down = stretchedView(paletted, QSize(3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(down.pixel(x, y) & 0xFFFFFF, bgrxFromColor(paletted.pixel(x * 3, y * 3)));

    // A picture far wider than high fills the view all the same.
    const QImage wide = stretchedView(test::patternBitmap(PixelFormat::Bit32, 1000, 1), QSize(5, 4));
    EXPECT_EQ(wide.size(), QSize(5, 4));
    EXPECT_TRUE(stretchedView(TBitmap(), QSize(5, 4)).isNull());
}

// Bytes set into the area come back byte for byte until the user edits the text.
TEST(MessageArea, KeepsSetBytesUntilEdited)
{
    MessageMemo memo(nullptr);
    std::string every;
    for (int b = 1; b < 256; ++b)
        every.push_back(char(b));
    const std::string samples[] = {
        every,
        toBytes({'a', 13, 'b', 10, 'c', 13, 10, 'd', 10, 13, 'e', 13}),
        toBytes({10, 10, 13, 13}),
        toBytes({0xA0, ' ', 0x85, 0x81, 9, 0x0B, 0x0C}),
    };
    for (const std::string &bytes : samples) {
        memo.setMessageText(bytes);
        EXPECT_EQ(memo.messageText(), bytes);
    }

    memo.setMessageText(toBytes({'a', 10, 'b', 0, 'c'}));
    EXPECT_EQ(memo.messageText(), toBytes({'a', 10, 'b'}));

    // An edit ends the byte fidelity: every line break is then CR LF.
    memo.moveCursor(QTextCursor::End);
    QTest::keyClick(&memo, Qt::Key_X);
    EXPECT_EQ(memo.messageText(), toBytes({'a', 13, 10, 'b', 'x'}));
}

TEST(MessageArea, TypedTextIsWindows1252WithCrLf)
{
    MessageMemo memo(nullptr);
    QTest::keyClicks(&memo, QStringLiteral("Hi"));
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClick(&memo, Qt::Key_Tab);
    // Pasted: euro sign, e acute, and a snowman that Windows-1252 cannot hold.
    memo.insertPlainText(QString::fromUtf8("\xe2\x82\xac\xc3\xa9\xe2\x98\x83"));
    EXPECT_EQ(memo.messageText(), toBytes({'H', 'i', 13, 10, 9, 0x80, 0xE9, '?'}));
}

// The engine reports a position per character or row, millions of them; the bar must
// repaint at once (the event loop waits for the action) but only when that shows
// something new.
TEST(ProgressBarReporter, RepaintsOnlyWhenTheFilledWidthChanges)
{
    class CountingBar final : public ProgressBar {
    public:
        using ProgressBar::ProgressBar;
        int paints = 0;

    protected:
        void paintEvent(QPaintEvent *event) override
        {
            ++paints;
            ProgressBar::paintEvent(event);
        }
    };
    CountingBar bar(nullptr);
    bar.resize(208, 20);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QCoreApplication::processEvents();
    bar.paints = 0;

    ProgressBarReporter reporter(bar);
    reporter.setPosition(0);
    reporter.setMaximum(1000000);
    for (int position = 1; position <= 1000000; ++position)
        reporter.setPosition(position);
    EXPECT_GE(bar.paints, 1);
    EXPECT_LE(bar.paints, bar.width() + 1);
    reporter.setPosition(0);
    EXPECT_EQ(bar.position(), 0);
    EXPECT_EQ(bar.maximum(), 1000000);
}

} // namespace
} // namespace tamvid
