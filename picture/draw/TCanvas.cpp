#include "picture/draw/TCanvas.h"

namespace tamvid {

TCanvas::TCanvas(TBitmap &bitmap) : m_bitmap(bitmap)
{
    if (bitmap.empty())
        return;
    if (bitmap.isBgrx32()) {
        // A QImage over the bitmap's own pixels, taken private first.
        m_image = QImage(bitmap.mutableScanLine(0), bitmap.width(), bitmap.height(), qsizetype(bitmap.stride()),
                         QImage::Format_RGB32);
        m_direct = true;
    } else {
        m_image = QImage(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
        if (m_image.isNull())
            return;
        // One decoder for all rows: building its tables per row would cost more than
        // the rows of a tall, narrow bitmap.
        const RowDecoder decoder(bitmap.pixelLayout());
        for (int y = 0; y < bitmap.height(); ++y)
            decoder.decode(bitmap.scanLine(y), bitmap.width(),
                           reinterpret_cast<std::uint32_t *>(m_image.scanLine(y)));
    }
    if (!m_image.isNull())
        m_painter.begin(&m_image);
}

TCanvas::~TCanvas()
{
    end();
}

void TCanvas::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_painter.isActive())
        m_painter.end();
    if (m_image.isNull())
        return;
    if (m_direct) {
        m_bitmap.clearPaddingBytes();
        return;
    }
    for (int y = 0; y < m_image.height(); ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(m_image.constScanLine(y));
        for (int x = 0; x < m_image.width(); ++x)
            m_bitmap.setPixel(x, y, colorFromBgrx(row[x] & 0x00FFFFFF));
    }
}

} // namespace tamvid
