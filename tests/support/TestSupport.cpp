/*
 * Supports tests with file and temporary folder access, little-endian byte editing, checks for the
 * shared corpus, and two ways of judging PNG files. One decodes a file through libpng into plain
 * pixels, with callbacks that take bytes from memory and count warnings in the result. The other
 * splits two files into chunks, joins and inflates their image data, and compares the pieces from
 * the cheapest check to the dearest. File and folder helpers report trouble by throwing, while the
 * PNG code reports it in its results, so a test can assert on it.
 */
#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace tamvid::test {

std::string sharedDir()
{
    std::error_code ec;
    // The root counts as present only if it holds a corpus folder. The error_code overload turns a
    // failed lookup into false instead of an exception.
    if (std::filesystem::is_directory(std::filesystem::path(TAMVID_SHARED_DIR) / "corpus", ec))
        return TAMVID_SHARED_DIR;
    return {};
}

std::string corpusMissing(const Corpus &corpus)
{
    const std::filesystem::path folder = std::filesystem::path(TAMVID_SHARED_DIR) / "corpus" / corpus.folder;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    return std::string(corpus.name) + " not found at ../shared/corpus/" + corpus.folder +
           "; clone the shared corpus beside the checkout to run these";
}

// Only exceptions derived from std::exception become text; anything else thrown by f passes on to
// the caller.
std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // One check covers both steps: a failed open leaves the stream in a failed state, and the
    // write then does nothing to clear it.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tamvid-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // pattern holds the real folder name only after this call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error_code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// Bits above the low 16 are dropped: 0x12345 appends 45 23.
void put16(std::vector<std::uint8_t> &bytes, std::uint32_t value)
{
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}

void put32(std::vector<std::uint8_t> &bytes, std::uint32_t value)
{
    // The low half goes first, so 0x11223344 is appended as 44 33 22 11.
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

std::uint32_t get32(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Starts at the highest offset, so the last byte read ends up lowest: 44 33 22 11 gives
    // 0x11223344. A field reaching past the end makes at() throw std::out_of_range.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes.at(at + std::size_t(i));
    return value;
}

void set32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

} // namespace tamvid::test

namespace tamvid::test {

namespace {

struct PngInput {
    const std::vector<std::uint8_t> *bytes;
    // Offset of the next unread byte. It never passes the vector's size, which keeps the
    // subtraction in readFromVector from wrapping.
    std::size_t at = 0;
};

void readFromVector(png_structp png, png_bytep out, png_size_t size)
{
    auto *in = static_cast<PngInput *>(png_get_io_ptr(png));
    // png_error does not return; it jumps back to the setjmp in readPngInto, so the copy below
    // runs only when enough bytes remain.
    if (size > in->bytes->size() - in->at)
        png_error(png, "short");
    std::memcpy(out, in->bytes->data() + in->at, size);
    in->at += size;
}

void countWarning(png_structp png, png_const_charp)
{
    // The error pointer is the PngContent that readPngForTest passed when creating the read
    // struct.
    ++static_cast<PngContent *>(png_get_error_ptr(png))->warnings;
}

// Fills content; false when libpng refuses the file. No C++ object lives in this frame.
bool readPngInto(png_structp png, png_infop info, PngContent *content, std::vector<png_bytep> *rows,
                 std::vector<std::uint8_t> *data)
{
    // A libpng error raised below lands here a second time with a nonzero value. Fields of content
    // filled before the error keep their values.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    content->width = int(png_get_image_width(png, info));
    content->height = int(png_get_image_height(png, info));
    // Colour type and depth are taken before the transformations are set, so they describe the
    // file and not the converted rows.
    content->colorType = png_get_color_type(png, info);
    content->bitDepth = png_get_bit_depth(png, info);
    // Together these four calls turn palette, grey, 16-bit and alpha images into 8-bit RGB. The
    // unpacking in readPngForTest relies on exactly three bytes per pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    // Must come before the row size is asked for, since it makes png_get_rowbytes report the
    // transformed rows.
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    data->resize(rowBytes * std::size_t(content->height));
    rows->resize(std::size_t(content->height));
    for (int y = 0; y < content->height; ++y)
        (*rows)[std::size_t(y)] = data->data() + std::size_t(y) * rowBytes;
    png_read_image(png, rows->data());
    // Reads the chunks after the image data, so errors and warnings there count too.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

PngContent readPngForTest(const std::vector<std::uint8_t> &bytes)
{
    PngContent content;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &content, nullptr, countWarning);
    png_infop info = png_create_info_struct(png);
    PngInput input{&bytes};
    png_set_read_fn(png, &input, readFromVector);
    // These buffers live here rather than in readPngInto so that a jump out of libpng skips no
    // destructor.
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> data;
    content.ok = readPngInto(png, info, &content, &rows, &data);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!content.ok)
        return content;
    content.pixels.resize(std::size_t(content.width) * std::size_t(content.height));
    for (std::size_t i = 0; i < content.pixels.size(); ++i) {
        const std::uint8_t *p = data.data() + 3 * i;
        // Red goes in the lowest byte: 11 22 33 becomes 0x00332211.
        content.pixels[i] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    }
    return content;
}

namespace {

struct PngChunks {
    std::string error; // empty when the file parses
    std::vector<std::string> types;
    std::vector<std::vector<std::uint8_t>> others; // every chunk but IDAT, whole
    std::vector<std::uint8_t> idat;                // the IDAT data, one after another
};

std::uint32_t bigEndian32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

PngChunks pngChunks(const std::vector<std::uint8_t> &b)
{
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngChunks c;
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) {
        c.error = "no PNG signature";
        return c;
    }
    for (std::size_t at = 8; at < b.size();) {
        // A chunk takes at least 12 bytes: four each for length, type and check value.
        if (b.size() - at < 12) {
            c.error = "a chunk cut short at byte " + std::to_string(at);
            return c;
        }
        const std::size_t length = bigEndian32(b.data() + at);
        // Subtracting from what remains avoids overflow from a huge length. With 33 bytes and a
        // chunk at 8, a length of 13 just fits, and the walk ends at 33.
        if (length > b.size() - at - 12) {
            c.error = "a chunk longer than the file at byte " + std::to_string(at);
            return c;
        }
        const std::uint8_t *type = b.data() + at + 4;
        // The check value covers the type and data but not the length field, hence 4 + length
        // bytes.
        if (crc32(0, type, uInt(4 + length)) != bigEndian32(type + 4 + length)) {
            c.error = "a wrong check value at byte " + std::to_string(at);
            return c;
        }
        c.types.emplace_back(reinterpret_cast<const char *>(type), 4);
        // One zlib stream may be split over several IDAT chunks, so their data is joined without
        // the chunk framing.
        if (c.types.back() == "IDAT")
            c.idat.insert(c.idat.end(), type + 4, type + 4 + length);
        else
            c.others.emplace_back(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 12 + length));
        at += 12 + length;
    }
    return c;
}

// The zlib stream inflated whole, its header and Adler-32 checked; empty when it fails.
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t> &stream, bool &ok)
{
    std::vector<std::uint8_t> out;
    z_stream z{};
    ok = inflateInit(&z) == Z_OK;
    if (!ok)
        return out;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    std::uint8_t buffer[1 << 16];
    int status = Z_OK;
    // Runs until inflate reports something other than Z_OK: the stream's end, bad data, or no
    // progress because the input ran out.
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        // Only the filled part of the buffer is kept; avail_out is what inflate left unused.
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    // Bytes left over after the stream's end count as failure, as does a stream that stops early.
    ok = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

} // namespace

::testing::AssertionResult samePngContent(const std::vector<std::uint8_t> &written,
                                          const std::vector<std::uint8_t> &expected)
{
    // Identical bytes pass without being parsed.
    if (written == expected)
        return ::testing::AssertionSuccess();
    const PngChunks a = pngChunks(written), b = pngChunks(expected);
    if (!a.error.empty() || !b.error.empty())
        return ::testing::AssertionFailure() << "the file written: " << (a.error.empty() ? "parses" : a.error)
                                             << "; the file expected: " << (b.error.empty() ? "parses" : b.error);
    // The type list catches a different number or position of IDAT chunks, which the others list
    // cannot show.
    if (a.types != b.types)
        return ::testing::AssertionFailure() << "the files hold " << a.types.size() << " and " << b.types.size()
                                             << " chunks, or other kinds in another order";
    if (a.others != b.others)
        return ::testing::AssertionFailure() << "a chunk other than IDAT differs";
    bool okA = false, okB = false;
    const std::vector<std::uint8_t> rowsA = inflated(a.idat, okA), rowsB = inflated(b.idat, okB);
    if (!okA || !okB)
        return ::testing::AssertionFailure() << "a zlib stream does not inflate whole (written: " << okA
                                             << ", expected: " << okB << ")";
    if (rowsA != rowsB)
        return ::testing::AssertionFailure() << "the rows differ: " << rowsA.size() << " and " << rowsB.size()
                                             << " inflated bytes";
    return ::testing::AssertionSuccess();
}

std::vector<std::string> folderEntries(const std::string &path)
{
    std::vector<std::string> names;
    for (auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so sorting makes the result
    // comparable. Subfolders are named but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tamvid::test
