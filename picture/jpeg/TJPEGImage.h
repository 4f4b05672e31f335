#pragma once

#include "base/ByteReader.h"
#include "picture/model/TBitmap.h"
#include "picture/model/TGraphic.h"

#include <memory>

namespace tamvid {

class ByteSink;
class FileBytes;

// A JPEG file as loaded: its bytes, the values of its header, and, once decoded (at the
// first drawing or conversion), the bitmap made from it, kept from then on.
class TJPEGImage final : public TGraphic {
public:
    TJPEGImage();
    // A copy shares the file's bytes (never changed) and takes over the decoding state:
    // a decoded bitmap (shared until either side changes it), or none yet, in which
    // case the copy decodes on its own at its first use.
    TJPEGImage(const TJPEGImage &other);
    ~TJPEGImage() override;

    GraphicKind kind() const override { return GraphicKind::Jpeg; }
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    std::unique_ptr<TGraphic> clone() const override;
    // Keeps the bytes and reads the header; a file of 0 bytes is read without error
    // and fails when first decoded. Raises "JPEG error #%d".
    void loadFromBytes(FileBytes bytes);
    // The file's bytes exactly as loaded.
    void saveTo(ByteSink &sink, const std::string &fileName) const;
    void drawOnto(TBitmap &target, int x, int y) const override;

    bool grayscale() const { return m_grayscale; }
    bool progressive() const { return m_progressive; }
    // The file's bytes as loaded.
    ByteView data() const;

    // The decoded bitmap. Decodes at the first call; a decoder error is raised once,
    // and the bitmap keeps what was decoded so far for every later call.
    const TBitmap &bitmap() const;
    // True once decoding has been tried (successfully or not).
    bool decoded() const { return m_decoded; }

private:
    struct Shared;
    std::shared_ptr<const Shared> m_shared; // the file's bytes, shared by copies
    int m_width = 0;
    int m_height = 0;
    bool m_grayscale = false;
    bool m_progressive = false;
    mutable bool m_decoded = false;
    mutable TBitmap m_bitmap;
};

} // namespace tamvid
