/*
 * Implements a JPEG graphic as a handle to shared file bytes and a decoded bitmap: saving writes
 * the bytes, drawing goes through the bitmap, and loading raises the JPEG error.
 */
#include "TJPEGImage.h"

#include "Errors.h"
#include "FileIO.h"

namespace tamvid {

// Placeholder until the libjpeg-turbo decoder lands.
struct TJPEGImage::Shared {
    FileBytes bytes;
    TBitmap decoded;
};

TJPEGImage::TJPEGImage() : m_shared(std::make_shared<Shared>()) {}
TJPEGImage::TJPEGImage(const TJPEGImage &other) = default;
TJPEGImage::~TJPEGImage() = default;
std::unique_ptr<TGraphic> TJPEGImage::clone() const { return std::make_unique<TJPEGImage>(*this); }
void TJPEGImage::loadFromBytes(FileBytes) { raise(formatError(errtext::kJpegError, 0)); }
void TJPEGImage::saveTo(ByteSink &sink, const std::string &) const
{
    sink.write(m_shared->bytes.view().data(), m_shared->bytes.size());
}
void TJPEGImage::drawOnto(TBitmap &target, int x, int y) const { bitmap().drawOnto(target, x, y); }
// The reference points into the shared state, so it stays valid only while some image still holds
// that state.
const TBitmap &TJPEGImage::bitmap() const { return m_shared->decoded; }

} // namespace tamvid
