/*
 * Paints the group box itself: two offset rectangles make the etched frame, then the caption goes
 * over its top edge.
 */
#include "app/GroupFrame.h"

#include <QPainter>

namespace tamvid {

namespace {
constexpr int kCaptionLeft = 8;
constexpr int kCaptionPadding = 2;
const QColor kShadow(0xA0, 0xA0, 0xA0);
const QColor kHighlight(0xFF, 0xFF, 0xFF);
} // namespace

GroupFrame::GroupFrame(const QString &caption, QWidget *parent) : QGroupBox(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void GroupFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int top = metrics.height() / 2;
    // drawRect covers one pixel more than the rectangle's size: at width 100 the frame is 98 wide,
    // the shadow reaches column 98 and the shifted highlight column 99, the last one.
    const QRect frame = rect().adjusted(0, top, -2, -2);
    painter.setPen(kShadow);
    painter.drawRect(frame);
    painter.setPen(kHighlight);
    painter.drawRect(frame.translated(1, 1));

    const int captionWidth = metrics.horizontalAdvance(title()) + 2 * kCaptionPadding;
    const QRect caption(kCaptionLeft, 0, captionWidth, metrics.height());
    // Clears the frame lines behind the caption, so it must come after both rectangles and before
    // the text.
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(caption, Qt::AlignCenter, title());
}

} // namespace tamvid
