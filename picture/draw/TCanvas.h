#pragma once

#include "picture/model/TBitmap.h"

#include <QImage>
#include <QPainter>

namespace tamvid {

// The drawing surface of a bitmap: a QPainter on the bitmap's own 32-bit pixels (no
// copy). Its fill colour is white and its text colour black, the system's window-text
// colour; nothing changes them. For a bitmap of another format it paints into a 32-bit
// scratch image and stores the result back pixel by pixel when it ends.
class TCanvas {
public:
    explicit TCanvas(TBitmap &bitmap);
    ~TCanvas();
    TCanvas(const TCanvas &) = delete;
    TCanvas &operator=(const TCanvas &) = delete;

    static constexpr ColorValue kFillColor = kWhite;
    static constexpr ColorValue kTextColor = 0x00000000;

    bool isActive() const { return m_painter.isActive(); }
    QPainter &painter() { return m_painter; }
    QImage &image() { return m_image; }
    // Ends painting and makes the pixels read and save as the model says.
    void end();

private:
    TBitmap &m_bitmap;
    QImage m_image;
    QPainter m_painter;
    bool m_direct = false;
    bool m_ended = false;
};

} // namespace tamvid
