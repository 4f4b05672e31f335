// JPEG files that ask for more than they are worth, and the smallest inputs the fuzz
// target found faults with, kept so the faults stay fixed.
#include "base/Errors.h"
#include "base/FileIO.h"
#include "JpegTestSupport.h"
#include "base/Limits.h"
#include "picture/jpeg/TJPEGImage.h"
#include "base/ShortData.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/layout/PictureBytes.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <jerror.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// A small JPEG whose frame header is rewritten to claim width x height.
Bytes claimingSize(int width, int height)
{
    Bytes jpeg = encodeJpeg(makeRaster(16, 16, 3), JCS_RGB);
    const std::vector<std::size_t> sof = findMarkers(jpeg, 0xC0);
    EXPECT_EQ(sof.size(), 1u);
    // FF C0, length (2), precision (1), height (2), width (2); big-endian.
    const std::size_t at = sof.at(0) + 5;
    jpeg.at(at) = std::uint8_t(height >> 8);
    jpeg.at(at + 1) = std::uint8_t(height);
    jpeg.at(at + 2) = std::uint8_t(width >> 8);
    jpeg.at(at + 3) = std::uint8_t(width);
    return jpeg;
}

// What decoding the file raises: the text and the decoder's words; both empty when none.
struct Refusal {
    std::string text;
    std::string detail;
};

Refusal decodingRefusal(const Bytes &jpeg)
{
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(jpeg));
    try {
        image.bitmap();
    } catch (const PictureError &e) {
        return {e.what(), e.detail()};
    }
    return {};
}

std::string firstDecodingError(const Bytes &jpeg)
{
    return decodingRefusal(jpeg).text;
}

// A file of a few hundred bytes that claims 20000 x 20000 pixels would, decoded, be
// 1.2 GB of white rows before its conversion to 32 bits doubles that; the header alone
// still loads and reports the claimed size.
TEST(JpegHostile, TinyFileClaimingGigapixelsIsRefusedAtDecoding)
{
    const Bytes jpeg = claimingSize(20000, 20000);
    ASSERT_LT(jpeg.size(), 4096u);
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(jpeg));
    EXPECT_EQ(image.width(), 20000);
    EXPECT_EQ(firstDecodingError(jpeg), errtext::kOutOfResources);
}

// Within the free allowance a truncated or lying file still decodes, white where its
// data ends (here with a decoder error for the data that does not fit the new size).
TEST(JpegHostile, ClaimWithinTheAllowanceStillDecodes)
{
    const Bytes jpeg = claimingSize(4000, 3000);
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(jpeg));
    const std::string error = firstDecodingError(jpeg);
    EXPECT_NE(error, errtext::kOutOfResources);
}

Bytes progressiveJpeg()
{
    EncodeOptions options;
    options.progressive = true;
    return encodeJpeg(makeRaster(64, 48, 3), JCS_RGB, options);
}

// A progressive file whose last scan repeats `copies` more times before the end marker:
// every copy is a few bytes but costs the decoder a pass over the whole picture.
Bytes withRepeatedLastScan(int copies)
{
    Bytes jpeg = progressiveJpeg();
    const std::vector<std::size_t> scans = findMarkers(jpeg, 0xDA);
    EXPECT_GE(scans.size(), 2u);
    EXPECT_EQ(jpeg.at(jpeg.size() - 2), 0xFF);
    const Bytes last(jpeg.begin() + std::ptrdiff_t(scans.back()), jpeg.end() - 2);
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < copies; ++i)
        out.insert(out.end(), last.begin(), last.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Scans beyond the ceiling end the decoding with the decoder's progression error and
// words that name the ceiling; a file of many scans below it decodes as before.
TEST(JpegHostile, TooManyScansStopDecoding)
{
    const int scans = int(findMarkers(progressiveJpeg(), 0xDA).size());
    EXPECT_EQ(firstDecodingError(withRepeatedLastScan(limits::kMaxJpegScans - scans)), "");
    const Refusal refusal = decodingRefusal(withRepeatedLastScan(limits::kMaxJpegScans - scans + 1));
    EXPECT_EQ(refusal.text, jpegError(JERR_BAD_PROGRESSION));
    EXPECT_EQ(refusal.detail, "Too many scans: the file has more than 500; the limit is 500"
                              " (jpegtran rewrites it losslessly as one scan)");
}

// One component's AC coefficients in `count` scans (1 to 693), as a scan script of
// libjpeg's encoder may code them: up to 63 bands, each coded first at reduced precision
// and then refined a bit at a time where more scans are asked for than bands (at most
// 10 refinements a band, the precision of 8-bit samples).
void addAcScans(std::vector<jpeg_scan_info> &scans, int component, int count)
{
    const int bands = std::min(count, 63);
    const int refinements = count - bands;
    for (int band = 0; band < bands; ++band) {
        const int first = 1 + band * 63 / bands;
        const int last = (band + 1) * 63 / bands;
        const int bits = refinements / bands + (band < refinements % bands ? 1 : 0);
        scans.push_back(jpeg_scan_info{1, {component, 0, 0, 0}, first, last, 0, bits});
        for (int al = bits - 1; al >= 0; --al)
            scans.push_back(jpeg_scan_info{1, {component, 0, 0, 0}, first, last, al + 1, al});
    }
}

// A greyscale progressive file of `count` scans (2 to 694), made by libjpeg's encoder
// with a script of its own: the DC scan, then the AC coefficients in count - 1 scans.
// Every scan of a one-component file is one pass over the picture.
Bytes greyJpegOfScans(int width, int height, int count)
{
    EncodeOptions options;
    options.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    addAcScans(options.scans, 0, count - 1);
    return encodeJpeg(makeRaster(width, height, 1), JCS_GRAYSCALE, options);
}

// A colour progressive file (4:2:0, or 4:4:4 unless subsampled): the DC scan of all
// three components, then the AC scans of each component in turn.
Bytes colourJpegOfScans(int side, bool subsampled, int lumaScans, int blueScans, int redScans)
{
    EncodeOptions options;
    options.subsample = subsampled;
    options.scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    addAcScans(options.scans, 0, lumaScans);
    addAcScans(options.scans, 1, blueScans);
    addAcScans(options.scans, 2, redScans);
    return encodeJpeg(makeRaster(side, side, 3), JCS_RGB, options);
}

// Scans are paid for by the passes over the picture they make: each counts the blocks
// of its components, a full-resolution one a pass, a 4:2:0 chroma component a quarter.
// A file may make kMaxJpegPasses passes and no more; every script cjpeg can write
// (at most 100 scans, such as the 97 of a file of one luma coefficient a scan) fits.
// The refusal names the ceiling and how far the scans so far go beyond it. Below the free allowance a
// small picture may still have hundreds of scans (TooManyScansStopDecoding).
TEST(JpegHostile, ScanWorkBeyondThePassLimitStopsDecoding)
{
    static_assert(limits::kMaxJpegPasses == 128, "the rows below count to 128 passes");
    constexpr int kSide = 512; // 4096 blocks: 128 passes are far above the free allowance
    static_assert(std::uint64_t(kSide / 8) * (kSide / 8) * limits::kMaxJpegPasses > limits::kFreeJpegBlockVisits);
    const std::string tail = " passes (jpegtran rewrites the file losslessly as one scan)";
    const struct {
        const char *name;
        Bytes jpeg;
        std::size_t scans;
        std::string detail; // empty: decodes
    } rows[] = {
        {"grey, 128 scans: 128 passes", greyJpegOfScans(kSide, kSide, 128), 128, ""},
        {"grey, 129 scans: 129 passes", greyJpegOfScans(kSide, kSide, 129), 129,
         "Too much decoding work: the first 129 scans need 129 passes over 512 x 512 pixels; the limit is 128" + tail},
        {"4:2:0 colour, 97 scans: 72.75 passes", colourJpegOfScans(kSide, true, 63, 16, 17), 97, ""},
        {"4:4:4 colour, 100 scans, cjpeg's most: 102 passes", colourJpegOfScans(kSide, false, 63, 18, 18), 100, ""},
        {"4:2:0 colour, 129 scans: 128 passes", colourJpegOfScans(kSide, true, 126, 1, 1), 129, ""},
        {"4:2:0 colour, 130 scans: 128.25 passes", colourJpegOfScans(kSide, true, 126, 2, 1), 130,
         "Too much decoding work: the first 130 scans need 128.3 passes over 512 x 512 pixels; the limit is 128" + tail},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(findMarkers(row.jpeg, 0xDA).size(), row.scans);
        const Refusal refusal = decodingRefusal(row.jpeg);
        EXPECT_EQ(refusal.text, row.detail.empty() ? "" : jpegError(JERR_BAD_PROGRESSION));
        EXPECT_EQ(refusal.detail, row.detail);
    }
}

// The pixel ceiling counts a JPEG file's entropy-coded bytes: the data of its scans,
// not its tables, application segments, or what follows its
// end marker.
TEST(JpegHostile, OnlyTheScansDataCountsForThePixelCeiling)
{
    const Bytes baseline = encodeJpeg(makeRaster(96, 64, 3), JCS_RGB);
    EncodeOptions progressive;
    progressive.progressive = true;
    struct Row { const char *name; Bytes jpeg; };
    const std::vector<Row> rows = {
        {"baseline", baseline},
        {"progressive", encodeJpeg(makeRaster(96, 64, 3), JCS_RGB, progressive)},
        {"greyscale", encodeJpeg(makeRaster(96, 64, 1), JCS_GRAYSCALE)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::uint64_t data = picturebytes::jpeg(ByteView(r.jpeg.data(), r.jpeg.size()));
        // Everything but the markers, tables and headers: most of a noisy picture's file.
        std::uint64_t scanHeaders = 0;
        for (std::size_t at : findMarkers(r.jpeg, 0xDA))
            scanHeaders += 2 + (std::size_t(r.jpeg.at(at + 2)) << 8 | r.jpeg.at(at + 3));
        EXPECT_GT(data, r.jpeg.size() / 2);
        EXPECT_LT(data, r.jpeg.size() - scanHeaders);
        // A megabyte after the end marker, or an application segment, adds nothing.
        Bytes padded = r.jpeg;
        padded.insert(padded.end(), std::size_t(1) << 20, 0);
        EXPECT_EQ(picturebytes::jpeg(ByteView(padded.data(), padded.size())), data);
        Bytes withSegment = r.jpeg;
        const Bytes app = {0xFF, 0xE5, 0x10, 0x02, 0xFF, 0xD9, 0xFF, 0xDA};
        withSegment.insert(withSegment.begin() + 2, app.begin(), app.end());
        withSegment.insert(withSegment.begin() + 2 + std::ptrdiff_t(app.size()), 0x1000 - 4, 0xFF);
        EXPECT_EQ(picturebytes::jpeg(ByteView(withSegment.data(), withSegment.size())), data);
    }
}

// A tiny picture whose frame claims 32000 x 32000, padded with a megabyte of zeros after
// its end: refused before a bitmap is made, at decoding as at the probe.
TEST(JpegHostile, PaddingAfterTheEndBuysNoPixels)
{
    Bytes jpeg = claimingSize(32000, 32000);
    jpeg.insert(jpeg.end(), std::size_t(1) << 20, 0);
    EXPECT_EQ(firstDecodingError(jpeg), errtext::kOutOfResources);
}

// A file that ends early decodes as designed (the decoder fills the missing rows), and
// the reader says so once per decoding.
TEST(JpegHostile, AFileThatEndsEarlyIsNoted)
{
    const Bytes whole = encodeJpeg(makeRaster(64, 64, 3), JCS_RGB);
    std::vector<std::string> notes;
    setShortDataObserver([&](const std::string &text) { notes.push_back(text); });
    const JpegDecodeResult complete = decodeJpeg(ByteView(whole.data(), whole.size()), false);
    EXPECT_TRUE(notes.empty());
    const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    const JpegDecodeResult half = decodeJpeg(ByteView(cut.data(), cut.size()), false);
    setShortDataObserver({});
    EXPECT_FALSE(half.errorCode.has_value());
    EXPECT_EQ(half.bitmap.width(), 64);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Premature end of JPEG file; the missing rows are grey");
}

} // namespace
