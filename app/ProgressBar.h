#pragma once

#include "engine/ProgressReporter.h"

#include <QElapsedTimer>
#include <QWidget>

namespace tamvid {

// The window's progress bar (ProgressBar1): horizontal, one continuous bar, minimum 0.
// Unlike QProgressBar it never repaints by itself when its value changes and shows a
// maximum of 0 as an empty bar rather than a busy indicator.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent);

    int maximum() const { return m_maximum; }
    int position() const { return m_position; }
    // Both return true when the filled part of the bar changes its width, so a repaint
    // would show something new; they schedule an update() only then.
    bool setMaximum(int maximum);
    bool setPosition(int position);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int filledWidth() const;
    // Sets the maximum or the position; repaints, and says so, only when the filled
    // width changes.
    bool setAndRepaint(int &field, int value);

    int m_maximum = 100;
    int m_position = 0;
};

// ProgressBar1 as the hiding engine's progress sink. The engine reports once per
// character or row, millions of times; the bar is repainted at once (the action keeps
// the event loop busy) only when its filled width changes and at most ~30 times a
// second.
class ProgressBarReporter final : public ProgressReporter {
public:
    explicit ProgressBarReporter(ProgressBar &bar) : m_bar(bar) {}
    void setMaximum(int maximum) override;
    void setPosition(int position) override;

    // Repaints with at least this many milliseconds between two repaints.
    static constexpr qint64 kRepaintIntervalMs = 33;

private:
    void repaintIfDue();

    ProgressBar &m_bar;
    QElapsedTimer m_sinceRepaint;
};

} // namespace tamvid
