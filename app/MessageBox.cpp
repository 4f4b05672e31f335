/*
 * Builds and runs the program's message boxes. The constructor lays out icon, text and buttons and
 * ties each button to its result code, with which done() ends the dialog. Closing by other ways is
 * told apart: Escape gives the cancel button's result, the title bar gives kCancel. run() centres
 * the box, blocks until it ends and returns the code.
 */
#include "app/MessageBox.h"

#include "app/UserInterface.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace tamvid {

namespace {
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

QScreen *activeScreen()
{
    if (QWidget *active = QApplication::activeWindow())
        return active->screen();
    return QGuiApplication::primaryScreen();
}
} // namespace

// An index out of range does no harm to the lookups: value() then yields result 0 for Escape and a
// null default button, which is skipped.
MessageBox::MessageBox(const QString &caption, const QString &text, bool questionIcon, const QList<Button> &buttons,
                       int defaultIndex, int cancelIndex, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_cancelResult(buttons.value(cancelIndex).result)
{
    setWindowTitle(caption);
    setModal(true);

    auto *textRow = new QHBoxLayout;
    textRow->setSpacing(12);
    if (questionIcon) {
        auto *icon = new QLabel(this);
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(kIconSize, kIconSize));
        icon->setAlignment(Qt::AlignTop);
        textRow->addWidget(icon);
    }
    auto *label = new QLabel(this);
    // Keeps Qt from reading markup into a text that happens to contain tags.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QStringLiteral("text"));
    QScreen *screen = activeScreen();
    const int maxWidth = screen ? screen->availableGeometry().width() / 2 : 512;
    // The width is measured unwrapped, so short texts keep their natural size. On a screen 1920
    // wide, a text over 960 is wrapped at exactly 960.
    if (label->sizeHint().width() > maxWidth) {
        label->setWordWrap(true);
        label->setFixedWidth(maxWidth);
    }
    textRow->addWidget(label, 1, Qt::AlignVCenter);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        auto *button = new QPushButton(buttons[i].caption, this);
        button->setMinimumSize(kButtonWidth, kButtonHeight);
        button->setAutoDefault(true);
        // Copied for the lambda, because the caller's list may be gone by the time the button is
        // clicked.
        const int result = buttons[i].result;
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        buttonRow->addWidget(button);
        m_buttons.append(button);
    }
    buttonRow->addStretch();

    auto *layout = new QVBoxLayout(this);
    // Holds the dialog at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(16);
    layout->addLayout(textRow);
    layout->addLayout(buttonRow);

    if (QPushButton *byDefault = m_buttons.value(defaultIndex)) {
        byDefault->setDefault(true);
        byDefault->setFocus();
    }
}

// Index 0 is both default and cancel, so Escape returns kOk as well. Without a parent, the caller
// must delete the box.
MessageBox *MessageBox::information(const QString &title, const QString &text, QWidget *parent)
{
    return new MessageBox(title, text, false, {{QStringLiteral("OK"), dialogresult::kOk}}, 0, 0, parent);
}

MessageBox *MessageBox::confirmation(const QString &text, QWidget *parent)
{
    // Default 0 and cancel 1: Enter on opening answers Yes, Escape answers No.
    return new MessageBox(QStringLiteral("Confirm"), text, true,
                          {{QStringLiteral("&Yes"), dialogresult::kYes}, {QStringLiteral("&No"), dialogresult::kNo}},
                          0, 1, parent);
}

int MessageBox::run()
{
    // The final size must be known before the move, which subtracts the box's own centre.
    adjustSize();
    if (QScreen *screen = activeScreen())
        move(screen->availableGeometry().center() - rect().center());
    const int result = exec();
    // Rejected is 0, the code of a dialog that ended without a result of its own. A button must
    // therefore not use 0, or its press would be returned as kCancel.
    return result == QDialog::Rejected ? dialogresult::kCancel : result;
}

void MessageBox::keyPressEvent(QKeyEvent *event)
{
    // Left to QDialog, Escape would call reject() and return kCancel instead of the cancel
    // button's result.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        done(m_cancelResult);
        return;
    }
    QDialog::keyPressEvent(event);
}

void MessageBox::reject()
{
    // Reached by the title bar's close button and Alt+F4; Escape is handled above.
    done(dialogresult::kCancel);
}

} // namespace tamvid
