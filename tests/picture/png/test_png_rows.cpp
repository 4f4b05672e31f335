// The PNG row reader against the whole-picture decoder (libpng, decodeRaster): over PNG
// files written here with zlib, of every colour type and depth, every filter and mixes
// of them, palettes with and without transparency, odd sizes, image data in many small
// chunks, read in batches of several sizes, the reader gives the whole decoder's pixels.
// Over damaged files it keeps its one promise: whenever it gives every row, the whole
// decoder succeeds with the same pixels; otherwise it answers nothing or raises
// WholePictureNeeded, and the whole decoder's answer stands.

#include "TestSupport.h"
#include "picture/model/FileKind.h"
#include "picture/model/TBitmap.h"
#include "picture/modules/Modules.h"
#include "picture/png/PngRows.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

namespace tamvid::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

void be32(Bytes &b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(std::uint8_t(v >> s));
}

void chunk(Bytes &file, const char *type, const Bytes &data)
{
    be32(file, std::uint32_t(data.size()));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    be32(file, std::uint32_t(crc32(0, file.data() + start, uInt(file.size() - start))));
}

struct PngLayout {
    int width = 13;
    int height = 9;
    int colourType = 2;
    int depth = 8;
    // Filter of row y: filters[y % size]; 5 means each row's type by y % 5.
    std::vector<int> filters{5};
    int paletteSize = 256;  // palette colour type (and a suggested palette for RGB when > 0)
    int transparent = -1;   // palette: tRNS entries; grey/RGB: 1 writes a tRNS colour
    std::size_t idatPiece = 0; // IDAT data in chunks of this size (0: one chunk)
    bool ancillary = false; // tEXt and gAMA before, tEXt after the image data
    std::uint32_t seed = 1;
    int level = 6;
    bool interlaced = false; // Adam7: the rows of seven passes, each filtered on its own
};

int channelsOf(int colourType)
{
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

std::size_t rowBytesOf(const PngLayout &s, int width)
{
    return (std::size_t(width) * std::size_t(channelsOf(s.colourType)) * std::size_t(s.depth) + 7) / 8;
}

// The picture's rows of random samples, packed at the file's depth.
std::vector<Bytes> rawRows(const PngLayout &s)
{
    const std::size_t rowBytes = rowBytesOf(s, s.width);
    std::mt19937 random(s.seed);
    std::vector<Bytes> rows;
    Bytes raw(rowBytes);
    for (int y = 0; y < s.height; ++y) {
        // Grain over a gradient, with runs: every filter has something to predict.
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const unsigned r = random();
            raw[i] = (r & 0x300) == 0 ? raw[i > 0 ? i - 1 : 0] : std::uint8_t(i * 3 + std::size_t(y) * 5 + (r & 15));
        }
        if (s.colourType == 3 && s.depth == 8 && s.paletteSize > 0 && (y % 4) != 3)
            for (auto &v : raw)
                v = std::uint8_t(v % s.paletteSize);
        rows.push_back(raw);
    }
    return rows;
}

// The rows filtered (filter byte first) as a PNG encoder filters them; `first` numbers
// the first row for the choice of filters.
void appendFiltered(const PngLayout &s, const std::vector<Bytes> &rows, int first, Bytes &out)
{
    if (rows.empty() || rows[0].empty())
        return; // a pass without pixels has no data
    const std::size_t rowBytes = rows[0].size();
    const std::size_t bpp = std::max<std::size_t>(1, std::size_t(channelsOf(s.colourType) * s.depth / 8));
    Bytes prev(rowBytes, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Bytes &raw = rows[r];
        const int y = first + int(r);
        int type = s.filters[std::size_t(y) % s.filters.size()];
        if (type == 5)
            type = y % 5;
        out.push_back(std::uint8_t(type));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? raw[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int predicted = 0;
            switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            }
            out.push_back(std::uint8_t(raw[i] - predicted));
        }
        prev = raw;
    }
}

// The Adam7 pass's rows: the picture's pixels from column x0 and row y0 on, every dx
// columns and dy rows, packed at the file's depth.
std::vector<Bytes> passRows(const PngLayout &s, const std::vector<Bytes> &picture, int x0, int y0, int dx, int dy)
{
    const int bits = channelsOf(s.colourType) * s.depth;
    const int width = s.width > x0 ? (s.width - x0 + dx - 1) / dx : 0;
    std::vector<Bytes> rows;
    if (width == 0)
        return rows;
    for (int y = y0; y < s.height; y += dy) {
        Bytes row(rowBytesOf(s, width), 0);
        for (int i = 0; i < width; ++i) {
            const std::size_t from = std::size_t(x0 + i * dx) * std::size_t(bits), to = std::size_t(i) * std::size_t(bits);
            for (int b = 0; b < bits; ++b) {
                const int bit = (picture[std::size_t(y)][(from + std::size_t(b)) / 8] >> (7 - (from + std::size_t(b)) % 8)) & 1;
                row[(to + std::size_t(b)) / 8] |= std::uint8_t(bit << (7 - (to + std::size_t(b)) % 8));
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// Filtered rows (filter byte first) of random samples, as a PNG encoder makes them: the
// picture's rows, or its seven passes' one after the other.
Bytes filteredRows(const PngLayout &s)
{
    const std::vector<Bytes> picture = rawRows(s);
    Bytes out;
    if (!s.interlaced) {
        appendFiltered(s, picture, 0, out);
        return out;
    }
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    int first = 0;
    for (const auto &p : kPass) {
        const std::vector<Bytes> rows = passRows(s, picture, p[0], p[1], p[2], p[3]);
        appendFiltered(s, rows, first, out);
        first += int(rows.size());
    }
    return out;
}

Bytes deflated(const Bytes &data, int level)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

Bytes header(const PngLayout &s)
{
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    be32(ihdr, std::uint32_t(s.width));
    be32(ihdr, std::uint32_t(s.height));
    ihdr.insert(ihdr.end(), {std::uint8_t(s.depth), std::uint8_t(s.colourType), 0, 0, std::uint8_t(s.interlaced ? 1 : 0)});
    chunk(file, "IHDR", ihdr);
    if (s.ancillary) {
        chunk(file, "tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
        chunk(file, "gAMA", Bytes{0, 0, 0x80, 0});
        chunk(file, "sBIT", Bytes(std::size_t(channelsOf(s.colourType)), 3));
    }
    std::mt19937 random(s.seed + 100);
    if ((s.colourType == 3 || s.colourType == 2) && s.paletteSize > 0) {
        Bytes plte;
        for (int i = 0; i < s.paletteSize * 3; ++i)
            plte.push_back(std::uint8_t(random()));
        chunk(file, "PLTE", plte);
    }
    if (s.transparent >= 0) {
        Bytes trns;
        if (s.colourType == 3) {
            for (int i = 0; i < s.transparent; ++i)
                trns.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : std::uint8_t(random()));
        } else {
            // A colour that occurs: the first pixel's (the first of the data, never
            // filtered away), with 16-bit samples as they are.
            const Bytes rows = filteredRows(s);
            const int samples = s.colourType == 0 ? 1 : 3;
            for (int k = 0; k < samples; ++k) {
                unsigned v = s.depth == 16 ? unsigned(rows[1 + 2 * k]) << 8 | rows[2 + 2 * k]
                             : s.depth == 8 ? rows[1 + k]
                                            : unsigned(rows[1] >> (8 - s.depth));
                trns.push_back(std::uint8_t(v >> 8));
                trns.push_back(std::uint8_t(v));
            }
        }
        chunk(file, "tRNS", trns);
    }
    return file;
}

Bytes makePng(const PngLayout &s)
{
    Bytes file = header(s);
    const Bytes data = deflated(filteredRows(s), s.level);
    const std::size_t piece = s.idatPiece ? s.idatPiece : data.size();
    for (std::size_t at = 0; at < data.size(); at += piece)
        chunk(file, "IDAT", Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + piece))));
    if (s.ancillary)
        chunk(file, "tEXt", Bytes{'A', 'f', 't', 'e', 'r', 0, 'x'});
    chunk(file, "IEND", {});
    return file;
}

// The file decoded whole and converted to 32 bits, or its error.
struct Whole {
    std::optional<TBitmap> bitmap;
    std::string error;
};

Whole decodeWhole(const Bytes &file)
{
    Whole w;
    try {
        TBitmap b = decodeRaster(RasterFormat::Png, ByteView(file));
        b.convertTo32();
        w.bitmap = std::move(b);
    } catch (const std::exception &e) {
        w.error = e.what();
    }
    return w;
}

enum class Outcome { AllRows, NoReader, LeftWhole };

// Reads the file with the row reader in batches of `batch` rows (0: all at once) and
// checks the promise: when it gives every row, the whole decoder gives the same pixels.
Outcome readAndCompare(const TempDir &dir, const Bytes &file, int batch, const std::string &what)
{
    const std::string path = dir.file("p.png");
    writeFile(path, file);
    std::unique_ptr<PictureRows> rows = openPngRows(path);
    if (!rows)
        return Outcome::NoReader;
    const int width = rows->width(), height = rows->height();
    std::vector<std::uint8_t> got(std::size_t(width) * std::size_t(height) * 4);
    try {
        for (int y = 0; y < height;) {
            const int n = batch <= 0 ? height : std::min(batch, height - y);
            rows->readRows(n, got.data() + std::size_t(y) * std::size_t(width) * 4);
            y += n;
        }
    } catch (const WholePictureNeeded &) {
        return Outcome::LeftWhole;
    }
    const Whole whole = decodeWhole(file);
    EXPECT_TRUE(whole.bitmap) << what << ": the row reader gave every row, the whole decoder raised " << whole.error;
    if (!whole.bitmap)
        return Outcome::AllRows;
    EXPECT_EQ(whole.bitmap->width(), width) << what;
    EXPECT_EQ(whole.bitmap->height(), height) << what;
    if (whole.bitmap->width() != width || whole.bitmap->height() != height)
        return Outcome::AllRows;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *expected = whole.bitmap->scanLine(y);
        const std::uint8_t *actual = got.data() + std::size_t(y) * std::size_t(width) * 4;
        if (std::memcmp(expected, actual, std::size_t(width) * 4) != 0) {
            int x = 0;
            while (std::memcmp(expected + 4 * x, actual + 4 * x, 4) == 0)
                ++x;
            ADD_FAILURE() << what << ": row " << y << " column " << x << " differs: whole " << int(expected[4 * x]) << ","
                          << int(expected[4 * x + 1]) << "," << int(expected[4 * x + 2]) << "," << int(expected[4 * x + 3])
                          << " rows " << int(actual[4 * x]) << "," << int(actual[4 * x + 1]) << ","
                          << int(actual[4 * x + 2]) << "," << int(actual[4 * x + 3]);
            break;
        }
    }
    return Outcome::AllRows;
}

std::string describe(const PngLayout &s)
{
    return "type " + std::to_string(s.colourType) + " depth " + std::to_string(s.depth) + " " + std::to_string(s.width)
           + "x" + std::to_string(s.height) + " palette " + std::to_string(s.paletteSize) + " tRNS "
           + std::to_string(s.transparent) + " seed " + std::to_string(s.seed) + (s.interlaced ? " interlaced" : "");
}

TEST(PngRows, EveryColourTypeDepthAndFilterGivesTheWholeDecodersPixels)
{
    const TempDir dir;
    const std::pair<int, std::vector<int>> kinds[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::vector<std::vector<int>> filterSets = {{0}, {1}, {2}, {3}, {4}, {5}, {4, 3, 4, 1, 2, 0, 0, 3}};
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {3, 2}, {7, 7}, {9, 4}, {33, 11}};
    int count = 0;
    for (const auto &[colourType, depths] : kinds) {
        for (int depth : depths) {
            for (std::size_t f = 0; f < filterSets.size(); ++f) {
                for (const auto &[w, h] : sizes) {
                    for (int transparency : {-1, 1}) {
                        PngLayout s;
                        s.colourType = colourType;
                        s.depth = depth;
                        s.width = w;
                        s.height = h;
                        s.filters = filterSets[f];
                        s.seed = std::uint32_t(++count);
                        if (colourType == 3) {
                            s.paletteSize = 1 << depth;
                            s.transparent = transparency < 0 ? -1 : std::max(1, s.paletteSize / 2 + 1);
                        } else {
                            s.paletteSize = colourType == 2 && w == 9 ? 7 : 0;
                            s.transparent = (colourType == 0 || colourType == 2) ? transparency : -1;
                        }
                        if (transparency > 0 && colourType != 0 && colourType != 2 && colourType != 3)
                            continue;
                        const int batch = (count % 3 == 0) ? 1 : (count % 3 == 1) ? 7 : 0;
                        EXPECT_EQ(readAndCompare(dir, makePng(s), batch, describe(s)), Outcome::AllRows) << describe(s);
                    }
                }
            }
        }
    }
}

// An interlaced file's rows are put together from seven passes read side by side: every
// colour type and depth (sub-byte pixels land at their own columns), every width from
// 1 to 17 and heights at which some passes are empty, so that each pass's place in the
// stream and in the picture is checked against libpng's.
TEST(PngRows, InterlacedFilesOfEveryTypeDepthAndSizeGiveTheWholeDecodersPixels)
{
    const TempDir dir;
    const std::pair<int, std::vector<int>> kinds[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::vector<std::vector<int>> filterSets = {{5}, {4, 3, 4, 1, 2, 0, 0, 3}, {1}, {4}};
    int count = 0;
    for (const auto &[colourType, depths] : kinds) {
        for (int depth : depths) {
            for (int w = 1; w <= 17; ++w) {
                for (int h : {1, 2, 3, 5, 9, 13}) {
                    PngLayout s;
                    s.interlaced = true;
                    s.colourType = colourType;
                    s.depth = depth;
                    s.width = w;
                    s.height = h;
                    s.seed = std::uint32_t(++count);
                    s.filters = filterSets[std::size_t(count) % filterSets.size()];
                    const bool transparency = count % 2 == 0;
                    if (colourType == 3) {
                        s.paletteSize = 1 << depth;
                        s.transparent = transparency ? std::max(1, s.paletteSize / 2 + 1) : -1;
                    } else {
                        s.transparent = (colourType == 0 || colourType == 2) && transparency ? 1 : -1;
                    }
                    const int batch = (count % 3 == 0) ? 1 : (count % 3 == 1) ? 4 : 0;
                    EXPECT_EQ(readAndCompare(dir, makePng(s), batch, describe(s)), Outcome::AllRows) << describe(s);
                }
            }
        }
    }
}

// The passes' streams read the chunks on their own: passes that begin and end inside
// tiny chunks, stored deflate blocks, wide rows across many chunks.
TEST(PngRows, InterlacedChunkLayoutsGiveTheWholeDecodersPixels)
{
    const TempDir dir;
    PngLayout s;
    s.interlaced = true;
    s.width = 45;
    s.height = 29;
    s.idatPiece = 1;
    s.ancillary = true;
    std::vector<std::pair<std::string, PngLayout>> cases{{"IDAT in 1-byte chunks", s}};
    s.idatPiece = 7;
    s.colourType = 3;
    s.depth = 2;
    s.paletteSize = 4;
    s.transparent = 3;
    cases.push_back({"2-bit palette in 7-byte chunks", s});
    s.idatPiece = 0;
    s.level = 0;
    s.colourType = 6;
    s.depth = 16;
    s.paletteSize = 0;
    s.transparent = -1;
    s.width = 700;
    s.height = 301;
    cases.push_back({"stored deflate blocks", s});
    s.level = 9;
    s.colourType = 2;
    s.depth = 8;
    s.width = 5003;
    s.height = 67;
    s.idatPiece = 8192;
    cases.push_back({"wide rows in 8 KiB chunks", s});
    for (const auto &[name, layout] : cases)
        for (int batch : {1, 7, 0})
            EXPECT_EQ(readAndCompare(dir, makePng(layout), batch, name), Outcome::AllRows) << name << " batch " << batch;
}

TEST(PngRows, PalettesAndChunkLayoutsGiveTheWholeDecodersPixels)
{
    const TempDir dir;
    struct Case {
        const char *name;
        PngLayout layout;
    };
    std::vector<Case> cases;
    PngLayout palette;
    palette.colourType = 3;
    palette.depth = 8;
    palette.width = 31;
    palette.height = 17;
    palette.paletteSize = 5; // most indices beyond the palette: black
    cases.push_back({"short palette", palette});
    palette.transparent = 2; // a short tRNS
    cases.push_back({"short palette and short tRNS", palette});
    palette.paletteSize = 256;
    palette.transparent = 256;
    cases.push_back({"full palette and full tRNS", palette});
    palette.depth = 4;
    palette.paletteSize = 3;
    palette.transparent = 1;
    cases.push_back({"4-bit short palette", palette});

    PngLayout chunks;
    chunks.width = 33;
    chunks.height = 40;
    chunks.idatPiece = 7;
    chunks.ancillary = true;
    cases.push_back({"IDAT in 7-byte chunks, ancillary chunks around", chunks});
    chunks.idatPiece = 1;
    chunks.colourType = 6;
    cases.push_back({"IDAT in 1-byte chunks", chunks});
    chunks.idatPiece = 0;
    chunks.level = 0;
    chunks.width = 600; // stored blocks, rows across the batch
    chunks.height = 300;
    cases.push_back({"stored deflate blocks", chunks});
    chunks.level = 9;
    chunks.colourType = 2;
    chunks.width = 5000;
    chunks.height = 60;
    chunks.idatPiece = 8192;
    cases.push_back({"wide rows in 8 KiB chunks", chunks});

    for (const Case &c : cases)
        for (int batch : {1, 7, 0})
            EXPECT_EQ(readAndCompare(dir, makePng(c.layout), batch, c.name), Outcome::AllRows) << c.name << " batch " << batch;
}

// Every 16-bit sample value, scaled to 8 bits and composited as libpng and the whole
// decoder do: grey with alpha, 256 x 256 pixels whose grey and alpha run through all
// 65536 values.
TEST(PngRows, SixteenBitSamplesScaleAndCompositeAsTheWholeDecoder)
{
    const TempDir dir;
    PngLayout s;
    s.colourType = 4;
    s.depth = 16;
    s.width = 256;
    s.height = 256;
    Bytes rows;
    for (int y = 0; y < 256; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 256; ++x) {
            const unsigned v = unsigned(y) << 8 | unsigned(x);
            const unsigned a = 65535 - v;
            rows.insert(rows.end(), {std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(a >> 8), std::uint8_t(a)});
        }
    }
    Bytes file = header(s);
    chunk(file, "IDAT", deflated(rows, 6));
    chunk(file, "IEND", {});
    EXPECT_EQ(readAndCompare(dir, file, 0, "16-bit grey and alpha"), Outcome::AllRows);
}

// Offsets in a file of the chunks of a type.
std::vector<std::size_t> chunksOf(const Bytes &file, const char *type)
{
    std::vector<std::size_t> found;
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::uint32_t length = std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16
                                     | std::uint32_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(file.data() + at + 4, type, 4) == 0)
            found.push_back(at);
        at += 12 + std::size_t(length);
    }
    return found;
}

void fixCrc(Bytes &file, std::size_t at)
{
    const std::uint32_t length = std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16
                                 | std::uint32_t(file[at + 2]) << 8 | file[at + 3];
    const std::uint32_t crc = std::uint32_t(crc32(0, file.data() + at + 4, uInt(length + 4)));
    for (int k = 0; k < 4; ++k)
        file[at + 8 + length + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
}

// Every whole chunk's CRC made right.
void fixAllCrcs(Bytes &file)
{
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint64_t length = std::uint64_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16
                                     | std::uint32_t(file[at + 2]) << 8 | file[at + 3];
        if (at + 12 + length > file.size())
            return;
        fixCrc(file, at);
        at += 12 + std::size_t(length);
    }
}

// A file with a given image data stream in one IDAT.
Bytes withStream(const PngLayout &s, const Bytes &stream)
{
    Bytes file = header(s);
    chunk(file, "IDAT", stream);
    chunk(file, "IEND", {});
    return file;
}

TEST(PngRows, DamagedFilesAreLeftToTheWholeDecoder)
{
    const TempDir dir;
    PngLayout s;
    s.width = 37;
    s.height = 23;
    s.idatPiece = 100;
    s.ancillary = true;
    const Bytes good = makePng(s);
    const std::size_t firstIdat = chunksOf(good, "IDAT").front();
    const std::size_t iend = chunksOf(good, "IEND").front();
    const std::size_t lastIdat = chunksOf(good, "IDAT").back();
    const Bytes rows = filteredRows(s);

    struct Case {
        std::string name;
        Bytes file;
        bool rowsGiven; // the reader takes it on and gives libpng's pixels
    };
    std::vector<Case> cases;
    for (std::size_t cut : {std::size_t(20), std::size_t(40), firstIdat + 50, good.size() / 2, lastIdat + 20})
        cases.push_back({"truncated at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)), false});
    // libpng reads no further than the image data's last chunk.
    cases.push_back({"IEND missing", Bytes(good.begin(), good.begin() + long(iend)), true});
    cases.push_back({"truncated in the chunk after the image data", Bytes(good.begin(), good.begin() + long(iend - 3)), true});
    {
        Bytes f = good;
        f[firstIdat + 8 + 40] ^= 0x5A;
        cases.push_back({"a flipped byte in IDAT", f, false});
        fixCrc(f, firstIdat);
        cases.push_back({"a flipped byte in IDAT, its CRC fixed", f, false});
    }
    for (const char *type : {"IHDR", "IDAT", "tEXt", "gAMA", "IEND"}) {
        Bytes f = good;
        const bool afterImage = std::strcmp(type, "IEND") == 0;
        const std::size_t at = chunksOf(f, type).front();
        const std::uint32_t length = get32(f, at); // little-endian read of the big-endian field
        const std::uint32_t be = (length >> 24) | ((length >> 8) & 0xFF00) | ((length << 8) & 0xFF0000) | (length << 24);
        f[at + 8 + be] ^= 1;
        cases.push_back({std::string("a bad CRC in ") + type, f, afterImage});
    }
    {
        Bytes stream = deflated(rows, 6);
        stream.insert(stream.end(), {1, 2, 3, 4});
        cases.push_back({"data after the zlib stream", withStream(s, stream), false});
        Bytes more = rows;
        more.insert(more.end(), rows.begin(), rows.begin() + 39);
        cases.push_back({"a row too many", withStream(s, deflated(more, 6)), false});
        cases.push_back({"a row too few", withStream(s, deflated(Bytes(rows.begin(), rows.end() - 112), 6)), false});
        Bytes badFilter = rows;
        badFilter[112 * 5] = 5;
        cases.push_back({"an unknown filter type", withStream(s, deflated(badFilter, 6)), false});
        Bytes badAdler = deflated(rows, 6);
        badAdler.back() ^= 1;
        cases.push_back({"a bad zlib check", withStream(s, badAdler), false});
        Bytes smallWindow = deflated(rows, 6);
        smallWindow[0] = 0x18; // a 512-byte window for 2576 bytes of rows
        smallWindow[1] = std::uint8_t(31 - (0x18 * 256) % 31);
        cases.push_back({"a zlib window smaller than the rows", withStream(s, smallWindow), false});
    }
    {
        Bytes f = good;
        const std::vector<std::size_t> idats = chunksOf(f, "IDAT");
        Bytes text;
        chunk(text, "tEXt", Bytes{'a', 0, 'b'});
        f.insert(f.begin() + long(idats[1]), text.begin(), text.end());
        cases.push_back({"IDAT chunks apart", f, false});
    }
    {
        Bytes f = good;
        Bytes unknown;
        chunk(unknown, "CRIT", Bytes{1, 2, 3});
        f.insert(f.begin() + long(firstIdat), unknown.begin(), unknown.end());
        cases.push_back({"an unknown critical chunk", f, false});
        Bytes g = good;
        Bytes ancillary;
        chunk(ancillary, "zzZz", Bytes(3000, 7));
        g.insert(g.begin() + long(firstIdat), ancillary.begin(), ancillary.end());
        cases.push_back({"an unknown ancillary chunk", g, true});
    }
    {
        Bytes f = good;
        f[firstIdat] = 0x10; // a length beyond the file
        fixCrc(f, 8);
        cases.push_back({"an IDAT length beyond the file", f, false});
        Bytes g = good;
        const std::size_t text = chunksOf(g, "tEXt").front();
        g[text] = 0x00;
        g[text + 1] = 0x20; // 2 MiB: beyond libpng's chunk ceiling
        cases.push_back({"a chunk longer than libpng takes", g, false});
    }
    for (const auto &[w, h] : {std::pair<std::uint32_t, std::uint32_t>{30000, 30000}, {0, 23}, {2000000, 1}}) {
        Bytes f = good;
        for (int k = 0; k < 4; ++k) {
            f[16 + std::size_t(k)] = std::uint8_t(w >> (24 - 8 * k));
            f[20 + std::size_t(k)] = std::uint8_t(h >> (24 - 8 * k));
        }
        fixCrc(f, 8);
        cases.push_back({"declared " + std::to_string(w) + "x" + std::to_string(h), f, false});
    }

    for (const Case &c : cases) {
        const Outcome outcome = readAndCompare(dir, c.file, 7, c.name);
        if (c.rowsGiven)
            EXPECT_EQ(outcome, Outcome::AllRows) << c.name;
        else
            EXPECT_NE(outcome, Outcome::AllRows) << c.name;
    }
}

// Damage in any pass is met, though each pass is read by a stream of its own that leaves
// the chunks' checks to the one that reads them all.
TEST(PngRows, DamagedInterlacedFilesAreLeftToTheWholeDecoder)
{
    const TempDir dir;
    PngLayout s;
    s.interlaced = true;
    s.width = 37;
    s.height = 23;
    s.idatPiece = 100;
    const Bytes good = makePng(s);
    const Bytes rows = filteredRows(s);
    const std::vector<std::size_t> idats = chunksOf(good, "IDAT");
    ASSERT_GT(idats.size(), 4u);
    // The offsets in the stream of the passes' first rows: pass 1 holds 5 x 3 pixels,
    // pass 2 5 x 3, pass 3 10 x 3, pass 4 9 x 6 (rows of 1 + 3 bytes a pixel).
    const std::size_t pass3 = 3 * 16 + 3 * 16, pass4 = pass3 + 3 * 31, pass5 = pass4 + 6 * 28;

    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    for (std::size_t cut : {idats[1] + 30, idats[idats.size() / 2], idats.back() + 20})
        cases.push_back({"truncated at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut))});
    for (std::size_t at : {pass3, pass4 + 28, pass5}) {
        Bytes badFilter = rows;
        badFilter[at] = 7;
        cases.push_back({"an unknown filter type at " + std::to_string(at), withStream(s, deflated(badFilter, 6))});
    }
    cases.push_back({"a row too few", withStream(s, deflated(Bytes(rows.begin(), rows.end() - 112), 6))});
    {
        Bytes more = rows;
        more.insert(more.end(), rows.end() - 112, rows.end());
        cases.push_back({"a row too many", withStream(s, deflated(more, 6))});
    }
    for (std::size_t k : {std::size_t(1), idats.size() / 2, idats.size() - 1}) {
        Bytes f = good;
        const std::size_t length = std::size_t(good[idats[k] + 2]) << 8 | good[idats[k] + 3];
        f[idats[k] + 8 + length / 2] ^= 0x10; // a flipped byte where only the chunk's check sees it
        cases.push_back({"a bad CRC in IDAT " + std::to_string(k), f});
        Bytes g = f;
        fixCrc(g, idats[k]);
        cases.push_back({"a flipped byte in IDAT " + std::to_string(k) + ", its CRC fixed", g});
    }
    for (const Case &c : cases)
        for (int batch : {1, 0})
            EXPECT_NE(readAndCompare(dir, c.file, batch, c.name), Outcome::AllRows) << c.name << " batch " << batch;
}

TEST(PngRows, RandomlyDamagedFilesKeepThePromise)
{
    const TempDir dir;
    int given = 0, left = 0;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        PngLayout s;
        s.interlaced = seed > 4;
        s.colourType = int(seed) % 2 ? 2 : 3;
        s.paletteSize = s.colourType == 3 ? 40 : 0;
        s.transparent = s.colourType == 3 ? 20 : -1;
        s.width = 19;
        s.height = 11;
        s.idatPiece = 60;
        s.ancillary = true;
        s.seed = seed;
        const Bytes good = makePng(s);
        std::mt19937 random(seed);
        for (int i = 0; i < 150; ++i) {
            Bytes f = good;
            const int flips = 1 + int(random() % 3);
            for (int k = 0; k < flips; ++k)
                f[8 + random() % (f.size() - 8)] ^= std::uint8_t(1u << (random() % 8));
            if (i % 2 == 0)
                fixAllCrcs(f); // the damage reaches the data
            const Outcome o = readAndCompare(dir, f, int(random() % 5), "seed " + std::to_string(seed) + " mutation " + std::to_string(i));
            (o == Outcome::AllRows ? given : left) += 1;
        }
    }
    EXPECT_GT(left, 0);
}

} // namespace
} // namespace tamvid::test
