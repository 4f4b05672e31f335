#include "picture/jpeg/TJPEGImage.h"

#include "picture/model/Display.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/jpeg/JpegCodec.h"

namespace tamvid {

struct TJPEGImage::Shared {
    FileBytes bytes;
};

TJPEGImage::TJPEGImage() : m_shared(std::make_shared<const Shared>()) {}
TJPEGImage::TJPEGImage(const TJPEGImage &other) = default;
TJPEGImage::~TJPEGImage() = default;

std::unique_ptr<TGraphic> TJPEGImage::clone() const
{
    return std::make_unique<TJPEGImage>(*this);
}

void TJPEGImage::loadFromBytes(FileBytes bytes)
{
    JpegHeader header;
    // An empty file has no header to read; its first decoding reports the error.
    if (bytes.size() > 0)
        header = readJpegHeader(bytes.view());
    auto shared = std::make_shared<Shared>();
    shared->bytes = std::move(bytes);
    m_shared = std::move(shared);
    m_width = header.width;
    m_height = header.height;
    m_grayscale = header.grayscale;
    m_progressive = header.progressive;
    m_decoded = false;
    m_bitmap = TBitmap();
}

void TJPEGImage::saveTo(ByteSink &sink, const std::string &) const
{
    sink.write(m_shared->bytes.view().data(), m_shared->bytes.size());
}

ByteView TJPEGImage::data() const
{
    return m_shared->bytes.view();
}

void TJPEGImage::drawOnto(TBitmap &target, int x, int y) const
{
    bitmap().drawOnto(target, x, y);
}

const TBitmap &TJPEGImage::bitmap() const
{
    if (m_decoded)
        return m_bitmap;
    // Marked first: whatever happens below, decoding is never tried again, and an
    // error (the decoder's, or a bitmap too large to store) reaches the caller once.
    m_decoded = true;
    JpegDecodeResult result = decodeJpeg(m_shared->bytes.view(), display().bitsPerPixel <= 8);
    m_bitmap = std::move(result.bitmap);
    if (result.errorCode)
        raise(formatError(errtext::kJpegError, *result.errorCode), result.errorText);
    return m_bitmap;
}

} // namespace tamvid
