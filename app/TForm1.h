#pragma once

#include "app/FileDialog.h"
#include "message/MessageText.h"
#include "app/ProgressBar.h"
#include "app/WindowState.h"

#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QGroupBox;
class QLineEdit;

namespace tamvid {

class FlatButton;
class ImagePane;
class MessageMemo;
class UserInterface;

// The main window. Its controls keep the names of the window's design and are public,
// so tests drive the window as a user would. Every click handler and the creation
// handler run under the uncaught-error guard: an error that leaves them reaches the
// error box and the program goes on.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds every control in its design state, then runs FormCreate, which takes
    // AppPath from programFilePath and loads the default picture beside it.
    TForm1(UserInterface &ui, const QString &programFilePath, QWidget *parent = nullptr);
    ~TForm1() override;

    static constexpr int kClientWidth = 647;
    static constexpr int kClientHeight = 580;
    static constexpr const char *kDefaultPicture = "Athena.bmp";

    const QString &appPath() const { return AppPath; }

    // The message area as message bytes.
    ByteString GetMessageText() const;
    void SetMessageText(const ByteString &bytes);
    void ClearMessageText();
    // Replaces the area's text by the file's bytes with line breaks made CR LF, unless
    // they equal it already. Raises when the file cannot be read or the area refuses it.
    void LoadMessageFile(const QString &path);

    // The access-key rule: Alt+letter clicks the first enabled button, in the window's
    // table order, whose caption marks that letter. Returns false when none does.
    bool clickAccessKey(QChar letter);

    // Components, in the design's order.
    MessageMemo *Memo1;
    TFileDialog OpenImageDialog;
    TFileDialog SaveDialog1;
    TFileDialog OpenFileDialog;
    QFrame *Panel1;
    FlatButton *btnEncrypt;
    FlatButton *btnDecrypt;
    FlatButton *btnSource;
    FlatButton *btnMessage;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    FlatButton *btnClose;
    ProgressBar *ProgressBar1;
    FlatButton *btnSave;
    FlatButton *btnNew;
    QGroupBox *GroupBox1;
    ImagePane *imgOrig;
    QGroupBox *GroupBox2;
    ImagePane *imgDelta;
    QGroupBox *GroupBox3;
    ImagePane *imgTarget;

    // Event handlers. Called directly they raise what they do not catch; through their
    // buttons they run under the guard.
    void btnCloseClick();
    void btnSourceClick();
    void btnMessageClick();
    void btnSaveClick();
    void btnEncryptClick();
    void btnDecryptClick();
    void btnNewClick();
    void FormCreate();

    // The text Encrypt Image shows when the message is longer than the picture holds.
    static QString overflowNotice(std::size_t hidden, std::size_t total);
    // The box after Encrypt Image when characters without a Windows-1252 form were
    // hidden as "?".
    static QString replacementNotice(std::size_t replaced);

protected:
    // Exit and closing the window end the application; tests count instead.
    virtual void requestApplicationExit();
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void setUpWindow();
    void buildPanel();
    void buildButtonsAndEdits();
    void buildImageGroups();
    void connectHandlers();
    void setTabOrderAndAccessKeys();
    void connectHandler(FlatButton *button, void (TForm1::*handler)());
    void apply(Outcome outcome, const QString &path = QString());
    void loadDefaultPictures();
    void refreshPanes();
    // Open Original Image's JPEG and metafile routes by name: openOriginal with that route,
    // as the open dialog's entries reach it.
    void LoadJpegOriginal(const QString &fileName);
    void LoadMetafileOriginal(const QString &fileName);

    UserInterface &m_ui;
    QString m_programFilePath;
    QString AppPath;
    std::unique_ptr<ProgressBarReporter> m_progress;
    QList<FlatButton *> m_buttonsInTableOrder;
};

} // namespace tamvid
