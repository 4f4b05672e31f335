#include "picture/formats/TiffRows.h"

#include "base/Errors.h"
#include "base/Limits.h"
#include "base/MappedFile.h"
#include "picture/formats/TiffClient.h"
#include "picture/formats/TiffStripBytes.h"
#include "picture/model/TBitmap.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace tamvid {
namespace {

// Above this many bytes a band's first strip or tile has its byte count judged by
// libtiff when it allocates the buffer for a read.
constexpr std::uint64_t kLibraryJudgedBandBytes = 100'000'000;

class TiffRows final : public PictureRows {
public:
    explicit TiffRows(int fd)
        : m_file(fd), m_options(&m_lastError), m_memory{m_file.bytes().data(), m_file.bytes().size(), 0}
    {
    }

    // Opens the page as decodeTiff does; false where the whole decode is to answer.
    bool open()
    {
        if (!m_file.bytes().data())
            return false;
        m_tiff = openTiffInMemory(m_memory, m_options);
        if (!m_tiff)
            return false;
        m_page = std::make_unique<TiffRgbaPage>(m_tiff, m_lastError);
        if (!m_page->taken())
            return false;
        const TIFFRGBAImage &image = m_page->image();
        // What makeDecodedBitmap refuses, the whole decode refuses.
        const std::int64_t width = image.width, height = image.height;
        const std::uint64_t stripBytes = tiffStripBytes(m_tiff, m_file.bytes().size());
        if (width <= 0 || height <= 0 || !limits::bitmapSizeAllowed(width, height)
            || !limits::pictureWorthFile(width, height, stripBytes))
            return false;
        // A page stored bottom row first gives its bottom band first. Its bands are then
        // read in the other order than the whole decode reads them, so that only codecs
        // that decode each strip or tile on its own are taken, and a band that fails
        // leaves the answer to the whole decode (which stops at the topmost failure).
        switch (image.orientation) {
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_BOTLEFT:
        case ORIENTATION_RIGHTBOT:
        case ORIENTATION_LEFTBOT: {
            std::uint16_t compression = COMPRESSION_NONE;
            TIFFGetFieldDefaulted(m_tiff, TIFFTAG_COMPRESSION, &compression);
            switch (compression) {
            case COMPRESSION_NONE:
            case COMPRESSION_LZW:
            case COMPRESSION_ADOBE_DEFLATE:
            case COMPRESSION_DEFLATE:
            case COMPRESSION_PACKBITS: m_upsideDown = true; break;
            default: return false;
            }
            break;
        }
        default: break;
        }
        std::uint64_t bandBytes = 0;
        std::uint32_t bandRows = 0;
        if (TIFFIsTiled(m_tiff)) {
            if (!TIFFGetField(m_tiff, TIFFTAG_TILELENGTH, &bandRows))
                return false;
            bandBytes = TIFFTileSize64(m_tiff);
        } else {
            TIFFGetFieldDefaulted(m_tiff, TIFFTAG_ROWSPERSTRIP, &bandRows);
            bandBytes = TIFFStripSize64(m_tiff);
        }
        if (bandRows == 0)
            return false;
        bandRows = std::min<std::uint32_t>(bandRows, std::uint32_t(height));
        const std::uint32_t planes = planarConfig() == PLANARCONFIG_SEPARATE ? 4 : 1;
        if (bandBytes * planes > kLibraryJudgedBandBytes && bandRows < std::uint32_t(height))
            return false;
        m_width = int(width);
        m_height = int(height);
        m_bandRows = int(bandRows);
        return true;
    }

    ~TiffRows() override
    {
        m_page.reset();
        if (m_tiff)
            TIFFClose(m_tiff);
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }

    void readRows(int count, std::uint8_t *out) override
    {
        if (count < 1 || count > m_height - m_next)
            throw std::out_of_range("rows beyond the picture");
        if (m_failure)
            std::rethrow_exception(m_failure);
        const std::size_t rowBytes = std::size_t(m_width) * 4;
        while (count > 0) {
            if (m_next >= m_bandTop + m_band.height())
                readBand(m_next);
            const int n = std::min(count, m_bandTop + m_band.height() - m_next);
            std::memcpy(out, m_band.scanLine(m_next - m_bandTop), rowBytes * std::size_t(n));
            out += rowBytes * std::size_t(n);
            m_next += n;
            count -= n;
        }
    }

private:
    std::uint16_t planarConfig() const
    {
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(m_tiff, TIFFTAG_PLANARCONFIG, &planar);
        return planar;
    }

    // The band that holds row `row` of the picture: the rows the whole decode's one call
    // reads for it (for a page stored bottom row first, the band of the stored rows it
    // comes from, turned over by libtiff as the whole picture is).
    void readBand(int row)
    {
        const int stored = m_upsideDown ? m_height - 1 - row : row;
        const int storedTop = stored / m_bandRows * m_bandRows;
        const int rows = std::min(m_bandRows, m_height - storedTop);
        const int top = m_upsideDown ? m_height - storedTop - rows : storedTop;
        try {
            if (m_band.height() != rows)
                m_band = TBitmap(); // the full-height band goes before the last one comes
            if (m_band.empty())
                m_band = TBitmap::create(PixelFormat::Bit32, m_width, rows);
        } catch (const std::exception &) {
            // The whole decode, which needs far more, decides what this memory means.
            m_failure = std::make_exception_ptr(WholePictureNeeded());
            std::rethrow_exception(m_failure);
        }
        m_bandTop = top;
        // Every pixel starts at zero, as in the whole decode's bitmap.
        std::memset(m_band.mutableScanLine(0), 0, std::size_t(m_width) * 4 * std::size_t(rows));
        TIFFRGBAImage &image = m_page->image();
        image.row_offset = std::uint32_t(storedTop);
        image.col_offset = 0;
        auto *raster = reinterpret_cast<std::uint32_t *>(m_band.mutableScanLine(0));
        const bool read = TIFFRGBAImageGet(&image, raster, std::uint32_t(m_width), std::uint32_t(rows));
        m_file.release();
        if (!read && m_upsideDown) {
            m_failure = std::make_exception_ptr(WholePictureNeeded());
            std::rethrow_exception(m_failure);
        }
        if (!read) {
            try {
                raise(errtext::kBitmapNotValid, m_lastError);
            } catch (...) {
                m_failure = std::current_exception();
                throw;
            }
        }
        rgbaWordsToPixels(m_band, image);
    }

    // The file mapped read-only. The pages libtiff has read are let go after each band,
    // so the reader keeps no more of the file in memory than the band it decodes.
    MappedFile m_file;
    std::string m_lastError;
    TiffOptions m_options;
    TiffMemoryFile m_memory;
    TIFF *m_tiff = nullptr;
    std::unique_ptr<TiffRgbaPage> m_page;
    int m_width = 0, m_height = 0, m_bandRows = 0;
    TBitmap m_band;   // the rows from m_bandTop, as the whole picture holds them
    int m_bandTop = 0;
    int m_next = 0;   // the next row to give
    bool m_upsideDown = false; // stored bottom row first
    std::exception_ptr m_failure;
};

} // namespace

std::unique_ptr<PictureRows> openTiffRows(int fd)
{
    try {
        auto rows = std::make_unique<TiffRows>(fd);
        if (!rows->open())
            return nullptr;
        return rows;
    } catch (const std::exception &) {
        return nullptr; // the whole decode says what is wrong
    }
}

} // namespace tamvid
