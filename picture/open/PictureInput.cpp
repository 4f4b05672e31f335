#include "picture/open/PictureInput.h"

#include "base/Errors.h"
#include "picture/layout/StreamBounds.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {
namespace {

// Fills head from the descriptor: by a positioned read from the start of a regular file,
// by reading on from a pipe or device. Returns the bytes read.
std::size_t readHead(int fd, bool regular, std::uint8_t *head, std::size_t capacity)
{
    std::size_t got = 0;
    while (got < capacity) {
        const ssize_t n = retryInterrupted([&] {
            return regular ? ::pread(fd, head + got, capacity - got, off_t(got)) : ::read(fd, head + got, capacity - got);
        });
        if (n < 0)
            raise(errtext::kStreamRead);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return got;
}

// The row reader of a kind, for a regular file.
RowReader rowReaderFor(ExtensionKind kind, std::optional<RasterFormat> raster)
{
    switch (kind) {
    case ExtensionKind::Bitmap: return RowReader::Bitmap;
    case ExtensionKind::Jpeg: return RowReader::Jpeg;
    case ExtensionKind::Raster:
        if (raster == RasterFormat::Png)
            return RowReader::Png;
        if (raster == RasterFormat::Tiff)
            return RowReader::Tiff;
        return RowReader::None;
    default: return RowReader::None;
    }
}

} // namespace

std::unique_ptr<PictureInput> PictureInput::identify(OpenRoute route, const std::string &fileName)
{
    std::unique_ptr<PictureInput> input(new PictureInput);
    input->m_name = fileName;
    input->m_route = route;
    const std::string extension = pictureExtension(fileName);
    if (route == OpenRoute::ByExtension) {
        input->m_kind = kindForExtension(extension);
        if (input->m_kind == ExtensionKind::Unknown)
            raiseUnknownExtension(extension);
        input->m_raster = rasterFormatForExtension(extension);
    }
    struct stat st;
    input->m_fd = openForReading(fileName, st);
    input->m_regular = S_ISREG(st.st_mode);
    switch (route) {
    case OpenRoute::ByContent: {
        const std::size_t got = readHead(input->m_fd, input->m_regular, input->m_head, sizeof input->m_head);
        if (!input->m_regular)
            input->m_headBytes = got;
        input->m_content = pictureContentOf(ByteView(input->m_head, got));
        input->m_kind = input->m_content.kind;
        input->m_raster = input->m_content.raster;
        if (input->m_kind == ExtensionKind::Unknown) {
            // No known signature: the file is loaded by its extension.
            input->m_kind = kindForExtension(extension);
            input->m_raster = rasterFormatForExtension(extension);
            // A stream that may never end is refused before its rest is read.
            if (!input->m_regular && input->m_kind == ExtensionKind::Unknown)
                raiseUnknownExtension(extension);
            // Loading by extension reads it whole, whatever its kind.
            break;
        }
        input->m_rowReader = rowReaderFor(input->m_kind, input->m_raster);
        break;
    }
    case OpenRoute::ByExtension:
        // A JPEG file opened by its extension is a JPEG image, not a bitmap to read by rows.
        if (input->m_kind != ExtensionKind::Jpeg)
            input->m_rowReader = rowReaderFor(input->m_kind, input->m_raster);
        break;
    case OpenRoute::Jpeg:
        input->m_kind = ExtensionKind::Jpeg;
        input->m_rowReader = RowReader::Jpeg;
        break;
    case OpenRoute::Metafile: input->m_kind = ExtensionKind::Metafile; break;
    }
    if (!input->m_regular) {
        // A pipe or device of a kind read by rows (PNG, JPEG, TIFF) is read once, whole,
        // into an unnamed memory file that its row reader then reads as a regular file:
        // what is held is the file's bytes, not its pixels. A bitmap file's bytes are
        // its pixels: it is read whole as before.
        if (input->m_rowReader == RowReader::Bitmap || input->m_rowReader == RowReader::None)
            input->m_rowReader = RowReader::None;
        else
            input->holdInMemoryFile();
    }
    return input;
}

void PictureInput::holdInMemoryFile()
{
    const int memory = ::memfd_create("tamvid-input", MFD_CLOEXEC);
    if (memory < 0) {
        m_rowReader = RowReader::None; // read whole from the stream, as without rows
        return;
    }
    const FileBytes whole = bytes();
    const ByteView view = whole.view();
    for (std::size_t done = 0; done < view.size();) {
        const ssize_t n = retryInterrupted([&] { return ::write(memory, view.data() + done, view.size() - done); });
        if (n <= 0) {
            ::close(memory);
            raise(errtext::kOutOfResources);
        }
        done += std::size_t(n);
    }
    ::close(m_fd);
    m_fd = memory;
    m_regular = true;
}

PictureInput::~PictureInput()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileBytes PictureInput::bytes()
{
    if (m_regular) {
        if (::lseek(m_fd, 0, SEEK_SET) != 0)
            raise(errtext::kStreamRead);
        return readAll(m_fd);
    }
    const ByteView head(m_head, m_headBytes);
    m_headBytes = 0;
    return readRest(m_fd, head, streamBoundFor(m_kind, m_raster));
}

} // namespace tamvid
