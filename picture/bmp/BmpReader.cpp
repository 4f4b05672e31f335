#include "picture/bmp/BmpCodec.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Limits.h"
#include "base/ShortData.h"
#include "picture/dib/DibHeader.h"
#include "picture/dib/RunLength.h"
#include "picture/layout/PictureBytes.h"
#include "picture/layout/StreamBounds.h"
#include "picture/model/RowDecoder.h"
#include "picture/model/TBitmap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace tamvid {

namespace {

constexpr std::size_t kFileHeaderSize = 14;

[[noreturn]] void notValid()
{
    raise(errtext::kBitmapNotValid);
}

[[noreturn]] void readError()
{
    raise(errtext::kStreamRead);
}

// The headers are parsed from the file's first bytes only. When those run out before
// the headers do while the file goes on, the parse says so (false), and the whole file
// is read instead; when the file itself ends there, that is the file's error.
bool ranOut(bool prefix)
{
    if (!prefix)
        readError();
    return false;
}

// What a bitmap file may hold: plane count 1, every header of 40 bytes or more that
// the platform read (bit-field masks wholly inside it from the V2 header on, and a
// 64-byte one is OS/2's, where compression 3 is Huffman coding), and no alpha bit
// fields (Windows CE's), which the platform refused.
constexpr dib::DibRules kRules{.planesMustBeOne = true, .os2Header = true};

struct InfoHeader : dib::DibHeader {
    std::optional<ColorMasks> masks;
};

// Reads the info header that starts at offset 14 into h, leaving the reader behind it
// (and behind masks that follow it); false when the first bytes (prefix) end inside
// them. Raises the file's error for a header it does not accept.
bool readInfoHeader(ByteReader &in, bool prefix, InfoHeader &h)
{
    const std::size_t start = in.position();
    const ByteView bytes = in.bytes().subspan(start);
    switch (dib::readHeader(bytes, dib::HeaderExtent::Whole, h)) {
    case dib::HeaderRead::Read: break;
    case dib::HeaderRead::Short: return ranOut(prefix);
    case dib::HeaderRead::Unknown: notValid();
    }
    if (!dib::acceptable(h, kRules))
        notValid();
    if (h.width < 0)
        notValid();
    // Run-length data is defined only for bottom-up rows; the platform refused it.
    if (h.topDown && h.runLength())
        notValid();
    in.seek(start + h.size);
    if (h.bitFields()) {
        // Inside the header from the V2 header on; else right behind it.
        h.masks = dib::readMasks(bytes, dib::maskOffset(h, kRules));
        if (!h.masks)
            return ranOut(prefix);
        in.skip(dib::masksAfterHeader(h, kRules));
    }
    return true;
}

PixelFormat formatFor(const InfoHeader &h, int &customBits)
{
    customBits = 32;
    if (h.runLength())
        return PixelFormat::Device;
    switch (h.bitCount) {
    case 1: return PixelFormat::Bit1;
    case 4: return PixelFormat::Bit4;
    case 8: return PixelFormat::Bit8;
    case 24: return PixelFormat::Bit24;
    case 16:
        if (!h.masks || *h.masks == kMasks555)
            return PixelFormat::Bit15;
        if (*h.masks == kMasks565)
            return PixelFormat::Bit16;
        customBits = 16;
        return PixelFormat::Custom;
    default:
        return h.masks ? PixelFormat::Custom : PixelFormat::Bit32;
    }
}

std::size_t fileRowStride(std::int64_t width, int bits)
{
    return dib::rowStride(width, bits);
}

// Everything in front of the pixel data, and what it makes of the bitmap.
struct Layout {
    InfoHeader h;
    std::vector<ColorValue> palette;
    std::uint64_t pixelStart = 0;
    PixelFormat format = PixelFormat::Device;
    int customBits = 32;
    bool rle = false;
};

// Parses the headers, colour masks and colour table. head holds the file's first bytes
// (all of them, or a prefix when it is shorter than fileSize). Nothing when the headers
// run past a prefix: the whole file is needed. Raises the file's errors otherwise.
std::optional<Layout> parseLayout(ByteView head, std::uint64_t fileSize)
{
    const bool prefix = head.size() < fileSize;
    Layout layout;
    ByteReader in(head);
    ByteView fileHeader;
    const auto needWholeFile = [prefix]() -> std::optional<Layout> {
        ranOut(prefix);
        return std::nullopt;
    };
    if (!in.take(kFileHeaderSize, fileHeader))
        return needWholeFile();
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        notValid();
    // The file size field (offset 2) is not used: writers get it wrong too often
    // (some OS/2 documents even define it as the size of the headers).
    const std::uint32_t pixelOffset = loadLE32(fileHeader.data() + 10);

    InfoHeader &h = layout.h;
    if (!readInfoHeader(in, prefix, h))
        return needWholeFile();

    // Colour table. Its declared length (every index for 1, 4 and 8 bits when the
    // header gives none) is believed only as far as the pixel data offset allows: OS/2
    // files carry shorter tables than their header implies, and a wild count should not
    // push the pixels off the end of the file. The offset itself is believed when it
    // points between the table's start and the file's end; otherwise the pixels follow
    // the declared table.
    const std::size_t tableStart = in.position();
    const std::uint64_t entrySize = h.core() ? 3 : 4;
    const std::uint64_t indexCount = h.bitCount <= 8 ? (std::uint64_t(1) << h.bitCount) : 0;
    std::uint64_t declared = dib::declaredColors(h);
    const bool offsetBelievable = pixelOffset >= tableStart && pixelOffset <= fileSize;
    if (offsetBelievable)
        declared = std::min<std::uint64_t>(declared, (pixelOffset - tableStart) / entrySize);
    const std::uint64_t kept = std::min<std::uint64_t>(declared, indexCount ? indexCount : 256);
    layout.palette.reserve(std::size_t(kept));
    for (std::uint64_t i = 0; i < kept; ++i) {
        ByteView e;
        if (!in.take(std::size_t(entrySize), e))
            return needWholeFile();
        layout.palette.push_back(makeColor(e[2], e[1], e[0]));
    }
    layout.pixelStart = offsetBelievable ? pixelOffset : tableStart + declared * entrySize;

    layout.format = formatFor(h, layout.customBits);
    layout.rle = layout.format == PixelFormat::Device;
    // A few bytes may not claim gigabytes, however short the pixel data may be: only
    // the pixel data the file holds counts (for run-length data, its codes up to the
    // picture's end), not a tail of padding after it.
    std::uint64_t pixelBytes = fileSize > layout.pixelStart ? fileSize - layout.pixelStart : 0;
    if (layout.rle && pixelBytes > 0) {
        if (prefix)
            return needWholeFile(); // the codes are counted over the whole file
        pixelBytes = picturebytes::bitmapRunLength(head.subspan(std::size_t(layout.pixelStart)), h.height,
                                                   h.compression == dib::kBiRle4);
    } else if (h.width > 0 && h.width <= limits::kMaxBitmapSide && h.height > 0 && h.bitCount > 0) {
        // Uncompressed rows fill their pixels one for one; those they lack stay zero, up
        // to the free allowance.
        const std::uint64_t stride = fileRowStride(h.width, h.bitCount);
        pixelBytes = std::min<std::uint64_t>(pixelBytes, std::uint64_t(h.height) * stride);
        const std::uint64_t filled = pixelBytes / stride * std::uint64_t(h.width)
            + std::min<std::uint64_t>(std::uint64_t(h.width), pixelBytes % stride * 8 / h.bitCount);
        if (!limits::uncompressedPictureFilled(h.width, h.height, filled))
            notValid();
    }
    if (!limits::pictureWorthFile(h.width, h.height, pixelBytes))
        notValid();
    return layout;
}

int clampedSide(std::int64_t side)
{
    return int(std::min<std::int64_t>(side, INT32_MAX));
}

// The bitmap the file's pixels go into, all zero. create() checks the size against the
// storage ceiling before it allocates, and the side limit there keeps every size below
// in int range.
TBitmap makeBitmap(const Layout &layout, int width, int height)
{
    return TBitmap::create(layout.format, width, height, layout.palette, layout.h.masks, layout.customBits,
                           errtext::kBitmapNotValid);
}

// How the file's rows lay out their pixels: as the bitmap that holds them stores them.
PixelLayout pixelLayoutOf(const Layout &layout)
{
    // Run-length data decodes into the 32-bit device format; every other file's rows
    // are stored with the file's own bits per pixel.
    return PixelLayout{layout.format, layout.rle ? 32 : layout.h.bitCount, layout.palette, layout.h.masks};
}

BitmapFileValues fileValuesOf(const Layout &layout)
{
    const InfoHeader &h = layout.h;
    BitmapFileValues values;
    values.os2Core = h.core();
    values.topDown = h.topDown;
    values.xPelsPerMeter = h.xPelsPerMeter;
    values.yPelsPerMeter = h.yPelsPerMeter;
    if (!layout.rle)
        values.unchanged = BitmapFileValues::Unchanged{h.imageSize, h.colorsUsed, h.colorsImportant};
    return values;
}


// Rows per read straight into the storage: up to 1024 rows (within IOV_MAX) and about
// 8 MiB, so that progress moves often.
constexpr int kMaxRowsPerRead = std::min(IOV_MAX, 1024);

int rowsPerRead(std::size_t stride)
{
    const std::size_t byBytes = std::max<std::size_t>(1, (std::size_t(8) << 20) / std::max<std::size_t>(stride, 1));
    return int(std::min<std::size_t>(byBytes, kMaxRowsPerRead));
}

// Rows per read when they are decoded as they come: about 1 MiB, small enough to stay in
// the cache between the read and the decoding.
int rowsPerDecodedRead(std::size_t stride)
{
    return int(std::min<std::size_t>(std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(stride, 1)),
                                     INT_MAX));
}

// Which rows of the file a bitmap of the picture's top rows holds: the file's first
// rows when it stores the top row first, its last ones otherwise. Row fileRow of the
// file is row y(fileRow) of the picture.
struct FileRows {
    int begin = 0;
    int end = 0;
    int fullHeight = 0;
    bool topDown = false;
    FileRows(const Layout &layout, int fullHeight, int rows)
        : begin(layout.h.topDown ? 0 : fullHeight - rows), end(layout.h.topDown ? rows : fullHeight),
          fullHeight(fullHeight), topDown(layout.h.topDown)
    {
    }
    int y(int fileRow) const { return topDown ? fileRow : fullHeight - 1 - fileRow; }
    // The same mapping the other way: it is its own inverse.
    int fileRow(int y) const { return this->y(y); }
};

// Reads at offset until the buffers are full or the file ends; returns the bytes read.
std::size_t preadAll(int fd, iovec *iov, int count, std::uint64_t offset)
{
    std::size_t total = 0;
    while (count > 0) {
        const ssize_t n = retryInterrupted([&] { return ::preadv(fd, iov, count, off_t(offset)); });
        if (n < 0)
            readError();
        if (n == 0)
            break; // the file ends here (or shrank while we read it): keep what is there
        total += std::size_t(n);
        offset += std::uint64_t(n);
        skipTransferred(iov, count, std::size_t(n));
    }
    return total;
}

// Whether converting to 32 bits changes the file's pixels: all but plain 32-bit ones.
bool widensTo32(const Layout &layout)
{
    return !(layout.format == PixelFormat::Bit32 && !layout.h.masks);
}

// The bitmap loading makes for rows of the file, before they are read: of the file's
// own format, or, widened, what readBmp followed by convertTo32 gives without the
// unconverted pixels (32 bits, keeping the palette).
TBitmap makeLoadedBitmap(const Layout &layout, int width, int rows, bool widened)
{
    if (!widened)
        return makeBitmap(layout, width, rows);
    return TBitmap::create(PixelFormat::Bit32, width, rows, layout.palette, std::nullopt, 32,
                           errtext::kOutOfResources);
}

// Its file values, set once its rows are in (a write before would drop them): a widened
// bitmap keeps only the OS/2 mark.
BitmapFileValues loadedFileValues(const Layout &layout, bool widened)
{
    if (!widened)
        return fileValuesOf(layout);
    BitmapFileValues values;
    values.os2Core = layout.h.core();
    return values;
}

} // namespace

// The file: a plain file's descriptor, or the whole file's bytes when they are held
// (not a plain file, headers beyond the first bytes, run-length data, a caller's bytes).
struct BmpFile::State {
    int fd = -1;
    std::uint64_t size = 0;
    FileBytes whole;          // the bytes read, when held
    ByteView bytes;           // the bytes, when held (whole's or a caller's)
    std::optional<Layout> layout; // nothing for a file of 0 bytes
    int width = 0;
    int height = 0;
    std::size_t fileStride = 0;
    LargeBuffer scratch; // fresh pages cost a fault each: few large ones, reused

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool held() const { return fd < 0; }

    void openFile(const std::string &fileName);
    // Reads the file open on fd (the state's own descriptor from now on).
    void adoptDescriptor(int descriptor, const struct stat &st);
    // Reads the rest of a plain file: the whole file is held from then on.
    void holdWholeFile();
    void setLayout(std::optional<Layout> parsed);
    // Reads at offset into the buffers until they are full or the file ends; returns
    // the bytes read.
    std::size_t readAt(iovec *iov, int count, std::uint64_t offset);
    void moveRows(int first, int count, std::uint8_t *const *targets, const RowDecoder *decoder);
    TBitmap read(int rows, BmpLoad mode, const RowProgress &progress);
    TBitmap readRunLength(int rows, BmpLoad mode);
    TBitmap shape() const;
};

void BmpFile::State::openFile(const std::string &fileName)
{
    struct stat st;
    const int opened = openForReading(fileName, st);
    adoptDescriptor(opened, st);
}

void BmpFile::State::adoptDescriptor(int descriptor, const struct stat &st)
{
    fd = descriptor;
    // Pipes, devices and whatever else is not a plain file are read whole.
    if (!S_ISREG(st.st_mode)) {
        holdWholeFile();
        setLayout(bytes.empty() ? std::nullopt : parseLayout(bytes, size));
        return;
    }
    // The headers and colour table come from the first bytes; real files hold them in
    // a few hundred.
    size = std::uint64_t(st.st_size);
    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(size, 65536)));
    iovec iov{head.data(), head.size()};
    const std::size_t got = preadAll(fd, &iov, 1, 0);
    if (got < head.size()) {
        head.resize(got); // the file shrank while we read it: keep what is there
        size = got;
    }
    if (size == 0)
        return;
    std::optional<Layout> parsed = parseLayout(head, size);
    if (!parsed) {
        // The headers go on beyond the first bytes: the whole file.
        holdWholeFile();
        if (bytes.empty())
            return;
        parsed = parseLayout(bytes, size);
    }
    setLayout(std::move(parsed));
}

void BmpFile::State::holdWholeFile()
{
    // The descriptor is still at the file's start: only positioned reads came before. A
    // pipe or device is read no further than its headers let the picture need.
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    whole = regular ? readAll(fd) : readRest(fd, ByteView(), streamBoundFor(ExtensionKind::Bitmap));
    bytes = whole.view();
    size = bytes.size();
    ::close(fd);
    fd = -1;
}

void BmpFile::State::setLayout(std::optional<Layout> parsed)
{
    layout = std::move(parsed);
    if (!layout)
        return;
    width = clampedSide(layout->h.width);
    height = clampedSide(layout->h.height);
    // The storage ceiling that creating the bitmap checks, before anything is read.
    if (!limits::bitmapSizeAllowed(width, height))
        notValid();
    fileStride = fileRowStride(layout->h.width, layout->h.bitCount);
}

std::size_t BmpFile::State::readAt(iovec *iov, int count, std::uint64_t offset)
{
    if (!held())
        return preadAll(fd, iov, count, offset);
    std::size_t total = 0;
    for (int k = 0; k < count && offset < bytes.size(); ++k) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(iov[k].iov_len, bytes.size() - offset));
        std::memcpy(iov[k].iov_base, bytes.data() + offset, n);
        total += n;
        offset += n;
    }
    return total;
}

constexpr const char *kShortPixelData = "Pixel data ends before the picture does; the missing pixels are zero";

// File rows first .. first + count - 1 into targets[0 .. count): the file's bytes, which
// are the storage's rows, or, with a decoder, decoded to 32-bit rows. Rows and row ends
// the file lacks read as zero bytes, as loading leaves them. This is the one place rows
// leave the file.
void BmpFile::State::moveRows(int first, int count, std::uint8_t *const *targets, const RowDecoder *decoder)
{
    const std::uint64_t available = size > layout->pixelStart ? size - layout->pixelStart : 0;
    if (!decoder) {
        // Straight into the targets, up to kMaxRowsPerRead rows a read.
        iovec iov[kMaxRowsPerRead];
        for (int done = 0; done < count;) {
            const int n = std::min(kMaxRowsPerRead, count - done);
            const std::uint64_t at = std::uint64_t(first + done) * fileStride;
            std::size_t wanted = 0;
            for (int k = 0; k < n; ++k) {
                iov[k] = iovec{targets[done + k], fileStride};
                wanted += fileStride;
            }
            std::size_t got = 0;
            if (at < available) {
                // Only the bytes the file holds: the last rows may be cut short.
                std::uint64_t left = available - at;
                int used = 0;
                for (; used < n && left > 0; ++used) {
                    iov[used].iov_len = std::size_t(std::min<std::uint64_t>(fileStride, left));
                    left -= iov[used].iov_len;
                }
                got = readAt(iov, used, layout->pixelStart + at);
            }
            if (got < wanted)
                noteShortData(kShortPixelData);
            for (std::size_t k = got / fileStride; got < wanted; ++k) {
                const std::size_t from = got % fileStride;
                std::memset(targets[done + int(k)] + from, 0, fileStride - from);
                got += fileStride - from;
            }
            done += n;
        }
        return;
    }
    const std::size_t bytesWanted = std::size_t(count) * fileStride;
    if (scratch.size() < bytesWanted && !scratch.allocate(bytesWanted))
        raise(errtext::kOutOfResources);
    const std::uint64_t at = std::uint64_t(first) * fileStride;
    std::size_t got = 0;
    if (at < available) {
        iovec iov{scratch.data(), std::size_t(std::min<std::uint64_t>(bytesWanted, available - at))};
        got = readAt(&iov, 1, layout->pixelStart + at);
    }
    if (got < bytesWanted) {
        noteShortData(kShortPixelData);
        std::memset(scratch.data() + got, 0, bytesWanted - got);
    }
    for (int k = 0; k < count; ++k)
        decoder->decode(scratch.data() + std::size_t(k) * fileStride, width,
                        reinterpret_cast<std::uint32_t *>(targets[k]));
}

TBitmap BmpFile::State::readRunLength(int rows, BmpLoad mode)
{
    // Run-length data decodes as a whole and is kept for writing back.
    if (!held())
        holdWholeFile();
    const Layout &l = *layout;
    TBitmap bmp = makeBitmap(l, width, rows);
    if (!bmp.empty()) {
        std::uint32_t lut[256];
        for (std::size_t i = 0; i < 256; ++i)
            lut[i] = i < l.palette.size() ? bgrxFromColor(l.palette[i]) : 0;
        const ByteView pixels = l.pixelStart < bytes.size() ? bytes.subspan(std::size_t(l.pixelStart)) : ByteView();
        bmp.beginWrite();
        // The file's row y is the picture's row height - 1 - y; rows below the kept ones
        // have no storage.
        dib::decodeRunLength(pixels, bmp.width(), height, l.h.compression == dib::kBiRle4, lut,
                             dib::CutLiteral::KeepPixels, [&](std::int64_t y) -> std::uint32_t * {
                                 const std::int64_t pictureRow = height - 1 - y;
                                 return pictureRow < rows ? reinterpret_cast<std::uint32_t *>(
                                            bmp.mutableScanLine(int(pictureRow)))
                                                          : nullptr;
                             });
    }
    bmp.setFileValues(fileValuesOf(l));
    // The file's own bytes describe the whole picture only.
    if (rows == height)
        bmp.setRleFileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (mode == BmpLoad::Converted32)
        bmp.convertTo32();
    return bmp;
}

TBitmap BmpFile::State::read(int wanted, BmpLoad mode, const RowProgress &progress)
{
    if (!layout) {
        TBitmap empty;
        if (mode == BmpLoad::Converted32)
            empty.convertTo32();
        return empty;
    }
    const int rows = std::clamp(wanted, 0, height);
    if (layout->rle)
        return readRunLength(rows, mode);
    const bool widened = mode == BmpLoad::Converted32 && widensTo32(*layout);
    TBitmap bmp = makeLoadedBitmap(*layout, width, rows, widened);
    // Rows go straight into the storage only where its rows are the file's.
    if (!bmp.empty() && !widened && bmp.stride() != fileStride)
        notValid();
    if (!bmp.empty()) {
        const FileRows fileRows(*layout, height, rows);
        std::optional<RowDecoder> decoder;
        if (widened)
            decoder.emplace(pixelLayoutOf(*layout));
        const int batch = widened ? rowsPerDecodedRead(fileStride) : rowsPerRead(fileStride);
        std::vector<std::uint8_t *> targets(std::size_t(std::min(batch, rows)));
        bmp.beginWrite();
        for (int i = fileRows.begin; i < fileRows.end; i += batch) {
            const int n = std::min(batch, fileRows.end - i);
            for (int k = 0; k < n; ++k)
                targets[std::size_t(k)] = bmp.mutableScanLine(fileRows.y(i + k));
            moveRows(i, n, targets.data(), decoder ? &*decoder : nullptr);
            if (progress)
                progress(i + n - fileRows.begin, fileRows.end - fileRows.begin);
        }
    }
    bmp.setFileValues(loadedFileValues(*layout, widened));
    return bmp;
}

TBitmap BmpFile::State::shape() const
{
    if (!layout)
        return TBitmap();
    // The bitmap read makes before it reads a row, with its checks.
    TBitmap bmp = makeBitmap(*layout, width, height);
    if (layout->rle) {
        bmp.setFileValues(fileValuesOf(*layout));
        return bmp;
    }
    if (!bmp.empty() && bmp.stride() != fileStride)
        notValid();
    // moveRows warns once a batch of rows reaches beyond the pixel data the file holds:
    // for the whole picture, exactly when the file holds fewer bytes than its rows.
    const std::uint64_t available = size > layout->pixelStart ? size - layout->pixelStart : 0;
    if (!bmp.empty() && available < std::uint64_t(height) * fileStride)
        noteShortData(kShortPixelData);
    bmp.setFileValues(loadedFileValues(*layout, /*widened=*/false));
    return bmp;
}

BmpFile::BmpFile(const std::string &fileName) : m_state(std::make_unique<State>())
{
    m_state->openFile(fileName);
}

BmpFile BmpFile::ofDescriptor(int fd)
{
    BmpFile file{ByteView()};
    struct stat st;
    // The reader's own descriptor of the same open file: no second look at the name.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        raise(errtext::kOutOfResources);
    if (::fstat(own, &st) != 0) {
        ::close(own);
        raise(errtext::kStreamRead);
    }
    file.m_state->adoptDescriptor(own, st);
    return file;
}

BmpFile::BmpFile(ByteView bytes) : m_state(std::make_unique<State>())
{
    m_state->bytes = bytes;
    m_state->size = bytes.size();
    m_state->setLayout(bytes.empty() ? std::nullopt : parseLayout(bytes, bytes.size()));
}

BmpFile::~BmpFile() = default;
BmpFile::BmpFile(BmpFile &&) noexcept = default;
BmpFile &BmpFile::operator=(BmpFile &&) noexcept = default;

int BmpFile::width() const
{
    return m_state->width;
}

int BmpFile::height() const
{
    return m_state->height;
}

TBitmap BmpFile::read(BmpLoad mode, const RowProgress &progress)
{
    return m_state->read(m_state->height, mode, progress);
}

TBitmap BmpFile::readTopRows(int rows, BmpLoad mode, const RowProgress &progress)
{
    return m_state->read(rows, mode, progress);
}

TBitmap BmpFile::shape()
{
    return m_state->shape();
}

TBitmap readBmp(ByteView bytes)
{
    return BmpFile(bytes).read(BmpLoad::AsStored);
}

TBitmap loadBmpFile(const std::string &fileName, BmpLoad mode, const RowProgress &progress)
{
    return BmpFile(fileName).read(mode, progress);
}

struct BmpRowReader::State {
    BmpFile file;
    TBitmap shape;
    std::optional<RowDecoder> decoder; // when the rows widen to 32 bits
    std::vector<std::uint8_t *> targets;
    std::vector<int> ys;
    int openedBits = 32; // of the bitmap loading gives before its conversion
    int next = 0;        // the picture's row the next rows read top row first begin with
    explicit State(BmpFile f) : file(std::move(f)) {}
};

BmpRowReader::BmpRowReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
BmpRowReader::~BmpRowReader() = default;

const TBitmap &BmpRowReader::shape() const
{
    return m_state->shape;
}

void BmpRowReader::pixelsWillChange()
{
    BitmapFileValues values = m_state->shape.fileValues();
    values.unchanged.reset();
    m_state->shape.setFileValues(values);
}

std::unique_ptr<BmpRowReader> BmpRowReader::open(const std::string &fileName)
{
    BmpFile file(fileName);
    return open(file);
}

std::unique_ptr<BmpRowReader> BmpRowReader::open(BmpFile &opened)
{
    const BmpFile::State &file = *opened.m_state;
    if (!file.layout || file.layout->rle)
        return nullptr;
    auto state = std::make_unique<State>(std::move(opened));
    const Layout &layout = *state->file.m_state->layout;
    const BmpFile::State &taken = *state->file.m_state;
    // What loadBmpFile(fileName, BmpLoad::Converted32) makes, without reading a row.
    const bool widened = widensTo32(layout);
    if (widened)
        state->decoder.emplace(pixelLayoutOf(layout));
    state->shape = makeLoadedBitmap(layout, taken.width, taken.height, widened);
    if (!state->shape.empty() && !widened && state->shape.stride() != taken.fileStride)
        notValid();
    state->shape.setFileValues(loadedFileValues(layout, widened));
    // The bits of the bitmap loading makes, from one of no rows (nothing allocated).
    state->openedBits = makeBitmap(layout, taken.width, 0).bitsPerPixel();
    return std::unique_ptr<BmpRowReader>(new BmpRowReader(std::move(state)));
}

int BmpRowReader::width() const
{
    return m_state->shape.width();
}

int BmpRowReader::height() const
{
    return m_state->shape.height();
}

std::vector<ColorValue> BmpRowReader::palette() const
{
    return m_state->shape.palette();
}

int BmpRowReader::openedBitsPerPixel() const
{
    return m_state->openedBits;
}

BitmapFileValues BmpRowReader::fileValues() const
{
    return m_state->shape.fileValues();
}

void BmpRowReader::readRows(int count, std::uint8_t *out)
{
    State &s = *m_state;
    count = std::min(count, s.shape.height() - s.next);
    if (count <= 0)
        return;
    s.ys.resize(std::size_t(count));
    for (int k = 0; k < count; ++k)
        s.ys[std::size_t(k)] = s.next + k;
    readRows(s.ys.data(), count, out);
    s.next += count;
}

void BmpRowReader::readRows(const int *ys, int count, std::uint8_t *out)
{
    State &s = *m_state;
    if (count <= 0 || s.shape.empty())
        return;
    BmpFile::State &file = *s.file.m_state;
    const FileRows all(*file.layout, file.height, file.height);
    // The rows run either way: file row first + j is ys[j] or ys[count - 1 - j].
    const bool sameOrder = all.fileRow(ys[0]) <= all.fileRow(ys[count - 1]);
    const int first = std::min(all.fileRow(ys[0]), all.fileRow(ys[count - 1]));
    s.targets.resize(std::size_t(count));
    for (int j = 0; j < count; ++j)
        s.targets[std::size_t(j)] = out + std::size_t(sameOrder ? j : count - 1 - j) * s.shape.stride();
    file.moveRows(first, count, s.targets.data(), s.decoder ? &*s.decoder : nullptr);
}

} // namespace tamvid
