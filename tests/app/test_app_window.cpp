// The main window driven as a user would: buttons clicked, dialogs and boxes answered
// by a script. Each test starts the window from a program folder of its own, with or
// without the default picture.

#include "AppTestSupport.h"
#include "FormatFixtures.h"

#include "picture/bmp/BmpCodec.h"
#include "app/FlatButton.h"
#include "app/ImagePane.h"
#include "app/MessageMemo.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tamvid {
namespace {

using test::ScriptedUi;
using test::TempDir;
using test::TestForm;
using test::toBytes;

constexpr int kYes = dialogresult::kYes;
constexpr int kNo = dialogresult::kNo;

class Window : public ::testing::Test {
protected:
    // The default picture: a 24-bit 12 x 10 bitmap file.
    void writeDefaultPicture() { test::writeBitmapFile(m_defaultPicture, programFolder.file("Athena.bmp")); }
    TestForm &start()
    {
        form = std::make_unique<TestForm>(ui, QString::fromStdString(programFolder.file("tamvid")));
        return *form;
    }
    std::string writeOriginal(const TBitmap &bitmap, const std::string &name = "original.bmp")
    {
        const std::string path = files.file(name);
        test::writeBitmapFile(bitmap, path);
        return path;
    }
    std::string writeText(const std::string &bytes, const std::string &name = "message.txt")
    {
        const std::string path = files.file(name);
        test::writeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return path;
    }
    static bool holdsDefault(ImagePane *pane)
    {
        const TGraphic *graphic = pane->picture().graphic();
        return graphic && graphic->kind() == GraphicKind::Bitmap && graphic->width() == 12 && graphic->height() == 10;
    }
    static bool encryptDecryptEnabled(const TForm1 &f) { return f.btnEncrypt->isEnabled() && f.btnDecrypt->isEnabled(); }
    // Open Original Image with the file accepted under the given filter entry.
    void openOriginal(const std::string &path, int filterIndex = 1)
    {
        ui.accept(path, filterIndex);
        form->btnSource->click();
    }
    void loadMessage(const std::string &path)
    {
        ui.accept(path);
        form->btnMessage->click();
    }

    TempDir programFolder;
    TempDir files;
    ScriptedUi ui;
    std::unique_ptr<TestForm> form;
    TBitmap m_defaultPicture = test::patternBitmap(PixelFormat::Bit24, 12, 10, 5);
};

// Start-up with the default picture: all three panes hold it, everything else is in its
// design state and no box comes up.
TEST_F(Window, StartsWithTheDefaultPictureInEveryPane)
{
    writeDefaultPicture();
    TestForm &f = start();
    EXPECT_TRUE(ui.errorBoxes.isEmpty());
    EXPECT_EQ(f.appPath(), QString::fromStdString(programFolder.path() + "/"));
    for (ImagePane *pane : {f.imgOrig, f.imgDelta, f.imgTarget}) {
        ASSERT_TRUE(holdsDefault(pane)) << pane->objectName().toStdString();
        EXPECT_EQ(pane->picture().bitmap().pixel(3, 4), m_defaultPicture.pixel(3, 4));
    }
    // Each pane reads the file itself: a change of one picture leaves the others.
    f.imgTarget->picture().bitmap().setPixel(0, 0, 0);
    EXPECT_EQ(f.imgOrig->picture().bitmap().pixel(0, 0), m_defaultPicture.pixel(0, 0));

    EXPECT_FALSE(f.btnEncrypt->isEnabled());
    EXPECT_FALSE(f.btnDecrypt->isEnabled());
    EXPECT_FALSE(f.btnSave->isEnabled());
    EXPECT_TRUE(f.btnSource->isEnabled() && f.btnMessage->isEnabled() && f.btnNew->isEnabled() && f.btnClose->isEnabled());
    EXPECT_TRUE(f.Edit1->text().isEmpty() && f.Edit2->text().isEmpty());
    EXPECT_TRUE(f.GetMessageText().empty());
    EXPECT_EQ(f.ProgressBar1->position(), 0);
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    EXPECT_EQ(f.focusWidget(), f.Memo1);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Brelux Tamvid - Steganography in Action"));
    EXPECT_EQ(f.size(), QSize(647, 580));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
}

// A default picture that cannot be loaded gives one error box with the loader's text
// (full stop added); loading stops there and the window opens, usable.
TEST_F(Window, StartsWithoutAUsableDefaultPicture)
{
    const std::string athena = programFolder.file("Athena.bmp");
    const struct {
        const char *name;
        std::optional<std::string> content; // nullopt: no file
        QString error;                      // empty: no box
    } rows[] = {
        {"missing", std::nullopt, QStringLiteral("Cannot open file %1.").arg(QString::fromStdString(athena))},
        {"not a bitmap", std::string("GIF89a and more bytes than headers"), QStringLiteral("Bitmap image is not valid.")},
        {"cut inside the header", std::string("BM\x10\x00", 4), QStringLiteral("Stream read error.")},
        {"empty file", std::string(), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(athena);
        if (row.content)
            test::writeFile(athena, std::vector<std::uint8_t>(row.content->begin(), row.content->end()));
        ui.errorBoxes.clear();
        TestForm &f = start();
        if (row.error.isEmpty()) {
            EXPECT_TRUE(ui.errorBoxes.isEmpty());
            // A file of 0 bytes is an empty bitmap in every pane.
            EXPECT_TRUE(f.imgDelta->picture().hasGraphic() && f.imgDelta->picture().graphic()->empty());
            EXPECT_TRUE(f.imgTarget->picture().hasGraphic());
            continue;
        }
        EXPECT_EQ(ui.errorBoxes, QStringList{row.error});
        for (ImagePane *pane : {f.imgOrig, f.imgDelta, f.imgTarget})
            EXPECT_FALSE(pane->picture().hasGraphic());
        EXPECT_EQ(f.appPath(), QString::fromStdString(programFolder.path() + "/"));
        EXPECT_FALSE(f.btnEncrypt->isEnabled() || f.btnSave->isEnabled());
        // Open Original Image still works.
        openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 4, 4)));
        EXPECT_TRUE(encryptDecryptEnabled(f));
        EXPECT_TRUE(ui.infoBoxes.isEmpty());
    }
}

// Reset puts the design state back with the default picture, and focuses the message
// area; without the default picture it shows the error and changes nothing else.
TEST_F(Window, ResetWithAndWithoutTheDefaultPicture)
{
    writeDefaultPicture();
    TestForm &f = start();
    const std::string original = writeOriginal(test::patternBitmap(PixelFormat::Bit24, 16, 16));
    openOriginal(original);
    loadMessage(writeText("Hi"));
    f.btnEncrypt->click();
    ASSERT_TRUE(f.btnSave->isEnabled());
    f.btnSource->setFocus();

    std::filesystem::rename(programFolder.file("Athena.bmp"), files.file("away.bmp"));
    f.btnNew->click();
    EXPECT_EQ(ui.errorBoxes.size(), 1);
    EXPECT_TRUE(ui.errorBoxes.value(0).startsWith(QStringLiteral("Cannot open file ")));
    EXPECT_EQ(f.imgOrig->picture().graphic()->width(), 16); // the failed pane keeps its picture
    EXPECT_EQ(f.Edit1->text(), QString::fromStdString(original));
    EXPECT_FALSE(f.Edit2->text().isEmpty());
    EXPECT_EQ(f.GetMessageText(), "Hi");
    EXPECT_TRUE(encryptDecryptEnabled(f) && f.btnSave->isEnabled());
    EXPECT_EQ(f.focusWidget(), f.btnSource);

    std::filesystem::rename(files.file("away.bmp"), programFolder.file("Athena.bmp"));
    f.btnNew->click();
    EXPECT_EQ(ui.errorBoxes.size(), 1);
    for (ImagePane *pane : {f.imgOrig, f.imgDelta, f.imgTarget})
        EXPECT_TRUE(holdsDefault(pane));
    EXPECT_TRUE(f.Edit1->text().isEmpty() && f.Edit2->text().isEmpty() && f.GetMessageText().empty());
    EXPECT_FALSE(f.btnEncrypt->isEnabled() || f.btnDecrypt->isEnabled() || f.btnSave->isEnabled());
    EXPECT_EQ(f.focusWidget(), f.Memo1);
}

TEST_F(Window, ExitAndClosingEndTheApplicationWithoutAQuestion)
{
    TestForm &f = start();
    f.btnClose->click();
    EXPECT_EQ(f.exitRequests, 1);
    f.close();
    EXPECT_EQ(f.exitRequests, 2);
    EXPECT_TRUE(ui.questions.isEmpty());
}

// Alt+letter clicks the first enabled button with that access key in table order:
// Exit while Encrypt Image is disabled, Encrypt Image once it is enabled. Typed into
// the message area, it types nothing.
TEST_F(Window, AccessKeysClickTheFirstEnabledButton)
{
    TestForm &f = start();
    QTest::keyClick(f.Memo1, Qt::Key_D, Qt::AltModifier); // Decrypt Image is disabled
    QTest::keyClick(f.Memo1, Qt::Key_Q, Qt::AltModifier); // no button has Q
    EXPECT_TRUE(f.GetMessageText().empty());
    QTest::keyClick(f.Memo1, Qt::Key_E, Qt::AltModifier);
    EXPECT_EQ(f.exitRequests, 1);

    openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 8, 8)));
    QTest::keyClick(f.Memo1, Qt::Key_E, Qt::AltModifier);
    EXPECT_EQ(f.exitRequests, 1);
    EXPECT_TRUE(f.btnSave->isEnabled());
    EXPECT_TRUE(f.GetMessageText().empty());

    ui.cancel();
    QTest::keyClick(f.Memo1, Qt::Key_M, Qt::AltModifier);
    ASSERT_EQ(ui.dialogsShown.size(), 2u);
    EXPECT_EQ(ui.dialogsShown.back().title, QStringLiteral("Open Message to Encrypt"));

    // Qt's own mnemonics are gone, so nothing else reacts to the shared E.
    EXPECT_TRUE(f.btnEncrypt->shortcut().isEmpty() && f.btnClose->shortcut().isEmpty());
}

// On a focused button its letter alone and Enter click it; in the message area Tab
// types a tab and the focus stays.
TEST_F(Window, KeysOnTheFocusedControl)
{
    TestForm &f = start();
    f.show();
    QApplication::setActiveWindow(&f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));

    f.Memo1->setFocus();
    QTest::keyClick(f.Memo1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.Memo1);
    EXPECT_EQ(f.GetMessageText(), "\t");

    f.btnClose->setFocus();
    QTest::keyClick(f.btnClose, Qt::Key_E);
    EXPECT_EQ(f.exitRequests, 1);
    QTest::keyClick(f.btnClose, Qt::Key_Return);
    EXPECT_EQ(f.exitRequests, 2);
    QTest::keyClick(f.btnClose, Qt::Key_R); // Reset's letter, not this button's
    EXPECT_EQ(f.exitRequests, 2);

    // Tab walks the panel in the design's order, skipping disabled buttons, back to
    // Memo1, where it stays and types a tab.
    f.btnSource->setFocus();
    QStringList visited;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(visited, QStringList({"btnMessage", "Edit1", "Edit2", "btnClose", "btnNew", "Memo1", "Memo1"}));
    EXPECT_TRUE(ui.errorBoxes.size() == 1); // only the start-up's missing picture
}

TEST_F(Window, OpenOriginalImage)
{
    TestForm &f = start();
    // Cancelled: nothing changes, no box.
    ui.cancel();
    f.btnSource->click();
    EXPECT_FALSE(encryptDecryptEnabled(f));
    EXPECT_TRUE(f.Edit1->text().isEmpty());
    ASSERT_EQ(ui.dialogsShown.size(), 1u);
    EXPECT_EQ(ui.dialogsShown[0].title, QStringLiteral("Open Original Image"));
    EXPECT_EQ(ui.dialogsShown[0].filterIndex, 1);

    const std::string good = writeOriginal(test::patternBitmap(PixelFormat::Bit8, 6, 5));
    openOriginal(good);
    EXPECT_TRUE(encryptDecryptEnabled(f));
    EXPECT_EQ(f.Edit1->text(), QString::fromStdString(good));
    EXPECT_EQ(f.imgOrig->picture().graphic()->width(), 6);

    // A failure leaves the earlier original, path and buttons; the dialog remembers the
    // entry it was accepted with.
    openOriginal(good, /*filterIndex=*/2); // a bitmap file through the JPEG route
    openOriginal(files.file("missing.bmp"), 1);
    EXPECT_EQ(ui.infoBoxes, QStringList({QStringLiteral("Invalid File Format"), QStringLiteral("Invalid File Format")}));
    EXPECT_EQ(f.Edit1->text(), QString::fromStdString(good));
    EXPECT_EQ(f.imgOrig->picture().graphic()->width(), 6);
    EXPECT_TRUE(encryptDecryptEnabled(f));
    EXPECT_EQ(ui.dialogsShown.back().filterIndex, 2);
    EXPECT_EQ(ui.dialogsShown.back().fileName, QString::fromStdString(good));
}

TEST_F(Window, MessageAction)
{
    TestForm &f = start();
    // Cancelled before any file was accepted: Edit2 empty.
    f.Edit2->setText(QStringLiteral("typed"));
    ui.cancel();
    f.btnMessage->click();
    EXPECT_TRUE(f.Edit2->text().isEmpty());
    EXPECT_EQ(ui.dialogsShown.back().title, QStringLiteral("Open Message to Encrypt"));

    const std::string hello = writeText(toBytes({'H', 'i', 10, 'y', 'o', 13}));
    loadMessage(hello);
    EXPECT_EQ(f.GetMessageText(), toBytes({'H', 'i', 13, 10, 'y', 'o', 13, 10}));
    EXPECT_EQ(f.Edit2->text(), QString::fromStdString(hello));

    // A missing file: "File not Found", the area and Edit2 keep what they held, the
    // dialog remembers the name.
    loadMessage(files.file("missing.txt"));
    EXPECT_EQ(ui.infoBoxes, QStringList{QStringLiteral("File not Found")});
    EXPECT_EQ(f.GetMessageText(), toBytes({'H', 'i', 13, 10, 'y', 'o', 13, 10}));
    EXPECT_EQ(f.Edit2->text(), QString::fromStdString(hello));

    // Cancelled after that: Edit2 shows the name last accepted, the failed one.
    f.Edit2->clear();
    ui.cancel();
    f.btnMessage->click();
    EXPECT_EQ(f.Edit2->text(), QString::fromStdString(files.file("missing.txt")));

    // A zero byte ends the text.
    loadMessage(writeText(toBytes({'a', 10, 'b', 0, 'c'}), "zero.txt"));
    EXPECT_EQ(f.GetMessageText(), toBytes({'a', 13, 10, 'b'}));
    EXPECT_EQ(ui.infoBoxes.size(), 1);
}

// Save Image: cancelled, it writes nothing but ends the cycle; failing, it changes
// nothing and leaves no file.
TEST_F(Window, SaveImage)
{
    TestForm &f = start();
    const std::string original = writeOriginal(test::patternBitmap(PixelFormat::Bit24, 8, 8));
    openOriginal(original);
    f.btnEncrypt->click();
    ASSERT_TRUE(f.btnSave->isEnabled());

    const std::string nowhere = files.file("no such folder/target.bmp");
    ui.accept(nowhere);
    f.btnSave->click();
    EXPECT_EQ(ui.infoBoxes, QStringList{QStringLiteral("Invalid File Format")});
    EXPECT_TRUE(encryptDecryptEnabled(f) && f.btnSave->isEnabled());
    EXPECT_EQ(f.Edit1->text(), QString::fromStdString(original));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_EQ(ui.dialogsShown.back().title, QStringLiteral("Save Encrypted Image As"));

    ui.cancel();
    f.btnSave->click();
    EXPECT_FALSE(encryptDecryptEnabled(f) || f.btnSave->isEnabled());
    EXPECT_TRUE(f.Edit1->text().isEmpty() && f.Edit2->text().isEmpty());
    EXPECT_EQ(ui.infoBoxes.size(), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()), {}), 1); // only the original
}

// Save Image with the save dialog's PNG entry writes the target as PNG, the first entry
// as the bitmap file; both hold the same colours, and each cycle ends the same way.
TEST_F(Window, SaveImageAsPng)
{
    TestForm &f = start();
    const std::string original = writeOriginal(test::patternBitmap(PixelFormat::Bit24, 21, 9));
    const std::string png = files.file("target.png");
    const std::string bmp = files.file("target.bmp");
    for (const auto &[path, entry] : {std::pair{png, 2}, std::pair{bmp, 1}}) {
        openOriginal(original);
        f.SetMessageText("to PNG");
        f.btnEncrypt->click();
        ui.accept(path, entry);
        f.btnSave->click();
        EXPECT_EQ(f.SaveDialog1.FilterIndex, entry);
        EXPECT_FALSE(f.btnSave->isEnabled());
    }
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
    EXPECT_EQ(parseFilterList(f.SaveDialog1.filter()).size(), 2);

    const test::PngContent content = test::readPngForTest(test::readFile(png));
    ASSERT_TRUE(content.ok);
    const std::vector<std::uint8_t> bmpBytes = test::readFile(bmp);
    const TBitmap target = readBmp(ByteView(bmpBytes.data(), bmpBytes.size()));
    ASSERT_EQ(content.width, target.width());
    ASSERT_EQ(content.height, target.height());
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            ASSERT_EQ(content.pixels[std::size_t(y) * std::size_t(content.width) + std::size_t(x)], target.pixel(x, y));
}

// The open dialog's fourth entry loads by extension, as the first does.
TEST_F(Window, OtherPicturesEntryLoadsByExtension)
{
    TestForm &f = start();
    const QList<FilterEntry> entries = parseFilterList(f.OpenImageDialog.filter());
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[3].text, QStringLiteral("Other Pictures (*.png *.tif *.tiff *.webp *.gif *.heic *.avif *.cur)"));
    openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit8, 6, 5)), /*filterIndex=*/4);
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
    const TGraphic *graphic = f.imgOrig->picture().graphic();
    ASSERT_TRUE(graphic && graphic->kind() == GraphicKind::Bitmap);
    EXPECT_EQ(static_cast<const TBitmap *>(graphic)->bitsPerPixel(), 8);
}

// The pictures of the other formats, opened through the fourth entry, keep a message
// in a target saved through the save dialog's PNG entry: Decrypt Image reads that PNG
// file back (by its extension) against the original opened again the same way.
TEST_F(Window, OtherPicturesRoundTripThroughAPngTarget)
{
    using namespace ::tamvid::fixtures;
    struct Picture {
        const char *name;
        int width, height;
        Bytes bytes;
    };
    TiffLayout tiles;
    tiles.tileSide = 16;
    // Sizes of their own: a picture that failed to open cannot pass for the one before.
    const Picture pictures[] = {
        {"original.png", 29, 17, png(29, 17, 6, 8, true, translucent)},
        {"original.tif", 31, 18, tiff(31, 18, tiles, colourful)},
        {"original.webp", 27, 19, webpLossless(27, 19, translucent)},
        {"original.gif", 33, 16, gif(33, 16, [](int x, int y) { return Rgba{std::uint8_t(x % 8 * 30), std::uint8_t(y % 4 * 60), 9, 255}; }, false)},
    };
    writeDefaultPicture();
    TestForm &f = start();
    const std::string message = toBytes({'O', 't', 'h', 'e', 'r', 13, 10, 0xE9, 0xFF, 0x80, 9, '!'});
    const std::string target = files.file("target.png");
    for (const Picture &p : pictures) {
        SCOPED_TRACE(p.name);
        const std::string original = files.file(p.name);
        test::writeFile(original, p.bytes);

        openOriginal(original, /*filterIndex=*/4);
        ASSERT_TRUE(ui.infoBoxes.isEmpty()) << ui.infoBoxes.join(' ').toStdString();
        const TGraphic *graphic = f.imgOrig->picture().graphic();
        ASSERT_TRUE(graphic && graphic->kind() == GraphicKind::Bitmap);
        ASSERT_EQ(graphic->width(), p.width);
        ASSERT_EQ(graphic->height(), p.height);
        f.SetMessageText(message);
        f.btnEncrypt->click();
        ASSERT_TRUE(f.btnSave->isEnabled());
        ui.accept(target, /*filterIndex=*/2);
        f.btnSave->click();
        EXPECT_EQ(f.SaveDialog1.FilterIndex, 2);
        const std::vector<std::uint8_t> saved = test::readFile(target);
        ASSERT_GE(saved.size(), 8u);
        EXPECT_EQ(0, std::memcmp(saved.data(), "\x89PNG\r\n\x1a\n", 8)) << "written as PNG";

        f.btnNew->click();
        ASSERT_TRUE(f.GetMessageText().empty());
        openOriginal(original, /*filterIndex=*/4);
        ui.accept(target);
        ui.answer(kYes);
        f.btnDecrypt->click();
        EXPECT_EQ(f.GetMessageText(), message);
        EXPECT_TRUE(ui.infoBoxes.isEmpty()) << ui.infoBoxes.join(' ').toStdString();
        EXPECT_TRUE(ui.errorBoxes.isEmpty()) << ui.errorBoxes.join(' ').toStdString();
        EXPECT_TRUE(ui.allAnswersUsed());
    }
}

// Characters the message's code page cannot hold are hidden as "?", and a box says how
// many; text set from bytes (a revealed message) never brings the box.
TEST_F(Window, EncryptTellsHowManyCharactersBecameQuestionMarks)
{
    TestForm &f = start();
    openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 40, 40)));
    struct Row {
        QString typed;
        std::string hidden;
        QStringList boxes;
    };
    const Row rows[] = {
        {QStringLiteral("caf\u00E9 \u20AC"), "caf\xE9 \x80", {}},
        {QStringLiteral("\u017C"), "?", {QStringLiteral("1 character of the message has no Windows-1252 form and was hidden as \"?\".")}},
        {QStringLiteral("a\u017C?\nb ") + QString::fromUcs4(U"\U0001F600"), "a??\r\nb ?",
         {QStringLiteral("2 characters of the message have no Windows-1252 form and were hidden as \"?\".")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        ui.infoBoxes.clear();
        f.Memo1->setPlainText(row.typed);
        EXPECT_EQ(f.GetMessageText(), row.hidden);
        f.btnEncrypt->click();
        EXPECT_EQ(ui.infoBoxes, row.boxes);
        openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 40, 40)));
    }
    ui.infoBoxes.clear();
    f.SetMessageText("\x9F?");
    f.btnEncrypt->click();
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
}

// Decrypt Image always asks; No empties the message area, a target that failed to
// load is reported and the question still comes.
TEST_F(Window, DecryptImageAsksEveryTime)
{
    TestForm &f = start();
    openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 8, 8)), /*filterIndex=*/1);
    f.SetMessageText("old text");

    ui.accept(files.file("missing.bmp"));
    ui.answer(kNo);
    f.btnDecrypt->click();
    EXPECT_EQ(ui.infoBoxes, QStringList{QStringLiteral("Invalid Image File")});
    EXPECT_EQ(ui.questions, QStringList{QStringLiteral("Decrypt Image?")});
    EXPECT_TRUE(f.GetMessageText().empty());
    EXPECT_EQ(ui.dialogsShown.back().title, QStringLiteral("Open Encrypted Image File"));

    // The dialog opens on entry 1 even after Open Original Image used another.
    openOriginal(files.file("missing.jpg"), 2);
    ui.cancel();
    ui.answer(dialogresult::kCancel);
    f.btnDecrypt->click();
    EXPECT_EQ(ui.dialogsShown.back().filterIndex, 1);
    EXPECT_EQ(ui.questions.size(), 2);
    EXPECT_TRUE(ui.allAnswersUsed());
}

// A cancelled dialog and Yes decode whatever the target pane holds: right after Encrypt
// Image, the message just hidden, with no file saved.
TEST_F(Window, DecryptWithoutAFileReadsTheTargetPane)
{
    TestForm &f = start();
    openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 16, 16)));
    const std::string message = toBytes({'a', 13, 'b', 10, 0xFF});
    f.SetMessageText(message);
    f.btnEncrypt->click();
    f.ClearMessageText();
    ui.cancel();
    ui.answer(kYes);
    f.btnDecrypt->click();
    EXPECT_EQ(f.GetMessageText(), message); // the lone CR and LF stay single bytes
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
}

// A JPEG opened through the first filter entry is held as such and decoded when its
// pane first draws it; a decoding error then reaches the error box, once.
TEST_F(Window, JpegDecodingErrorAtFirstDrawingIsShownOnce)
{
    TestForm &f = start();
    ui.errorBoxes.clear();
    const std::string path = files.file("broken.jpg");
    if (!test::writeJpegFile(16, 16, path))
        GTEST_SKIP() << "Qt's JPEG writer is absent";
    std::vector<std::uint8_t> bytes = test::readFile(path);
    // Point the first component of the frame header (FF C0, length, precision, height,
    // width, count, then id, sampling, table) at quantization table 3, which the file
    // does not define: the header reads, decoding fails.
    std::size_t sof = 0;
    while (sof + 12 < bytes.size() && !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 12, bytes.size());
    bytes[sof + 12] = 3;
    test::writeFile(path, bytes);

    openOriginal(path, /*filterIndex=*/1);
    ASSERT_TRUE(ui.infoBoxes.isEmpty());
    ASSERT_EQ(f.imgOrig->picture().graphic()->kind(), GraphicKind::Jpeg);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (int i = 0; i < 3; ++i) {
        f.imgOrig->repaint();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(ui.errorBoxes.size(), 1);
    EXPECT_TRUE(ui.errorBoxes[0].startsWith(QStringLiteral("JPEG error #")));
    EXPECT_TRUE(ui.errorBoxes[0].endsWith(u'.'));
}

// The message area refuses a file beyond its capacity; the action reports it as it
// reports a missing file.
TEST_F(Window, MessageFileBeyondTheAreaCapacity)
{
    TestForm &f = start();
    f.SetMessageText("kept");
    loadMessage(writeText(std::string(kMemoCapacity + 1, 'a'), "huge.txt"));
    EXPECT_EQ(ui.infoBoxes, QStringList{QStringLiteral("File not Found")});
    EXPECT_EQ(f.GetMessageText(), "kept");
}

// A device that never ends is read only as far as the area needs: /dev/zero is an
// empty text at once.
TEST_F(Window, MessageFromADeviceOfZeroBytes)
{
    TestForm &f = start();
    f.SetMessageText("old");
    loadMessage("/dev/zero");
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
    EXPECT_EQ(f.GetMessageText(), "");
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("/dev/zero"));
}

// A message longer than the picture holds: what fits is hidden, and the user is told
// how much.
TEST_F(Window, EncryptTellsHowMuchOfALongMessageFitted)
{
    TestForm &f = start();
    openOriginal(writeOriginal(test::patternBitmap(PixelFormat::Bit24, 12, 8))); // 96 pixels, 12 characters
    f.SetMessageText(std::string(40, 'x'));
    f.btnEncrypt->click();
    EXPECT_EQ(ui.infoBoxes, QStringList{QStringLiteral("Only 12 of 40 characters fit into the picture and were hidden.")});
    EXPECT_TRUE(f.btnSave->isEnabled());

    ui.infoBoxes.clear();
    f.SetMessageText(std::string(12, 'x'));
    f.btnEncrypt->click();
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
}

// Encrypt Image on an empty original with a message: the engine's error reaches the
// error box and Save Image stays disabled.
TEST_F(Window, EncryptOnAnEmptyPictureShowsTheError)
{
    TestForm &f = start(); // no default picture: the panes are empty
    ui.errorBoxes.clear();
    openOriginal(writeText("", "empty.bmp"));
    f.SetMessageText("A");
    f.btnEncrypt->click();
    EXPECT_EQ(ui.errorBoxes, QStringList{QStringLiteral("Division by zero.")});
    EXPECT_FALSE(f.btnSave->isEnabled());
    EXPECT_EQ(f.ProgressBar1->position(), 1);
}

// The whole road: open an original, load a message, hide it, save, reset, open the same
// original again, decrypt with the saved file. The message comes back byte for byte
// and the delta pane shows one red pixel per 1 bit.
struct RoundTripCase {
    const char *name;
    PixelFormat format;
    bool os2Core;
    bool jpeg;
    const char *corpusMetafile = nullptr; // a file of the shared corpus, through the metafile route
};

// The case as test output names it.
void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
    if (c.corpusMetafile)
        *os << " (" << c.corpusMetafile << " through the metafile route)";
}

class RoundTrip : public Window, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, MessageComesBackFromTheSavedFile)
{
    const RoundTripCase &param = GetParam();
    writeDefaultPicture();
    TestForm &f = start();

    constexpr int kWidth = 37, kHeight = 23; // odd sizes: row padding and a bit left over
    std::string original;
    int route = 1;
    if (param.corpusMetafile) {
        TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
        original = test::sharedDir() + "/corpus/metafile/" + param.corpusMetafile;
        route = 3;
    } else if (param.jpeg) {
        original = files.file("original.jpg");
        if (!test::writeJpegFile(kWidth, kHeight, original))
            GTEST_SKIP() << "Qt's JPEG writer is absent";
        route = 2;
    } else {
        TBitmap bitmap = test::patternBitmap(param.format, kWidth, kHeight);
        if (param.os2Core) {
            BitmapFileValues values = bitmap.fileValues();
            values.os2Core = true;
            bitmap.setFileValues(values);
        }
        original = writeOriginal(bitmap);
    }
    // Line breaks of every kind, bytes above 127, a tab.
    const std::string file = toBytes({'S', 'e', 'c', 'r', 'e', 't', 13, 10, 0xE9, 0xFF, 0x80, 10, 9, '!', 13});
    const std::string message = toBytes({'S', 'e', 'c', 'r', 'e', 't', 13, 10, 0xE9, 0xFF, 0x80, 13, 10, 9, '!', 13, 10});
    int oneBits = 0;
    for (char c : message)
        oneBits += std::popcount(static_cast<unsigned char>(c));

    openOriginal(original, route);
    loadMessage(writeText(file));
    ASSERT_EQ(f.GetMessageText(), message);
    f.btnEncrypt->click();
    ASSERT_TRUE(f.btnSave->isEnabled());
    EXPECT_EQ(f.ProgressBar1->position(), 0);

    TBitmap &orig = f.imgOrig->picture().bitmap();
    TBitmap &delta = f.imgDelta->picture().bitmap();
    const int width = orig.width(), height = orig.height();
    ASSERT_GE(width * height / 8, int(message.size()));
    int red = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            red += delta.pixel(x, y) == 0x000000FF && orig.pixel(x, y) != 0x000000FF;
    EXPECT_EQ(red, oneBits);

    const std::string saved = files.file("saved.bmp");
    ui.accept(saved);
    f.btnSave->click();
    ASSERT_TRUE(std::filesystem::exists(saved));
    f.btnNew->click();
    ASSERT_TRUE(f.GetMessageText().empty());

    openOriginal(original, route);
    ui.accept(saved);
    ui.answer(kYes);
    f.btnDecrypt->click();
    EXPECT_EQ(f.GetMessageText(), message);
    EXPECT_EQ(f.ProgressBar1->position(), 0);
    EXPECT_EQ(f.ProgressBar1->maximum(), height);
    EXPECT_TRUE(ui.infoBoxes.isEmpty());
    EXPECT_TRUE(ui.errorBoxes.isEmpty());
    EXPECT_TRUE(ui.allAnswersUsed());
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Values(RoundTripCase{"bits24", PixelFormat::Bit24, false, false},
                                           RoundTripCase{"bits32", PixelFormat::Bit32, false, false},
                                           RoundTripCase{"bits16", PixelFormat::Bit16, false, false},
                                           RoundTripCase{"bits8", PixelFormat::Bit8, false, false},
                                           RoundTripCase{"bits4", PixelFormat::Bit4, false, false},
                                           RoundTripCase{"bits1", PixelFormat::Bit1, false, false},
                                           RoundTripCase{"os2core24", PixelFormat::Bit24, true, false},
                                           RoundTripCase{"jpegRoute", PixelFormat::Bit24, false, true},
                                           RoundTripCase{"metafileRouteEmf", PixelFormat::Bit24, false, false,
                                                         "emf2svg-test-001.emf"},
                                           RoundTripCase{"metafileRouteWmf", PixelFormat::Bit24, false, false,
                                                         "libwmf-ant.wmf"}),
                         [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tamvid
