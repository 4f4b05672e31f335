/*
 * Shows a picture stretched over the pane. A change of the picture drops the cached rendering and
 * asks for a repaint; paintEvent then calls view(), which gets a bitmap from bitmapToShow and
 * samples it with stretchedView. Bitmaps and JPEGs supply their own bitmap, while icons and
 * metafiles are drawn into one that the pane keeps. Errors raised on this path are passed to the
 * error sink after painting.
 */
#include "app/ImagePane.h"

#include "picture/jpeg/TJPEGImage.h"

#include <QPainter>
#include <QTimer>

#include <vector>

namespace tamvid {

QImage stretchedView(const TBitmap &bitmap, QSize size)
{
    const int width = bitmap.width();
    const int height = bitmap.height();
    if (bitmap.empty() || size.isEmpty())
        return QImage();
    QImage view(size, QImage::Format_RGB32);
    // The source columns are the same for every row, so they are worked out once: a bitmap 5 wide
    // in a view 3 wide gives 0, 1 and 3. The 64-bit product keeps large sizes from overflowing.
    std::vector<int> columns(std::size_t(size.width()));
    for (int x = 0; x < size.width(); ++x)
        columns[std::size_t(x)] = int(qint64(x) * width / size.width());
    for (int y = 0; y < size.height(); ++y) {
        const int sourceY = int(qint64(y) * height / size.height());
        auto *out = reinterpret_cast<std::uint32_t *>(view.scanLine(y));
        if (bitmap.isBgrx32()) {
            const auto *row = reinterpret_cast<const std::uint32_t *>(bitmap.scanLine(sourceY));
            // RGB32 expects the top byte to be 255, whatever the bitmap holds there.
            for (int x = 0; x < size.width(); ++x)
                out[x] = 0xFF000000u | row[columns[std::size_t(x)]];
        } else {
            for (int x = 0; x < size.width(); ++x)
                out[x] = 0xFF000000u | bgrxFromColor(bitmap.pixel(columns[std::size_t(x)], sourceY));
        }
    }
    return view;
}

ImagePane::ImagePane(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_picture.setOnChange([this] { pictureChanged(); });
}

void ImagePane::pictureChanged()
{
    m_rendered.reset();
    m_renderTried = false;
    update();
}

const TBitmap *ImagePane::bitmapToShow()
{
    const TGraphic *graphic = m_picture.graphic();
    if (!graphic || graphic->empty())
        return nullptr;
    switch (graphic->kind()) {
    case GraphicKind::Bitmap:
        return static_cast<const TBitmap *>(graphic);
    case GraphicKind::Jpeg:
        // Decodes at the first call and keeps the bitmap; raises a decoding error once.
        return &static_cast<const TJPEGImage *>(graphic)->bitmap();
    case GraphicKind::Metafile:
    case GraphicKind::Icon:
        if (!m_renderTried) {
            // Set before drawing, so that a rendering that throws or is too large is not tried
            // again at each repaint; pictureChanged clears it.
            m_renderTried = true;
            // The product is taken in 64 bits. 4096 x 2048 pixels is exactly the limit and is
            // still rendered.
            if (qint64(graphic->width()) * graphic->height() <= kMaxRenderedPixels) {
                TBitmap rendered;
                rendered.setHeight(graphic->height());
                rendered.setWidth(graphic->width());
                rendered.draw(0, 0, *graphic);
                m_rendered = std::move(rendered);
            }
        }
        return m_rendered ? &*m_rendered : nullptr;
    }
    return nullptr;
}

QImage ImagePane::view()
{
    const TBitmap *bitmap = bitmapToShow();
    return bitmap ? stretchedView(*bitmap, size()) : QImage();
}

void ImagePane::paintEvent(QPaintEvent *)
{
    QImage image;
    try {
        image = view();
    } catch (...) {
        // A box cannot open inside a paint event; show it once painting is over.
        if (m_errorSink) {
            std::exception_ptr error = std::current_exception();
            // With the pane as its context, the timer's call is dropped if the pane is destroyed
            // first.
            QTimer::singleShot(0, this, [this, error] {
                m_errorSink(error);
                update(); // what was decoded before the error
            });
        }
        return;
    }
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

} // namespace tamvid
