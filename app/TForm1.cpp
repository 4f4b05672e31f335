#include "app/TForm1.h"

#include "app/AppTitle.h"
#include "engine/Engine.h"
#include "app/ErrorHandler.h"
#include "app/FlatButton.h"
#include "app/GroupFrame.h"
#include "app/ImagePane.h"
#include "app/MessageMemo.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "app/UserInterface.h"
#include "picture/open/TargetWriter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>

#include <stdexcept>

namespace tamvid {

namespace {

// The model takes file names as the file system spells them.
std::string fileSystemName(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QColor colorFromValue(std::uint32_t value) // 0x00BBGGRR
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

constexpr std::uint32_t kFormColor = 0x00FE800D;
constexpr std::uint32_t kPanelColor = 0x00DEEBEF;
constexpr std::uint32_t kWindowColor = 0x00FFFFFF;
constexpr std::uint32_t kWindowTextColor = 0x00000000;

// The fourth entry loads by extension, as the first does, for the formats of today's
// cameras, phones and web pages, and Windows cursors.
const char *const kImageFilter = "Bitmap File (*.bmp)|*.bmp|Jpeg File (*.jpg)|*.jpg;*.jpeg|Metafile (*.wmf)|*.wmf"
                                 "|Other Pictures (*.png *.tif *.tiff *.webp *.gif *.heic *.avif *.cur)"
                                 "|*.png;*.tif;*.tiff;*.webp;*.gif;*.heic;*.avif;*.cur";
// The second entry writes the target as PNG.
const char *const kSaveFilter = "Bitmap File (*.bmp)|*.bmp|PNG File (*.png)|*.png";
constexpr int kSavePngEntry = 2;
const char *const kTextFilter = "Text File (*.txt)|*.txt";

// Texts of the action's own boxes.
const char *const kInvalidFileFormat = "Invalid File Format";
const char *const kFileNotFound = "File not Found";
const char *const kInvalidImageFile = "Invalid Image File";
const char *const kDecryptQuestion = "Decrypt Image?";
const char *const kCannotDecrypt = "Cannot Decrypt Message";
const char *const kMemoCapacityError = "Text exceeds memo capacity";

QFont windowFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(10);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont groupCaptionFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setBold(true);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

TForm1::TForm1(UserInterface &ui, const QString &programFilePath, QWidget *parent)
    : QWidget(parent),
      OpenImageDialog(ui, TFileDialog::Kind::Open, QString::fromLatin1(kImageFilter), QStringLiteral("*.bmp")),
      SaveDialog1(ui, TFileDialog::Kind::Save, QString::fromLatin1(kSaveFilter), QStringLiteral("*.bmp")),
      OpenFileDialog(ui, TFileDialog::Kind::Open, QString::fromLatin1(kTextFilter), QStringLiteral("*.txt")),
      m_ui(ui),
      m_programFilePath(programFilePath)
{
    buildControls();
    apply(Outcome::StartUp);
    // The window's creation goes on after an error of its creation handler: the error
    // box comes up before the window is first shown.
    runGuarded(m_ui, [this] { FormCreate(); });
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
}

void TForm1::buildControls()
{
    setUpWindow();
    Memo1 = new MessageMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 265, 647, 315);
    buildPanel();
    buildButtonsAndEdits();
    buildImageGroups();
    connectHandlers();
    setTabOrderAndAccessKeys();

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
}

void TForm1::setUpWindow()
{
    setWindowTitle(QStringLiteral("Brelux Tamvid - Steganography in Action"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(windowFont());
    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, colorFromValue(kFormColor));
    formPalette.setColor(QPalette::WindowText, colorFromValue(kWindowTextColor));
    formPalette.setColor(QPalette::Base, colorFromValue(kWindowColor));
    formPalette.setColor(QPalette::Text, colorFromValue(kWindowTextColor));
    formPalette.setColor(QPalette::ButtonText, colorFromValue(kWindowTextColor));
    setPalette(formPalette);
    setAutoFillBackground(true);
}

void TForm1::buildPanel()
{
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 647, 265);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, colorFromValue(kPanelColor));
    panelPalette.setColor(QPalette::Light, Qt::white);
    panelPalette.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
    Panel1->setPalette(panelPalette);
    Panel1->setAutoFillBackground(true);
}

// The controls are made in the order the window has always made them: Qt stacks and
// paints siblings in that order.
void TForm1::buildButtonsAndEdits()
{
    auto makeButton = [this](const char *name, const char *caption, QRect place, bool enabled) {
        auto *button = new FlatButton(QString::fromLatin1(caption), Panel1);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(place);
        button->setEnabled(enabled);
        return button;
    };
    auto makeEdit = [this](const char *name, QRect place) {
        auto *edit = new QLineEdit(Panel1);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setGeometry(place);
        edit->setFrame(false);
        return edit;
    };
    btnEncrypt = makeButton("btnEncrypt", "&Encrypt Image", {7, 208, 98, 20}, false);
    btnDecrypt = makeButton("btnDecrypt", "&Decrypt Image", {117, 208, 98, 20}, false);
    btnSource = makeButton("btnSource", "Open Original &Image", {436, 208, 124, 20}, true);
    btnMessage = makeButton("btnMessage", "&Message", {436, 234, 59, 20}, true);
    Edit1 = makeEdit("Edit1", {221, 208, 209, 20});
    Edit2 = makeEdit("Edit2", {221, 234, 209, 20});
    btnClose = makeButton("btnClose", "&Exit", {570, 234, 73, 20}, true);
    ProgressBar1 = new ProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(7, 234, 208, 20);
    btnSave = makeButton("btnSave", "&Save Image", {570, 208, 73, 20}, false);
    btnNew = makeButton("btnNew", "&Reset", {501, 234, 59, 20}, true);
    m_buttonsInTableOrder = {btnEncrypt, btnDecrypt, btnSource, btnMessage, btnClose, btnSave, btnNew};
    m_progress = std::make_unique<ProgressBarReporter>(*ProgressBar1);
}

void TForm1::buildImageGroups()
{
    auto makeGroup = [this](const char *name, const char *caption, QRect place, ImagePane *&pane, const char *paneName,
                            QSize paneSize) {
        auto *group = new GroupFrame(QString::fromLatin1(caption), Panel1);
        group->setObjectName(QString::fromLatin1(name));
        group->setGeometry(place);
        group->setFont(groupCaptionFont());
        group->setFocusPolicy(Qt::NoFocus);
        pane = new ImagePane(group);
        pane->setObjectName(QString::fromLatin1(paneName));
        pane->setGeometry(QRect(QPoint(2, 20), paneSize));
        pane->setErrorSink([this](std::exception_ptr error) { HandleUncaughtError(m_ui, error); });
        return group;
    };
    GroupBox1 = makeGroup("GroupBox1", "Original Image", {7, 0, 208, 202}, imgOrig, "imgOrig", {204, 180});
    GroupBox2 = makeGroup("GroupBox2", "Delta Image", {221, 0, 209, 202}, imgDelta, "imgDelta", {205, 180});
    GroupBox3 = makeGroup("GroupBox3", "Target Image", {436, 0, 208, 202}, imgTarget, "imgTarget", {204, 180});
}

void TForm1::connectHandlers()
{
    connectHandler(btnEncrypt, &TForm1::btnEncryptClick);
    connectHandler(btnDecrypt, &TForm1::btnDecryptClick);
    connectHandler(btnSource, &TForm1::btnSourceClick);
    connectHandler(btnMessage, &TForm1::btnMessageClick);
    connectHandler(btnClose, &TForm1::btnCloseClick);
    connectHandler(btnSave, &TForm1::btnSaveClick);
    connectHandler(btnNew, &TForm1::btnNewClick);
}

void TForm1::setTabOrderAndAccessKeys()
{
    // Focus order of the Tab key; inside Memo1 Tab types a tab character.
    QWidget *order[] = {Memo1, btnEncrypt, btnDecrypt, btnSource, btnMessage, Edit1, Edit2, btnClose, btnSave, btnNew};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    setTabOrder(btnNew, Memo1);

    // Access keys reach the window before the focused control (Memo1 would type them).
    qApp->installEventFilter(this);
}

void TForm1::connectHandler(FlatButton *button, void (TForm1::*handler)())
{
    connect(button, &QAbstractButton::clicked, this, [this, handler] { runGuarded(m_ui, [&] { (this->*handler)(); }); });
}

void TForm1::apply(Outcome outcome, const QString &path)
{
    const StateChange change = stateChangeFor(outcome);
    auto setFlag = [](Flag flag, std::initializer_list<QWidget *> widgets) {
        if (flag == Flag::Keep)
            return;
        for (QWidget *widget : widgets)
            widget->setEnabled(flag == Flag::On);
    };
    auto setField = [&path](Field field, QLineEdit *edit) {
        if (field == Field::Empty)
            edit->clear();
        else if (field == Field::Path)
            edit->setText(path);
    };
    if (change.clearMemo)
        ClearMessageText();
    setField(change.edit1, Edit1);
    setField(change.edit2, Edit2);
    setFlag(change.encryptDecrypt, {btnEncrypt, btnDecrypt});
    setFlag(change.save, {btnSave});
    if (change.focusMemo)
        Memo1->setFocus();
}

// ---- Message area ----

ByteString TForm1::GetMessageText() const
{
    return Memo1->messageText();
}

void TForm1::SetMessageText(const ByteString &bytes)
{
    if (bytes == Memo1->messageText())
        return;
    Memo1->setMessageText(bytes);
}

void TForm1::ClearMessageText()
{
    Memo1->clearMessageText();
}

void TForm1::LoadMessageFile(const QString &path)
{
    // The file is read no further than the area can hold: a longer text is refused
    // whatever follows, and a zero byte ends the text the area takes.
    const MessageRead read = readMessageFile(fileSystemName(path), kMemoCapacity);
    if (read.tooLong)
        throw std::runtime_error(kMemoCapacityError);
    // Equal only when the file's bytes are the area's text: the area never holds a zero
    // byte, so a file with one is given to the area anew (which takes the same text).
    if (!read.endedAtZero && read.text == Memo1->messageText())
        return;
    Memo1->setMessageText(read.text);
}

// ---- Start-up, Reset, Exit ----

void TForm1::FormCreate()
{
    AppPath = folderWithSeparator(m_programFilePath);
    loadDefaultPictures();
}

void TForm1::loadDefaultPictures()
{
    // Each pane reads the file itself; the first failure ends the loading.
    const std::string defaultPicture = fileSystemName(AppPath + QLatin1String(kDefaultPicture));
    for (ImagePane *pane : {imgOrig, imgDelta, imgTarget})
        pane->picture().loadFromFile(defaultPicture);
}

void TForm1::btnNewClick()
{
    loadDefaultPictures();
    apply(Outcome::ResetCompleted);
}

void TForm1::btnCloseClick()
{
    requestApplicationExit();
}

void TForm1::requestApplicationExit()
{
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    requestApplicationExit();
}

// ---- Open Original Image ----

namespace {

// The route of an entry of the open dialog: the JPEG and metafile entries have their
// own; every other entry (bitmap files, other pictures) loads by extension.
OpenRoute routeOfEntry(int filterIndex)
{
    switch (OpenRoute(filterIndex)) {
    case OpenRoute::Jpeg:
    case OpenRoute::Metafile: return OpenRoute(filterIndex);
    default: return OpenRoute::ByExtension;
    }
}

} // namespace

void TForm1::LoadJpegOriginal(const QString &fileName)
{
    openOriginal(imgOrig->picture(), OpenRoute::Jpeg, fileSystemName(fileName));
}

void TForm1::LoadMetafileOriginal(const QString &fileName)
{
    openOriginal(imgOrig->picture(), OpenRoute::Metafile, fileSystemName(fileName));
}

void TForm1::btnSourceClick()
{
    OpenImageDialog.Title = QStringLiteral("Open Original Image");
    if (!OpenImageDialog.Execute())
        return;
    try {
        const QString fileName = OpenImageDialog.FileName();
        openOriginal(imgOrig->picture(), routeOfEntry(OpenImageDialog.FilterIndex), fileSystemName(fileName));
        apply(Outcome::OriginalOpened, fileName);
    } catch (...) {
        m_ui.ShowInfoBox(QString::fromLatin1(kInvalidFileFormat));
    }
}

// ---- Message ----

void TForm1::btnMessageClick()
{
    try {
        OpenFileDialog.Title = QStringLiteral("Open Message to Encrypt");
        const bool accepted = OpenFileDialog.Execute();
        if (accepted)
            LoadMessageFile(OpenFileDialog.FileName());
        // After a cancel: the name last accepted in the dialog, or nothing.
        apply(accepted ? Outcome::MessageLoaded : Outcome::MessageCancelled, OpenFileDialog.FileName());
    } catch (...) {
        m_ui.ShowInfoBox(QString::fromLatin1(kFileNotFound));
    }
}

// ---- Encrypt Image ----

QString TForm1::overflowNotice(std::size_t hidden, std::size_t total)
{
    if (hidden == 0)
        return QStringLiteral("None of the %1 characters fit into the picture; nothing was hidden.").arg(total);
    if (hidden == 1)
        return QStringLiteral("Only 1 of %1 characters fits into the picture and was hidden.").arg(total);
    return QStringLiteral("Only %1 of %2 characters fit into the picture and were hidden.").arg(hidden).arg(total);
}

void TForm1::btnEncryptClick()
{
    const ByteString message = GetMessageText();
    encryptImage(message, imgOrig->picture(), imgTarget->picture(), &imgDelta->picture(),
                 [this](const char *) -> ProgressReporter & { return *m_progress; }, OriginalAfterHiding::Kept);
    refreshPanes();
    apply(Outcome::EncryptCompleted);
    // The layout drops what does not fit without a word; the user should know.
    const TGraphic *target = imgTarget->picture().graphic();
    const std::size_t capacity =
        target && !target->empty() ? std::size_t(messageCapacity(target->width(), target->height())) : 0;
    // Characters the message's code page cannot hold went in as "?": say how many.
    if (const std::size_t replaced = Memo1->charactersWithoutWindows1252Form())
        m_ui.ShowInfoBox(replacementNotice(replaced));
    if (message.size() > capacity)
        m_ui.ShowInfoBox(overflowNotice(capacity, message.size()));
}

QString TForm1::replacementNotice(std::size_t replaced)
{
    if (replaced == 1)
        return QStringLiteral("1 character of the message has no Windows-1252 form and was hidden as \"?\".");
    return QStringLiteral("%1 characters of the message have no Windows-1252 form and were hidden as \"?\".")
        .arg(replaced);
}

// ---- Decrypt Image ----

void TForm1::btnDecryptClick()
{
    try {
        OpenImageDialog.Title = QStringLiteral("Open Encrypted Image File");
        OpenImageDialog.FilterIndex = int(OpenRoute::ByExtension);
        if (OpenImageDialog.Execute())
            imgTarget->picture().loadFromFile(fileSystemName(OpenImageDialog.FileName()));
    } catch (...) {
        m_ui.ShowInfoBox(QString::fromLatin1(kInvalidImageFile));
    }
    ByteString text;
    if (m_ui.AskConfirmation(QString::fromLatin1(kDecryptQuestion)) == dialogresult::kYes) {
        repaint();
        ClearMessageText();
        // The progress goes to position 0 and maximum H before the guarded comparison,
        // which shows "Cannot Decrypt Message" for an error of its own.
        revealMessage(imgOrig->picture(), imgTarget->picture(), *m_progress, text, RevealExtent::WholePicture,
                      [this] { m_ui.ShowInfoBox(QString::fromLatin1(kCannotDecrypt)); });
        // The panes need no refresh: the comparison changes no pixel, and a picture it
        // replaces by an empty bitmap reports that to its pane itself.
    }
    SetMessageText(text);
    m_progress->setPosition(0);
}

// ---- Save Image ----

void TForm1::btnSaveClick()
{
    try {
        SaveDialog1.Title = QStringLiteral("Save Encrypted Image As");
        if (SaveDialog1.Execute()) {
            const std::string fileName = fileSystemName(SaveDialog1.FileName());
            if (SaveDialog1.FilterIndex == kSavePngEntry)
                savePictureAsPng(imgTarget->picture(), fileName);
            else
                imgTarget->picture().saveToFile(fileName);
        }
        apply(Outcome::SaveFinished);
    } catch (...) {
        m_ui.ShowInfoBox(QString::fromLatin1(kInvalidFileFormat));
    }
}

void TForm1::refreshPanes()
{
    // The engine writes pixels straight into the bitmaps; the panes show them once the
    // action returns to the event loop.
    for (ImagePane *pane : {imgOrig, imgDelta, imgTarget})
        pane->update();
}

// ---- Access keys ----

bool TForm1::clickAccessKey(QChar letter)
{
    const QChar key = letter.toUpper();
    for (FlatButton *button : std::as_const(m_buttonsInTableOrder)) {
        if (button->isEnabled() && button->accessKey() == key) {
            button->click();
            return true;
        }
    }
    return false;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != this || QApplication::activeModalWidget())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const int code = key->key();
    if (code < Qt::Key_A || code > Qt::Key_Z)
        return false;
    const QChar letter(char16_t(u'A' + (code - Qt::Key_A)));
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::AltModifier) {
        // Alt+letter never types the letter, whether a button takes it or not.
        clickAccessKey(letter);
        return true;
    }
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
        // The letter alone clicks the focused button whose key it is.
        auto *focused = qobject_cast<FlatButton *>(QApplication::focusWidget());
        if (focused && focused->window() == this && focused->isEnabled() && focused->accessKey() == letter) {
            focused->click();
            return true;
        }
    }
    return false;
}

} // namespace tamvid
