#include "BmpCodec.h"

#include "Errors.h"
#include "FileIO.h"
#include "Limits.h"
#include "TBitmap.h"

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

// The file loader parses the headers from the file's first bytes only. When they run
// out before the headers do while the file goes on, it reads the whole file instead.
struct NeedWholeFile {};

// The bytes ran out: the file ends there (prefix false), or only the part read so far.
[[noreturn]] void ranOut(bool prefix)
{
    if (prefix)
        throw NeedWholeFile{};
    readError();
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

// Reads the info header that starts at offset 14, leaving the reader behind it.
InfoHeader readInfoHeader(ByteReader &in, bool prefix)
{
    InfoHeader h;
    if (!in.u32(h.size))
        ranOut(prefix);
    if (h.size == kCoreHeaderSize) {
        std::uint16_t width, height;
        if (!in.u16(width) || !in.u16(height) || !in.u16(h.planes) || !in.u16(h.bitCount))
            ranOut(prefix);
        // The core header's sizes are unsigned: its rows are always bottom row first.
        h.width = width;
        h.height = height;
        return h;
    }
    // 16 to 39 bytes would be the short OS/2 2.x header, which the platform never read.
    if (h.size < kInfoHeaderSize)
        notValid();
    const std::size_t start = in.position() - 4;
    if (!in.has(std::size_t(h.size) - 4))
        ranOut(prefix);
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
    return h;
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

// Rows in the file, bottom row first unless topDown, straight into the storage, which
// has the same row layout. Rows the file does not hold stay zero.
void copyRows(TBitmap &bmp, ByteView pixels, const InfoHeader &h)
{
    const std::size_t stride = fileRowStride(h.width, h.bitCount);
    const std::size_t rowBytes = std::min(stride, bmp.stride());
    const int rows = bmp.height();
    bmp.beginWrite();
    for (int i = 0; i < rows; ++i) {
        const std::size_t at = std::size_t(i) * stride;
        if (at >= pixels.size())
            break;
        const int y = h.topDown ? i : rows - 1 - i;
        std::memcpy(bmp.mutableScanLine(y), pixels.data() + at, std::min(rowBytes, pixels.size() - at));
    }
}

// Run-length data of 8 (fourBits false) or 4 bits per pixel into a 32-bit bitmap.
// Every write is checked against the row and the bitmap: runs and literal groups that
// cross the right edge are cut there, deltas may move anywhere, and the data may end at
// any byte. Pixels no code reaches stay zero (black).
void decodeRle(TBitmap &bmp, ByteView in, const std::uint32_t (&lut)[256], bool fourBits)
{
    const std::int64_t width = bmp.width();
    const std::int64_t height = bmp.height();
    bmp.beginWrite();
    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;
    auto row = [&]() {
        return reinterpret_cast<std::uint32_t *>(bmp.mutableScanLine(int(height - 1 - y)));
    };
    while (y < height && in.size() - pos >= 2) {
        const std::uint8_t count = in[pos];
        const std::uint8_t value = in[pos + 1];
        pos += 2;
        if (count > 0) {
            // A run of count pixels: one index, or two alternating ones for 4 bits.
            const std::int64_t n = std::min<std::int64_t>(count, width - x);
            if (n > 0) {
                std::uint32_t *out = row() + x;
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
            if (n > 0) {
                std::uint32_t *out = row() + x;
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
// (all of them, or a prefix when it is shorter than fileSize).
Layout parseLayout(ByteView head, std::uint64_t fileSize)
{
    const bool prefix = head.size() < fileSize;
    Layout layout;
    ByteReader in(head);
    ByteView fileHeader;
    if (!in.take(kFileHeaderSize, fileHeader))
        ranOut(prefix);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        notValid();
    // The file size field (offset 2) is not used: writers get it wrong too often
    // (some OS/2 documents even define it as the size of the headers).
    const std::uint32_t pixelOffset = loadLE32(fileHeader.data() + 10);

    InfoHeader &h = layout.h;
    h = readInfoHeader(in, prefix);
    validate(h);

    if (h.compression == kBiBitfields && !h.masks) {
        ColorMasks m;
        if (!in.u32(m.red) || !in.u32(m.green) || !in.u32(m.blue))
            ranOut(prefix);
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
            ranOut(prefix);
        layout.palette.push_back(makeColor(e[2], e[1], e[0]));
    }
    layout.pixelStart = offsetBelievable ? pixelOffset : tableStart + declared * entrySize;

    layout.format = formatFor(h, layout.customBits);
    layout.rle = layout.format == PixelFormat::Device;
    // A few bytes may not claim gigabytes, however short the pixel data may be.
    if (!limits::pictureWorthFile(h.width, h.height, fileSize))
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

// Reads at offset until the buffers are full or the file ends; returns the bytes read.
std::size_t readAt(int fd, iovec *iov, int count, std::uint64_t offset)
{
    std::size_t total = 0;
    while (count > 0) {
        const ssize_t n = ::preadv(fd, iov, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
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

std::size_t readAt(int fd, std::uint8_t *buffer, std::size_t size, std::uint64_t offset)
{
    iovec iov{buffer, size};
    return readAt(fd, &iov, 1, offset);
}

// Rows per read: up to IOV_MAX rows and about 8 MiB, so that progress moves often.
int rowsPerRead(std::size_t stride)
{
    const std::size_t byBytes = std::max<std::size_t>(1, (std::size_t(8) << 20) / std::max<std::size_t>(stride, 1));
    return int(std::min<std::size_t>(byBytes, std::min(IOV_MAX, 1024)));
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

// File rows first .. first + count - 1 into buffer, stride bytes each; rows and row ends
// the file lacks read as zero bytes, as loading leaves them.
void readFileRows(int fd, const Layout &layout, std::uint64_t fileSize, std::size_t stride, int first, int count,
                  std::uint8_t *buffer)
{
    const std::size_t bytes = std::size_t(count) * stride;
    const std::uint64_t available = fileSize > layout.pixelStart ? fileSize - layout.pixelStart : 0;
    const std::uint64_t at = std::uint64_t(first) * stride;
    std::size_t got = 0;
    if (at < available)
        got = readAt(fd, buffer, std::size_t(std::min<std::uint64_t>(bytes, available - at)), layout.pixelStart + at);
    if (got < bytes)
        std::memset(buffer + got, 0, bytes - got);
}

// The file's rows straight into the bitmap's storage, which has the same row layout
// (the storage stride of the file's format is the file's row stride). Rows the file
// does not hold stay zero, as copyRows leaves them.
void readRowsInto(TBitmap &bmp, int fd, const Layout &layout, std::uint64_t fileSize, const FileRows &rows,
                  const RowProgress &progress)
{
    const std::size_t stride = bmp.stride();
    const std::uint64_t available = fileSize > layout.pixelStart ? fileSize - layout.pixelStart : 0;
    const int batch = rowsPerRead(stride);
    std::vector<iovec> iov(static_cast<std::size_t>(batch));
    bmp.beginWrite();
    for (int i = rows.begin; i < rows.end; i += batch) {
        const std::uint64_t at = std::uint64_t(i) * stride;
        if (at >= available)
            break;
        const int n = std::min(batch, rows.end - i);
        int count = 0;
        std::size_t wanted = 0;
        for (int k = 0; k < n; ++k) {
            const std::uint64_t rowAt = at + std::uint64_t(k) * stride;
            if (rowAt >= available)
                break;
            const int y = rows.y(i + k);
            const std::size_t length = std::size_t(std::min<std::uint64_t>(stride, available - rowAt));
            iov[std::size_t(count++)] = iovec{bmp.mutableScanLine(y), length};
            wanted += length;
        }
        if (readAt(fd, iov.data(), count, layout.pixelStart + at) < wanted)
            break;
        if (progress)
            progress(i + n - rows.begin, rows.end - rows.begin);
    }
}

// The file's rows decoded into the 32-bit bitmap out, as convertTo32 decodes the rows
// that readRowsInto would have stored (rows and row ends the file lacks read as zero
// bytes).
void convertRowsInto(TBitmap &out, const TBitmap &layoutBitmap, int fd, const Layout &layout,
                     std::uint64_t fileSize, const FileRows &rows, const RowProgress &progress)
{
    const std::size_t stride = fileRowStride(layout.h.width, layout.h.bitCount);
    const int width = out.width();
    const RowDecoder decoder(layoutBitmap);
    // About 1 MiB of rows at a time: small enough to stay in the cache between the read
    // and the decoding.
    const int batch = int(std::max<std::size_t>(1, (std::size_t(1) << 20) / stride));
    std::vector<std::uint8_t> buffer(std::size_t(batch) * stride);
    out.beginWrite();
    for (int i = rows.begin; i < rows.end; i += batch) {
        const int n = std::min(batch, rows.end - i);
        readFileRows(fd, layout, fileSize, stride, i, n, buffer.data());
        for (int k = 0; k < n; ++k)
            decoder.decode(buffer.data() + std::size_t(k) * stride, width,
                           reinterpret_cast<std::uint32_t *>(out.mutableScanLine(rows.y(i + k))));
        if (progress)
            progress(i + n - rows.begin, rows.end - rows.begin);
    }
}

// What readBmp and convertTo32 make of the whole file, read in one piece.
TBitmap loadWhole(const std::string &fileName, BmpLoad mode)
{
    TBitmap bmp = readBmp(readWholeFile(fileName).view());
    if (mode == BmpLoad::Converted32)
        bmp.convertTo32();
    return bmp;
}

} // namespace

TBitmap readBmp(ByteView bytes)
{
    if (bytes.empty())
        return TBitmap();
    const Layout layout = parseLayout(bytes, bytes.size());
    const ByteView pixels =
        layout.pixelStart < bytes.size() ? bytes.subspan(std::size_t(layout.pixelStart)) : ByteView();
    TBitmap bmp = makeBitmap(layout, clampedSide(layout.h.width), clampedSide(layout.h.height));
    if (!bmp.empty()) {
        if (layout.rle) {
            std::uint32_t lut[256];
            for (std::size_t i = 0; i < 256; ++i)
                lut[i] = i < layout.palette.size() ? bgrxFromColor(layout.palette[i]) : 0;
            decodeRle(bmp, pixels, lut, layout.h.compression == kBiRle4);
        } else {
            copyRows(bmp, pixels, layout.h);
        }
    }
    bmp.setFileValues(fileValuesOf(layout));
    if (layout.rle)
        bmp.setRleFileBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return bmp;
}

namespace {

// A plain file opened for reading, with its first bytes. Raises readWholeFile's errors.
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> head;

    OpenedFile() = default;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// False for pipes, devices and whatever else is not a plain file: those are read whole.
bool openWithHead(const std::string &fileName, OpenedFile &file)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    file.fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), errno);
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        raise(formatError(errtext::kCannotOpenFile, fileName));
    // The headers and colour table come from the first bytes; real files hold them in
    // a few hundred.
    file.size = std::uint64_t(st.st_size);
    file.head.resize(std::size_t(std::min<std::uint64_t>(file.size, 65536)));
    const std::size_t got = readAt(file.fd, file.head.data(), file.head.size(), 0);
    if (got < file.head.size()) {
        file.head.resize(got); // the file shrank while we read it: keep what is there
        file.size = got;
    }
    return true;
}

// The layout from the first bytes, or nothing when the whole file must be read.
std::optional<Layout> layoutFromHead(const OpenedFile &file)
{
    try {
        return parseLayout(file.head, file.size);
    } catch (const NeedWholeFile &) {
        return std::nullopt;
    }
}

} // namespace

BmpSize probeBmpFile(const std::string &fileName)
{
    OpenedFile file;
    std::optional<Layout> layout;
    if (openWithHead(fileName, file)) {
        if (file.size == 0)
            return {};
        layout = layoutFromHead(file);
    }
    if (!layout) {
        const FileBytes bytes = readWholeFile(fileName);
        if (bytes.size() == 0)
            return {};
        layout = parseLayout(bytes.view(), bytes.size());
    }
    const BmpSize size{clampedSide(layout->h.width), clampedSide(layout->h.height)};
    // The storage ceiling that creating the bitmap checks.
    if (!limits::bitmapSizeAllowed(size.width, size.height))
        notValid();
    return size;
}

namespace {

// The layout of a plain file that can be read a few rows at a time, after the ceiling of
// the whole picture; nothing when it must be read whole (not a plain file, 0 bytes,
// headers beyond the first bytes, run-length data, which keeps its bytes and decodes
// into the device format).
std::optional<Layout> partlyReadableLayout(const std::string &fileName, OpenedFile &file)
{
    if (!openWithHead(fileName, file) || file.size == 0)
        return std::nullopt;
    std::optional<Layout> layout = layoutFromHead(file);
    if (!layout || layout->rle)
        return std::nullopt;
    if (!limits::bitmapSizeAllowed(clampedSide(layout->h.width), clampedSide(layout->h.height)))
        notValid();
    return layout;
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

TBitmap loadBmpFile(const std::string &fileName, BmpLoad mode, const RowProgress &progress, int topRows)
{
    OpenedFile file;
    const std::optional<Layout> parsed = partlyReadableLayout(fileName, file);
    if (!parsed)
        return loadWhole(fileName, mode);
    const Layout &layout = *parsed;
    const int width = clampedSide(layout.h.width);
    const int height = clampedSide(layout.h.height);
    const int rows = topRows < 0 ? height : std::min(height, topRows);
    const FileRows fileRows(layout, height, rows);
    const bool widened = mode == BmpLoad::Converted32 && widensTo32(layout);
    TBitmap bmp = makeLoadedBitmap(layout, width, rows, widened);
    if (!bmp.empty()) {
        if (widened)
            convertRowsInto(bmp, makeBitmap(layout, 0, 0), file.fd, layout, file.size, fileRows, progress);
        else
            readRowsInto(bmp, file.fd, layout, file.size, fileRows, progress);
    }
    bmp.setFileValues(loadedFileValues(layout, widened));
    return bmp;
}

struct BmpRowReader::State {
    OpenedFile file;
    Layout layout;
    TBitmap shape;
    bool widened = false;
    std::optional<RowDecoder> decoder; // when widened
    std::size_t fileStride = 0;
    LargeBuffer buffer; // fresh pages cost a fault each: few large ones, reused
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
    auto state = std::make_unique<State>();
    std::optional<Layout> parsed = partlyReadableLayout(fileName, state->file);
    if (!parsed)
        return nullptr;
    state->layout = std::move(*parsed);
    const Layout &layout = state->layout;
    // What loadBmpFile(fileName, BmpLoad::Converted32) makes, without reading a row.
    state->widened = widensTo32(layout);
    state->fileStride = fileRowStride(layout.h.width, layout.h.bitCount);
    if (state->widened)
        state->decoder.emplace(makeBitmap(layout, 0, 0));
    state->shape = makeLoadedBitmap(layout, clampedSide(layout.h.width), clampedSide(layout.h.height), state->widened);
    state->shape.setFileValues(loadedFileValues(layout, state->widened));
    return std::unique_ptr<BmpRowReader>(new BmpRowReader(std::move(state)));
}

void BmpRowReader::readRows(const int *ys, int count, std::uint8_t *out)
{
    State &s = *m_state;
    if (count <= 0 || s.shape.empty())
        return;
    const FileRows all(s.layout, s.shape.height(), s.shape.height());
    const int first = std::min(all.fileRow(ys[0]), all.fileRow(ys[count - 1]));
    const std::size_t bytes = std::size_t(count) * s.fileStride;
    if (s.buffer.size() < bytes && !s.buffer.allocate(bytes))
        raise(errtext::kOutOfResources);
    readFileRows(s.file.fd, s.layout, s.file.size, s.fileStride, first, count, s.buffer.data());
    const std::size_t outStride = s.shape.stride();
    for (int k = 0; k < count; ++k) {
        const std::uint8_t *row = s.buffer.data() + std::size_t(all.fileRow(ys[k]) - first) * s.fileStride;
        std::uint8_t *target = out + std::size_t(k) * outStride;
        if (s.widened)
            s.decoder->decode(row, s.shape.width(), reinterpret_cast<std::uint32_t *>(target));
        else
            std::memcpy(target, row, outStride);
    }
}

} // namespace tamvid
