#pragma once

#include <cstddef>
#include <cstdint>

namespace tamvid::limits {

// The one place where the ceilings on what a file can ask for live.
//
// One bitmap's pixel storage may hold at most this many pixels. At 32 bits per pixel
// that is 4 GiB; the hiding loop holds three such pictures (original, target, delta),
// 12 GiB, which fits a 24 GiB machine. A 16000 x 12500 photograph is a fifth of it.
// Fuzzing builds lower it (setMaxBitmapPixels) so every run stays under 1 GiB.
inline constexpr std::uint64_t kDefaultMaxBitmapPixels = std::uint64_t(1) << 30;

std::uint64_t maxBitmapPixels();
void setMaxBitmapPixels(std::uint64_t pixels);

// A width or height beyond this is refused whatever the pixel count: no real picture
// is a million pixels on a side, and it keeps every row offset inside 32 bits of bytes
// per pixel times width.
inline constexpr std::int64_t kMaxBitmapSide = 1 << 20;

// True when a w x h picture may be stored.
bool bitmapSizeAllowed(std::int64_t width, std::int64_t height);

// A raster file may ask for more pixels than its bytes describe (a bitmap's pixel data
// may be short, run-length codes may skip rows, a JPEG file may end early), but only
// so far: beyond kFreePixels, a picture needs at least one byte of picture data for
// every kMaxPixelsPerFileByte pixels. Only the bytes that carry the picture count, as
// each format's structure tells them (picture/layout/PictureBytes.h): a bitmap's pixel
// data that is present (for run-length data, the codes up to the picture's end), a
// JPEG file's entropy-coded bytes, the image data sub-blocks of a GIF's first frame,
// a WebP file's VP8/VP8L and ALPH chunks, the coded item data of a HEIC or AVIF file's
// primary image, a TIFF file's strips or tiles; padding, comments, metadata and bytes
// after the picture buy nothing. Real files stay far inside (an uncompressed 1-bit
// bitmap holds 8 pixels a byte, a JPEG file at most 512: every 8 x 8 block costs a bit
// of its first scan), while a few hundred crafted bytes, or a tiny picture padded with
// a megabyte of zeros, can no longer claim gigabytes. The bitmap reader refuses such a
// file with "Bitmap image is not valid", the other decoders with the bitmap ceiling's
// "Out of system resources". Run-length output needs no ceiling of its own: the decoder
// writes only inside a bitmap allowed by this rule.
inline constexpr std::uint64_t kFreePixels = std::uint64_t(1) << 26;
inline constexpr std::uint64_t kMaxPixelsPerFileByte = 1024;

// True when dataBytes bytes of picture data may ask for a w x h picture.
bool pictureWorthFile(std::int64_t width, std::int64_t height, std::uint64_t dataBytes);

// Uncompressed pixel data describes its pixels one for one, so the file tells how many
// it fills: a bitmap file whose pixel data is short is read with the missing pixels
// zero, but at most kFreePixels of them. A header over a short file cannot ask for
// gigabytes of zeros, while a 1-bit uncompressed bitmap of 20000 x 20000 (50 MB, 8
// pixels a byte) is read whole.
bool uncompressedPictureFilled(std::int64_t width, std::int64_t height, std::uint64_t filledPixels);

// PNG (and any zlib-compressed pixel data): deflate codes a run of 258 repeated bytes in
// no fewer than two bits, so compressed data inflates to at most kMaxDeflateRatio times
// its size. A PNG's IDAT bytes must be able to hold the filtered rows its header
// declares (its inflated size), beyond kFreePixels: so an all-white 1-bit 20000 x 20000
// PNG that libpng compresses at level 9 (50 MB of rows in 49 kB) is read, while a
// tiny picture whose header was patched to 32000 x 32000 is not.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

// True when codedBytes of deflate data may inflate to inflatedBytes for a w x h picture.
bool inflatedPictureWorthData(std::int64_t width, std::int64_t height, std::uint64_t inflatedBytes,
                              std::uint64_t codedBytes);

// libpng allocates a chunk's whole declared length before it reads it. The program reads
// only the chunks that shape the pixels (IHDR, PLTE, tRNS, IDAT, IEND): every ancillary
// chunk (text, colour profiles, palettes, histograms, Exif) is skipped unread, and any
// chunk libpng still allocates may take at most kMaxPngChunkBytes (a full palette and
// its transparency are a few hundred bytes), so a 57-byte file declaring a 1 GiB text
// chunk costs nothing.
inline constexpr std::uint64_t kMaxPngChunkBytes = std::uint64_t(1) << 20;

// HEIC and AVIF files: libheif's parsing grows with the square of the items and
// references a file declares (a grid of 4096 tiles took 2 s, one of 16384 tiles all
// pointing at one 57-byte tile a minute, 1024 tiles 0.24 s), so the program reads those
// counts from the file's boxes itself and refuses a file beyond them ("Bitmap image is
// not valid", saying which count) before the library sees it. Phone pictures use grids
// of at most a few hundred tiles (a 48-megapixel photograph is 192 tiles of 512 x 512,
// 200 megapixels about 800): kMaxHeifItems items and kMaxHeifReferences references
// (each tile is one) keep any probe near half a second at worst.
inline constexpr std::uint64_t kMaxHeifItems = 1536;
inline constexpr std::uint64_t kMaxHeifReferences = 2048;
// The extents (pieces of data) of all items together: a tile is one piece, and a
// location table of empty pieces could otherwise ask for billions of them.
inline constexpr std::uint64_t kMaxHeifExtents = 65536;

// A pipe or device is read into memory, as it cannot be read twice, but no further than
// its picture can need: a bitmap file as far as its headers and pixel data go; a
// compressed format as far as the worst coding of the picture its header declares, plus
// kMaxStreamMetadataBytes for what else it carries (profiles, Exif, comments); a format
// without a size in its first bytes at most kMaxStreamPictureBytes. What comes after is
// never read: the reader then finds the data it has short, and refuses it where it
// cannot do without the rest.
inline constexpr std::uint64_t kMaxStreamMetadataBytes = std::uint64_t(16) << 20;
inline constexpr std::uint64_t kMaxStreamPictureBytes = std::uint64_t(5) << 30;

// A progressive JPEG file holds a handful of scans (libjpeg's own scripts use at most
// ten), and each scan costs the decoder a visit to every 8 x 8 block of the components it
// covers, however few bytes the scan holds: a file of a few hundred tiny scans of a large
// picture (490 scans of 8192 x 8192 in 442 KB) would keep the decoder busy for many
// seconds. The work is counted in passes over the picture: a pass is one visit to each
// of the 8 x 8 blocks that cover the picture's pixels, what a scan of a full-resolution
// component costs; a scan of a subsampled component costs its share (a 4:2:0 chroma
// component a quarter pass), a scan of several components the sum of theirs. All the
// scans of a file together may make kMaxJpegPasses passes, or visit kFreeJpegBlockVisits
// blocks where that is more (so a small picture may have hundreds of scans). Every file
// cjpeg and jpegtran can make fits: their scripts hold at most 100 scans, and no scan
// costs more than a pass per component, so 100 scans of a 4:4:4 colour picture make at
// most 102 passes (a 4:2:0 colour file of 4096 x 4096 in 97 scans, one luma coefficient
// a scan, makes 72.75 and decodes in 0.3 s). The worst a crafted scan costs is an AC
// refinement scan of the whole band over blocks the file leaves empty, about 30 ns a
// block, half a nanosecond a pixel: 128 passes over 8192 x 8192 pixels are about 4 s of
// such scans, over the 16 Mi pixels of a fuzz run 1 s. Independently of the picture's
// size, a file stops after kMaxJpegScans scans (each costs its markers and tables).
// Decoding stops at either ceiling, before the scan beyond it is decoded, with the
// decoder's "invalid progression" error number and words that say which ceiling and by
// how much (jpegdecoding::useScanWork).
inline constexpr int kMaxJpegScans = 500;
inline constexpr std::uint64_t kMaxJpegPasses = 128;
inline constexpr std::uint64_t kFreeJpegBlockVisits = std::uint64_t(1) << 16;

// The block visits the scans of a picture covered by pictureBlocks 8 x 8 blocks may make
// together.
constexpr std::uint64_t jpegBlockVisitBudget(std::uint64_t pictureBlocks)
{
    return pictureBlocks * kMaxJpegPasses > kFreeJpegBlockVisits ? pictureBlocks * kMaxJpegPasses
                                                                   : kFreeJpegBlockVisits;
}

// An icon image (a DIB or PNG inside the file) larger than this on either side is not
// read: icons are at most 256 on a side, and this keeps one decoded image under 25 MiB.
inline constexpr int kMaxIconSide = 2048;

// Playing a metafile. A file that asks for more work than this stops drawing where the
// work ran out, without an error: what was drawn so far stays, as when the system's
// player gives up on a record. Records interpreted; path points, characters and other
// per-element work; pixels touched by fills, strokes, text and blits (by bounding box).
// Real files (the largest charts and posters) use a small fraction of each.
inline constexpr std::uint64_t kMaxMetafileRecords = 4'000'000;
inline constexpr std::uint64_t kMaxMetafileElements = std::uint64_t(1) << 26;
inline constexpr std::uint64_t kMaxMetafilePlaybackPixels = std::uint64_t(1) << 32;
// The metafile route renders a metafile into a bitmap of the metafile's own size. A
// vector file's size costs it nothing, so a few bytes could ask for the whole bitmap
// ceiling (4 GiB, filled white); the route renders at most this many pixels (800 MiB at
// 32 bits) and refuses a larger one with "Out of system resources". The largest real
// posters fit: A0 at 300 dots per inch is 140 million pixels.
inline constexpr std::uint64_t kMaxMetafileRenderPixels = std::uint64_t(200) << 20;

// The largest bitmap inside a metafile record (a blit or a pattern brush) that is
// decoded, in pixels (256 MiB at 32 bits); a larger one draws nothing.
inline constexpr std::int64_t kMaxMetafileDibPixels = std::int64_t(1) << 26;

} // namespace tamvid::limits
