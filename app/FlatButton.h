#pragma once

#include <QChar>
#include <QPushButton>

namespace tamvid {

// The letter that "&" marks in a caption, in upper case; null when there is none ("&&"
// is a literal ampersand).
QChar accessKeyOf(const QString &caption);

// The window's push button: drawn flat with rounded corners, greyed when disabled, its
// access key underlined. It registers no Qt shortcut of its own: the window applies its
// access-key rule (the first enabled button with that key), which Qt's mnemonic
// handling would not. Enter clicks it while it has the focus, as Space does.
class FlatButton : public QPushButton {
    Q_OBJECT
public:
    FlatButton(const QString &caption, QWidget *parent);

    QChar accessKey() const { return accessKeyOf(text()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace tamvid
