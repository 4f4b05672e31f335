#include "picture/bmp/BmpCodec.h"

#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Limits.h"
#include "base/ShortData.h"
#include "picture/model/PictureBytes.h"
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
constexpr std::uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER (OS/2 1.x)
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV2HeaderSize = 52;    // the first header that holds the colour masks
constexpr std::uint32_t kOs2V2HeaderSize = 64; // BITMAPINFOHEADER2 (OS/2 2.x)

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;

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

struct InfoHeader {
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always >= 0; topDown says the order
    bool topDown = false;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
    std::optional<ColorMasks> masks;
    bool core() const { return size == kCoreHeaderSize; }
};

// Reads the info header that starts at offset 14 into h, leaving the reader behind it;
// false when the first bytes (prefix) end inside it.
bool readInfoHeader(ByteReader &in, bool prefix, InfoHeader &h)
{
    if (!in.u32(h.size))
        return ranOut(prefix);
    if (h.size == kCoreHeaderSize) {
        std::uint16_t width, height;
        if (!in.u16(width) || !in.u16(height) || !in.u16(h.planes) || !in.u16(h.bitCount))
            return ranOut(prefix);
        // The core header's sizes are unsigned: its rows are always bottom row first.
        h.width = width;
        h.height = height;
        return true;
    }
    // 16 to 39 bytes would be the short OS/2 2.x header, which the platform never read.
    if (h.size < kInfoHeaderSize)
        notValid();
    const std::size_t start = in.position() - 4;
    if (!in.has(std::size_t(h.size) - 4))
        return ranOut(prefix);
    std::int32_t width, height;
    in.i32(width);
    in.i32(height);
    in.u16(h.planes);
    in.u16(h.bitCount);
    in.u32(h.compression);
    in.u32(h.imageSize);
    in.i32(h.xPelsPerMeter);
    in.i32(h.yPelsPerMeter);
    in.u32(h.colorsUsed);
    in.u32(h.colorsImportant);
    h.width = width;
    h.height = height;
    if (height < 0) {
        h.topDown = true;
        h.height = -std::int64_t(height);
    }
    // From the V2 header on, the red, green and blue masks follow the first 40 bytes;
    // they count only for bit-field data (the OS/2 2.x header has other fields there
    // and is refused with bit fields below).
    if (h.compression == kBiBitfields && h.size >= kV2HeaderSize && h.size != kOs2V2HeaderSize) {
        ColorMasks m;
        in.u32(m.red);
        in.u32(m.green);
        in.u32(m.blue);
        h.masks = m;
    }
    in.seek(start + h.size);
    return true;
}

void validate(const InfoHeader &h)
{
    if (h.planes != 1)
        notValid();
    switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: notValid();
    }
    switch (h.compression) {
    case kBiRgb: break;
    case kBiRle8:
        if (h.bitCount != 8)
            notValid();
        break;
    case kBiRle4:
        if (h.bitCount != 4)
            notValid();
        break;
    case kBiBitfields:
        // In the OS/2 2.x header the value 3 means Huffman 1D coding.
        if ((h.bitCount != 16 && h.bitCount != 32) || h.size == kOs2V2HeaderSize)
            notValid();
        break;
    default:
        // JPEG, PNG, alpha bit fields (Windows CE), OS/2 RLE24 and whatever else.
        notValid();
    }
    if (h.width < 0)
        notValid();
    // Run-length data is defined only for bottom-up rows; the platform refused it.
    if (h.topDown && (h.compression == kBiRle8 || h.compression == kBiRle4))
        notValid();
}

PixelFormat formatFor(const InfoHeader &h, int &customBits)
{
    customBits = 32;
    if (h.compression == kBiRle8 || h.compression == kBiRle4)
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
    return ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4;
}

// Run-length data of 8 (fourBits false) or 4 bits per pixel of a picture `height` rows
// high into a 32-bit bitmap of its top rows (all of them, or fewer: the codes of the
// rows below are read and dropped). Every write is checked against the row and the
// bitmap: runs and literal groups that cross the right edge are cut there, deltas may
// move anywhere, and the data may end at any byte. Pixels no code reaches stay zero
// (black).
void decodeRle(TBitmap &bmp, std::int64_t height, ByteView in, const std::uint32_t (&lut)[256], bool fourBits)
{
    const std::int64_t width = bmp.width();
    const std::int64_t kept = bmp.height();
    bmp.beginWrite();
    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;
    // The file's row y is the picture's row height - 1 - y; rows below the kept ones
    // have no storage.
    auto row = [&]() -> std::uint32_t * {
        const std::int64_t pictureRow = height - 1 - y;
        return pictureRow < kept ? reinterpret_cast<std::uint32_t *>(bmp.mutableScanLine(int(pictureRow))) : nullptr;
    };
    while (y < height && in.size() - pos >= 2) {
        const std::uint8_t count = in[pos];
        const std::uint8_t value = in[pos + 1];
        pos += 2;
        if (count > 0) {
            // A run of count pixels: one index, or two alternating ones for 4 bits.
            const std::int64_t n = std::min<std::int64_t>(count, width - x);
            std::uint32_t *const line = n > 0 ? row() : nullptr;
            if (line) {
                std::uint32_t *out = line + x;
                if (!fourBits) {
                    std::fill(out, out + n, lut[value]);
                } else {
                    const std::uint32_t pair[2] = {lut[value >> 4], lut[value & 0x0F]};
                    for (std::int64_t i = 0; i < n; ++i)
                        out[i] = pair[i & 1];
                }
            }
            x = std::min(x + count, width);
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta: right and up (the file's rows run bottom to top)
            if (in.size() - pos < 2)
                return;
            x = std::min<std::int64_t>(x + in[pos], width);
            y += in[pos + 1];
            pos += 2;
            break;
        default: {
            // value literal indices, their bytes padded to a 16-bit boundary.
            const std::size_t bytes = fourBits ? (std::size_t(value) + 1) / 2 : value;
            const std::size_t avail = std::min(bytes, in.size() - pos);
            const std::uint8_t *src = in.data() + pos;
            const std::int64_t n = std::min<std::int64_t>(value, width - x);
            std::uint32_t *const line = n > 0 ? row() : nullptr;
            if (line) {
                std::uint32_t *out = line + x;
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::size_t b = fourBits ? std::size_t(i) / 2 : std::size_t(i);
                    if (b >= avail)
                        break;
                    const std::uint8_t index = !fourBits ? src[b] : (i & 1) ? (src[b] & 0x0F) : (src[b] >> 4);
                    out[i] = lut[index];
                }
            }
            x = std::min<std::int64_t>(x + value, width);
            pos += std::min(bytes + (bytes & 1), in.size() - pos);
            break;
        }
        }
    }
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
    validate(h);

    if (h.compression == kBiBitfields && !h.masks) {
        ColorMasks m;
        if (!in.u32(m.red) || !in.u32(m.green) || !in.u32(m.blue))
            return needWholeFile();
        h.masks = m;
    }

    // Colour table. Its declared length (every index for 1, 4 and 8 bits when the
    // header gives none) is believed only as far as the pixel data offset allows: OS/2
    // files carry shorter tables than their header implies, and a wild count should not
    // push the pixels off the end of the file. The offset itself is believed when it
    // points between the table's start and the file's end; otherwise the pixels follow
    // the declared table.
    const std::size_t tableStart = in.position();
    const std::uint64_t entrySize = h.core() ? 3 : 4;
    const std::uint64_t indexCount = h.bitCount <= 8 ? (std::uint64_t(1) << h.bitCount) : 0;
    std::uint64_t declared = (!h.core() && h.colorsUsed != 0) ? h.colorsUsed : indexCount;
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
                                                   h.compression == kBiRle4);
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
    // Reads the rest of a plain file: the whole file is held from then on.
    void holdWholeFile();
    void setLayout(std::optional<Layout> parsed);
    // Reads at offset into the buffers until they are full or the file ends; returns
    // the bytes read.
    std::size_t readAt(iovec *iov, int count, std::uint64_t offset);
    void moveRows(int first, int count, std::uint8_t *const *targets, const RowDecoder *decoder);
    TBitmap read(int rows, BmpLoad mode, const RowProgress &progress);
    TBitmap readRunLength(int rows, BmpLoad mode);
};

void BmpFile::State::openFile(const std::string &fileName)
{
    struct stat st;
    fd = openForReading(fileName, st);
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
        decodeRle(bmp, height, pixels, lut, l.h.compression == kBiRle4);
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

BmpFile::BmpFile(const std::string &fileName) : m_state(std::make_unique<State>())
{
    m_state->openFile(fileName);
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
    auto state = std::make_unique<State>(BmpFile(fileName));
    const BmpFile::State &file = *state->file.m_state;
    if (!file.layout || file.layout->rle)
        return nullptr;
    const Layout &layout = *file.layout;
    // What loadBmpFile(fileName, BmpLoad::Converted32) makes, without reading a row.
    const bool widened = widensTo32(layout);
    if (widened)
        state->decoder.emplace(pixelLayoutOf(layout));
    state->shape = makeLoadedBitmap(layout, file.width, file.height, widened);
    if (!state->shape.empty() && !widened && state->shape.stride() != file.fileStride)
        notValid();
    state->shape.setFileValues(loadedFileValues(layout, widened));
    return std::unique_ptr<BmpRowReader>(new BmpRowReader(std::move(state)));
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
