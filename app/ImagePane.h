#pragma once

#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"

#include <QImage>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

namespace tamvid {

// The view of a bitmap stretched to size: each view pixel shows the bitmap pixel at
// (x * W / width, y * H / height), so whole rows and columns are dropped or repeated and
// nothing is blended. Only the sampled pixels are read: the view costs the size of the
// view, however large the bitmap. A null image for an empty bitmap or size.
QImage stretchedView(const TBitmap &bitmap, QSize size);

// Icons and metafiles are rendered at their own size before they are stretched; larger
// ones than this many pixels are not shown (their pane stays blank).
inline constexpr qint64 kMaxRenderedPixels = qint64(8) << 20;

// An image pane (TImage): owns one picture for the window's whole life and shows it
// stretched to the pane's full size, aspect ratio not kept. An empty picture shows the
// parent's background. No focus, no handlers.
class ImagePane : public QWidget {
    Q_OBJECT
public:
    explicit ImagePane(QWidget *parent);

    TPicture &picture() { return m_picture; }
    const TPicture &picture() const { return m_picture; }

    // Where an error raised while drawing goes: decoding a JPEG held as such happens at
    // its first drawing, and its error must reach the error box once, after painting.
    void setErrorSink(std::function<void(std::exception_ptr)> sink) { m_errorSink = std::move(sink); }

    // The pane's view as it would be painted now (null when the pane shows nothing).
    QImage view();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pictureChanged();
    const TBitmap *bitmapToShow();

    TPicture m_picture;
    std::function<void(std::exception_ptr)> m_errorSink;
    // An icon or metafile rendered for the view; dropped whenever the picture changes.
    std::optional<TBitmap> m_rendered;
    bool m_renderTried = false;
};

} // namespace tamvid
