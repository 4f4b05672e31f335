/*
 * Paints a push button by hand from its current state and finds the access key in its caption. The
 * constructor removes Qt's own shortcut, so a caption's "&" serves just accessKeyOf and the
 * underline drawn in paintEvent. Enter is turned into a click here, while other keys go on to
 * QPushButton.
 */
#include "app/FlatButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tamvid {

namespace {
constexpr qreal kCornerRadius = 4.0;
const QColor kFace(0xFB, 0xFB, 0xF8);
const QColor kFaceHover(0xFF, 0xFF, 0xFF);
const QColor kFacePressed(0xD8, 0xD8, 0xD0);
const QColor kBorder(0x7A, 0x7A, 0x72);
const QColor kBorderFocus(0x1C, 0x4E, 0x9C);
const QColor kDisabledFace(0xEC, 0xEC, 0xE6);
const QColor kDisabledBorder(0xB4, 0xB4, 0xAE);
const QColor kDisabledText(0x9A, 0x9A, 0x94);
} // namespace

QChar accessKeyOf(const QString &caption)
{
    // A doubled ampersand is skipped as a pair: in "A&&B&c" the scan passes both signs at 1 and 2,
    // then returns "C" for the one at 4.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&')
            continue;
        if (caption[i + 1] == u'&') {
            ++i;
            continue;
        }
        return caption[i + 1].toUpper();
    }
    return {};
}

FlatButton::FlatButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    // setText() grabbed Alt+key as a Qt mnemonic; two buttons sharing a key would then
    // move the focus instead of clicking. The window's own rule replaces it.
    setShortcut(QKeySequence());
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    // Has Qt repaint the button when the mouse enters or leaves; paintEvent picks the face by
    // underMouse().
    setAttribute(Qt::WA_Hover);
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp and
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius, kCornerRadius);

    QColor face = kFace;
    QColor border = kBorder;
    QColor textColor = palette().color(QPalette::ButtonText);
    // The order sets the precedence: disabled beats pressed, and pressed beats hover. Focus
    // changes the border alone, so it combines with either face.
    if (!isEnabled()) {
        face = kDisabledFace;
        border = kDisabledBorder;
        textColor = kDisabledText;
    } else if (isDown()) {
        face = kFacePressed;
    } else if (underMouse()) {
        face = kFaceHover;
    }
    if (isEnabled() && hasFocus())
        border = kBorderFocus;

    painter.fillPath(path, face);
    painter.setPen(QPen(border, 1.0));
    painter.drawPath(path);
    if (isEnabled() && hasFocus()) {
        QPainterPath inner;
        // One pixel further in with a radius one smaller, the translucent ring stays parallel to
        // the border at the corners.
        inner.addRoundedRect(frame.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
        painter.setPen(QPen(QColor(kBorderFocus.red(), kBorderFocus.green(), kBorderFocus.blue(), 90), 1.0));
        painter.drawPath(inner);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(textColor);
    painter.setFont(font());
    QRect textRect = rect();
    if (isDown())
        textRect.translate(1, 1);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

void FlatButton::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad carries KeypadModifier, so that flag is masked out. A held key's
    // repeats do not click again.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && !event->isAutoRepeat()) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace tamvid
