#pragma once

#include "base/ByteReader.h"
#include "picture/model/RowSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamvid {

class ByteSink;
class TBitmap;

// Reads a Windows bitmap file: the 12-byte OS/2 core header or an info header of 40
// bytes or more (V2 to V5 and the 64-byte OS/2 2.x header read as 40 plus extra);
// 1, 4, 8, 16, 24 and 32 bits per pixel; no compression, colour masks for 16 and 32
// bits, and run-length encoding of 4 and 8 bits (decoded into the device format, the
// file's bytes kept until the first change). A file of 0 bytes gives an empty bitmap.
// Raises "Stream read error" when the file ends inside the file header, the info
// header, the colour masks or the colour table, and "Bitmap image is not valid" for
// everything else it refuses, the pixel storage ceiling included. Pixel data shorter
// than declared leaves the missing pixels zero.
TBitmap readBmp(ByteView bytes);

enum class BmpLoad {
    AsStored,    // what readBmp gives for the file's bytes
    Converted32, // what readBmp followed by TBitmap::convertTo32 gives
};

// A bitmap file opened for reading: its descriptor, size and parsed headers, under every
// way of reading it (the whole picture, its top rows, a few rows at a time, its size).
// A plain file is read as it is needed: the headers from its first bytes, then the rows
// straight from the file into the pixel storage or, converted, a few at a time into the
// 32-bit bitmap, so that neither the file nor the unconverted pixels are ever held.
// Files that are not plain files, headers longer than the first bytes read and
// run-length data (which decodes as a whole and is kept for writing back) are read
// whole, once, from the descriptor already open.
class BmpFile {
public:
    // Opens the file with readWholeFile's errors, then raises readBmp's errors for its
    // headers and colour table and for the storage ceiling (not a refusal of memory,
    // which only allocating shows).
    explicit BmpFile(const std::string &fileName);
    // The same over a file's bytes in memory, which must outlive the object.
    explicit BmpFile(ByteView bytes);
    // The same over a descriptor of the file already open, which stays the caller's: the
    // object reads its own duplicate of it (positioned reads from the file's start; a
    // pipe or device from where it stands). Raises readBmp's errors for the headers.
    static BmpFile ofDescriptor(int fd);
    ~BmpFile();
    BmpFile(BmpFile &&) noexcept;
    BmpFile &operator=(BmpFile &&) noexcept;

    // The size of the picture loading gives; a file of 0 bytes is 0 x 0.
    int width() const;
    int height() const;

    // The whole picture, as readBmp (and convertTo32 for Converted32) gives it for the
    // file's bytes; progress hears of the rows read.
    TBitmap read(BmpLoad mode, const RowProgress &progress = {});
    // The picture's top rows only: a bitmap of min(rows, height()) rows that equals the
    // whole picture's first rows in size, format, palette and pixels, whatever the file's
    // row order or compression (run-length data is decoded up to those rows and the rows
    // below dropped; the file's own bytes are kept only when every row is read).
    TBitmap readTopRows(int rows, BmpLoad mode, const RowProgress &progress = {});
    // What read(BmpLoad::AsStored) gives but for its pixels: size, format, palette and
    // file values, its storage reserved but never touched. Raises what read raises, and
    // warns as read does (noteShortData) where the pixel data ends before the picture
    // does, judged from the file's size without reading a row; run-length codes, which
    // may end anywhere without either, are not decoded.
    TBitmap shape();

    struct State;

private:
    friend class BmpRowReader;
    std::unique_ptr<State> m_state;
};

// BmpFile(fileName).read(mode, progress): the picture of a bitmap file, as readBmp reads
// the file's bytes.
TBitmap loadBmpFile(const std::string &fileName, BmpLoad mode, const RowProgress &progress = {});

// Writes a bitmap as a Windows bitmap file, in the form its history asks for: the
// untouched bytes of a run-length-encoded file, the 12-byte OS/2 core header, or the
// 40-byte info header with colour masks and colour table; an empty bitmap writes
// nothing. Rows go to the sink straight from the storage, in batches, never as a copy
// of the whole file; progress hears of each batch.
void writeBmp(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress = {});

// writeBmp with the header of bitmap (size, format, palette, file values) and the rows of
// source; bitmap's own pixels are not read.
void writeBmp(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source);

// writeBmp with the rows of source asked for top row first, the order in which decoders
// give them, whatever order the file keeps (the bytes are writeBmp's). A bottom-up file
// needs a sink that places rows (ByteSink::placesRows); any other raises "Stream write
// error" before it writes anything.
void writeBmpTopFirst(const TBitmap &bitmap, ByteSink &sink, const RowProgress &progress, const BmpRowSource &source);

// A bitmap file read a few rows at a time as loadBmpFile(fileName, BmpLoad::Converted32)
// reads it whole, for writing a changed copy without holding the picture: the bitmap
// files' member of the family of row readers (PictureRows), which also reads any rows
// asked for, in either direction.
class BmpRowReader final : public PictureRows {
public:
    // Opens the file with BmpFile's errors. Nothing for a file of 0 bytes or of
    // run-length data, which decodes as a whole: load it then.
    static std::unique_ptr<BmpRowReader> open(const std::string &fileName);
    // The same over a bitmap file already opened, which the reader takes over; a file it
    // leaves to loading is left as it was.
    static std::unique_ptr<BmpRowReader> open(BmpFile &file);
    ~BmpRowReader() override;
    BmpRowReader(const BmpRowReader &) = delete;
    BmpRowReader &operator=(const BmpRowReader &) = delete;

    // PictureRows: the picture's rows top row first, whatever order the file keeps them
    // in (positioned reads: a bottom-up file is read from its end), and what the shape
    // below holds besides its pixels.
    int width() const override;
    int height() const override;
    void readRows(int count, std::uint8_t *out) override;
    std::vector<ColorValue> palette() const override;
    int openedBitsPerPixel() const override;
    BitmapFileValues fileValues() const override;

    // The bitmap loadBmpFile gives but for its pixels: size, format, palette and file
    // values. Its storage is reserved but never touched.
    const TBitmap &shape() const;
    // Says that the rows written will not all be the file's: the header values a bitmap
    // keeps only until its first pixel write (image size, colours used and important)
    // leave the shape, as that write drops them.
    void pixelsWillChange();
    // The picture's rows ys[0..count) (consecutive, in either direction) as the loaded
    // bitmap holds them, into out, shape().stride() bytes a row.
    void readRows(const int *ys, int count, std::uint8_t *out);

private:
    struct State;
    explicit BmpRowReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tamvid
