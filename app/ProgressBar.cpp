/*
 * Draws a bar filled in proportion to position over maximum and limits how often it repaints
 * during long work. Both setters go through setAndRepaint, which compares the filled width before
 * and after the change; the reporter paints at once only on a true result.
 */
#include "app/ProgressBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace tamvid {

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

int ProgressBar::filledWidth() const
{
    if (m_maximum <= 0)
        return 0;
    // 64 bits keep position times width from overflowing; at width 208, position 50 of 100 fills
    // 104 pixels.
    const qint64 clamped = std::clamp<qint64>(m_position, 0, m_maximum);
    return int(clamped * width() / m_maximum);
}

bool ProgressBar::setMaximum(int maximum)
{
    return setAndRepaint(m_maximum, std::max(maximum, 0));
}

bool ProgressBar::setPosition(int position)
{
    return setAndRepaint(m_position, position);
}

bool ProgressBar::setAndRepaint(int &field, int value)
{
    if (value == field)
        return false;
    // Measured before the write, because field refers to a member that filledWidth() reads.
    const int before = filledWidth();
    field = value;
    if (filledWidth() == before)
        return false;
    update();
    return true;
}

QSize ProgressBar::sizeHint() const
{
    return {208, 20};
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QStyleOptionProgressBar option;
    option.initFrom(this);
    option.minimum = 0;
    // Equal minimum and maximum would draw an animated busy bar.
    option.maximum = std::max(m_maximum, 1);
    option.progress = m_maximum > 0 ? std::clamp(m_position, 0, m_maximum) : 0;
    option.textVisible = false;
    option.state |= QStyle::State_Horizontal;
    QPainter painter(this);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
}

void ProgressBarReporter::setMaximum(int maximum)
{
    if (m_bar.setMaximum(maximum))
        repaintIfDue();
}

void ProgressBarReporter::setPosition(int position)
{
    if (m_bar.setPosition(position))
        repaintIfDue();
}

void ProgressBarReporter::repaintIfDue()
{
    // The timer is invalid until the first repaint, so that one goes through; a skipped one leaves
    // the update() already scheduled to show the change.
    if (m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() < kRepaintIntervalMs)
        return;
    m_bar.repaint();
    m_sinceRepaint.start();
}

} // namespace tamvid
