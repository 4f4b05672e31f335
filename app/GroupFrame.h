#pragma once

#include <QGroupBox>

namespace tamvid {

// A group box drawn as the window's design shows it: an etched frame whose top edge
// runs through the middle of the caption, the caption near the left on the box's own
// background. Qt's styles put the caption above the frame, where the image pane
// (20 pixels down) would cover the frame's top edge.
class GroupFrame : public QGroupBox {
    Q_OBJECT
public:
    GroupFrame(const QString &caption, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tamvid
