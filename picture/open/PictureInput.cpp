#include "picture/open/PictureInput.h"

#include "base/Errors.h"
#include "base/SpillFile.h"
#include "picture/layout/StreamBounds.h"

#include <algorithm>
#include <cerrno>
#include <vector>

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

// Writes all of data into the file at its end; false, with errno set, when the system
// refuses.
bool writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = retryInterrupted([&] { return ::write(fd, data + done, size - done); });
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The bytes of a file being written, seen through a read-only shared mapping of it that
// grows as the file does: a bound asks for the headers it walks, and only their pages
// are ever touched.
class GrowingView {
public:
    explicit GrowingView(int fd) : m_fd(fd) {}
    ~GrowingView()
    {
        if (m_data)
            ::munmap(m_data, m_mapped);
    }
    GrowingView(const GrowingView &) = delete;
    GrowingView &operator=(const GrowingView &) = delete;

    // The file's first size bytes (all written); raises "Out of system resources" when
    // the system will not map them.
    ByteView first(std::size_t size)
    {
        if (size > m_mapped) {
            // Address space only, doubled each time: remapping a file copies nothing.
            std::size_t wanted = std::max<std::size_t>(m_mapped ? 2 * m_mapped : std::size_t(1) << 30, size);
            if (m_data)
                ::munmap(m_data, m_mapped);
            m_data = nullptr;
            m_mapped = 0;
            void *p = ::mmap(nullptr, wanted, PROT_READ, MAP_SHARED | MAP_NORESERVE, m_fd, 0);
            if (p == MAP_FAILED)
                raise(errtext::kOutOfResources);
            m_data = p;
            m_mapped = wanted;
        }
        return ByteView(static_cast<const std::uint8_t *>(m_data), size);
    }

private:
    int m_fd;
    void *m_data = nullptr;
    std::size_t m_mapped = 0;
};

// Copies head and then the rest of the stream from into the file into, no further than
// bound lets the picture need (asked again as bytes arrive, of all the bytes so far), a
// block at a time: the process holds one block of the stream, never its whole bytes.
// Raises "Stream read error" with the system's reason when the stream cannot be read,
// "Out of system resources" with the system's reason (a full disk) when the file cannot
// take the bytes.
void copyStream(int from, ByteView head, int into, const StreamBound &bound)
{
    if (!writeAll(into, head.data(), head.size()))
        raiseSystem(errtext::kOutOfResources, errno);
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::vector<std::uint8_t> block(kBlock);
    GrowingView written(into);
    std::uint64_t used = head.size();
    for (;;) {
        std::size_t wanted = kBlock;
        if (bound) {
            const std::uint64_t limit = bound(written.first(std::size_t(used)));
            if (used >= limit)
                break;
            wanted = std::size_t(std::min<std::uint64_t>(limit - used, kBlock));
        }
        const ssize_t n = retryInterrupted([&] { return ::read(from, block.data(), wanted); });
        if (n < 0)
            raiseSystem(errtext::kStreamRead, errno);
        if (n == 0)
            break;
        if (!writeAll(into, block.data(), std::size_t(n)))
            raiseSystem(errtext::kOutOfResources, errno);
        used += std::uint64_t(n);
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
    // A pipe or device of a kind read by rows (a bitmap file, PNG, JPEG, TIFF) is read
    // once, whole, into an unnamed temporary file that its row reader then reads as a
    // regular file: what is held is the file's bytes, on the disk of $TMPDIR or /tmp
    // (in memory where no temporary file can be made), and a few batches of rows.
    if (!input->m_regular && input->m_rowReader != RowReader::None)
        input->holdInTemporaryFile();
    return input;
}

void PictureInput::holdInTemporaryFile()
{
    int memory = openTemporaryFile();
    if (memory < 0)
        memory = ::memfd_create("tamvid-input", MFD_CLOEXEC);
    if (memory < 0) {
        m_rowReader = RowReader::None; // read whole from the stream, as without rows
        return;
    }
    try {
        copyStream(m_fd, ByteView(m_head, m_headBytes), memory, streamBoundFor(m_kind, m_raster));
    } catch (...) {
        ::close(memory);
        throw;
    }
    m_headBytes = 0;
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
