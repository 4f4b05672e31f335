#pragma once

#include <QDialog>
#include <QList>

class QPushButton;

namespace tamvid {

// The information box and the confirmation box: a fixed-size dialog frame with the
// caption and a close button, the text word-wrapped to at most half the screen's width,
// an optional question-mark icon left of it, and one row of buttons centred below.
// The default button has the focus when it opens; Tab moves between the buttons; Enter
// or Space presses the focused one; Escape presses the cancel button; Alt with an
// access key presses that button. exec() returns the result of the pressed button, or
// dialogresult::kCancel when the box was closed without one (title bar, Alt+F4, the
// program ending).
class MessageBox : public QDialog {
    Q_OBJECT
public:
    struct Button {
        QString caption;
        int result;
    };

    MessageBox(const QString &caption, const QString &text, bool questionIcon, const QList<Button> &buttons,
               int defaultIndex, int cancelIndex, QWidget *parent = nullptr);

    // The information box: the text and OK, captioned with the application title.
    static MessageBox *information(const QString &title, const QString &text, QWidget *parent = nullptr);
    // The confirmation box "Confirm": the question, "&Yes" (default) and "&No" (cancel).
    static MessageBox *confirmation(const QString &text, QWidget *parent = nullptr);

    QList<QPushButton *> buttons() const { return m_buttons; }
    // Shows the box modal, centred on the screen of the active window, and returns the
    // result code.
    int run();

protected:
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    void reject() override;

private:
    QList<QPushButton *> m_buttons;
    int m_cancelResult;
};

} // namespace tamvid
