#include "picture/jpeg/JpegDecoding.h"

#include "base/Limits.h"
#include "picture/jpeg/JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>

namespace tamvid::jpegdecoding {
namespace {

constexpr int kQuantizedColours = 236;

std::uint64_t blocksOf(const jpeg_component_info &component)
{
    return std::uint64_t(component.width_in_blocks) * std::uint64_t(component.height_in_blocks);
}

// The 8 x 8 blocks that cover the picture: one pass (limits::kMaxJpegPasses).
std::uint64_t pictureBlocks(const jpeg_decompress_struct &cinfo)
{
    return (std::uint64_t(cinfo.image_width) + 7) / 8 * ((std::uint64_t(cinfo.image_height) + 7) / 8);
}

// Passes to one decimal: a count of block visits over the blocks of a pass, rounded up
// (roundUp) or down, so that work beyond a limit never prints as equal to it.
struct PassesText {
    char text[32];
};

PassesText passesText(std::uint64_t visits, std::uint64_t passBlocks, bool roundUp)
{
    const std::uint64_t tenths = (visits * 10 + (roundUp ? passBlocks - 1 : 0)) / passBlocks;
    PassesText out;
    if (tenths % 10)
        std::snprintf(out.text, sizeof out.text, "%llu.%u", static_cast<unsigned long long>(tenths / 10),
                      unsigned(tenths % 10));
    else
        std::snprintf(out.text, sizeof out.text, "%llu", static_cast<unsigned long long>(tenths / 10));
    return out;
}

// Ends the decoding as a fatal error of the decoder does, with the decoder's invalid
// progression code and the given words (cut to the length of the error's text).
[[noreturn]] void stopDecoding(j_decompress_ptr cinfo, const char *text)
{
    auto *err = static_cast<ErrorManager *>(cinfo->err);
    err->code = JERR_BAD_PROGRESSION;
    const std::size_t length = std::min(std::strlen(text), sizeof err->text - 1);
    std::memcpy(err->text, text, length);
    err->text[length] = '\0';
    std::longjmp(err->jump, 1);
}

// Called by the decoder before it reads each row of blocks of a scan (and each group
// of output rows). At the first call for a scan, before any of its data is decoded,
// charges the scan's blocks and ends a file whose scans ask for more passes over the
// picture than the ceiling allows, or that has too many scans. It runs inside
// libjpeg's frames, so it holds nothing with a destructor.
void checkScanWork(j_common_ptr common)
{
    auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto *work = static_cast<ScanWork *>(cinfo->progress);
    if (cinfo->input_scan_number == work->lastScan)
        return;
    work->lastScan = cinfo->input_scan_number;
    char text[512];
    if (cinfo->input_scan_number > limits::kMaxJpegScans) {
        std::snprintf(text, sizeof text,
                      "Too many scans: the file has more than %d; the limit is %d"
                      " (jpegtran rewrites it losslessly as one scan)",
                      limits::kMaxJpegScans, limits::kMaxJpegScans);
        stopDecoding(cinfo, text);
    }
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        work->blockVisits += blocksOf(*cinfo->cur_comp_info[i]);
    const std::uint64_t passBlocks = std::max<std::uint64_t>(pictureBlocks(*cinfo), 1);
    const std::uint64_t budget = limits::jpegBlockVisitBudget(passBlocks);
    if (work->blockVisits > budget) {
        std::snprintf(text, sizeof text,
                      "Too much decoding work: the first %d scans need %s passes over %u x %u pixels;"
                      " the limit is %s passes (jpegtran rewrites the file losslessly as one scan)",
                      cinfo->input_scan_number, passesText(work->blockVisits, passBlocks, true).text,
                      unsigned(cinfo->image_width), unsigned(cinfo->image_height),
                      passesText(budget, passBlocks, false).text);
        stopDecoding(cinfo, text);
    }
}

} // namespace

void errorExit(j_common_ptr cinfo)
{
    auto *err = static_cast<ErrorManager *>(cinfo->err);
    err->code = err->msg_code;
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

void useScanWork(jpeg_decompress_struct &cinfo, ScanWork &work)
{
    work.progress_monitor = checkScanWork;
    work.lastScan = 0;
    work.blockVisits = 0;
    cinfo.progress = &work;
}

Output useDecodeSettings(jpeg_decompress_struct &c, bool quantizeColour)
{
    c.scale_num = 1;
    c.scale_denom = 1;
    c.dct_method = JDCT_FLOAT;
    c.do_fancy_upsampling = TRUE;
    c.do_block_smoothing = TRUE;
    c.buffered_image = FALSE;

    Output output;
    switch (c.num_components) {
    case 1:
        output = Output::Indexed;
        break;
    case 3:
        // BGR is the storage order of a 24-bit bitmap; libjpeg-turbo's extended colour
        // spaces give the same values as RGB in that order, so no per-row swap is needed.
        output = quantizeColour ? Output::Indexed : Output::Bgr;
        if (output == Output::Bgr)
            c.out_color_space = JCS_EXT_BGR;
        break;
    case 4:
        // CMYK, or YCCK that libjpeg converts to CMYK (its default output for both).
        output = Output::Cmyk;
        break;
    default:
        // Two components or more than four: asking for RGB makes the decoder refuse the
        // file at the start of decompression, with its own message code.
        output = Output::Bgr;
        c.out_color_space = JCS_RGB;
        break;
    }
    if (output == Output::Indexed) {
        // The quantizer's defaults stay: Floyd-Steinberg dithering, and the two-pass
        // quantizer for colour output (libjpeg uses one pass for greyscale).
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = kQuantizedColours;
    }
    return output;
}

int outputComponents(Output output)
{
    return output == Output::Indexed ? 1 : output == Output::Bgr ? 3 : 4;
}

void checkOutput(j_decompress_ptr cinfo, int expectedComponents)
{
    if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height
        || cinfo->output_components != expectedComponents)
        ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
}

bool startDecompress(jpeg_decompress_struct &cinfo, ErrorManager &err, int expectedComponents)
{
    if (setjmp(err.jump))
        return false;
    jpeg_start_decompress(&cinfo);
    checkOutput(&cinfo, expectedComponents);
    return true;
}

bool finishDecompress(jpeg_decompress_struct &cinfo, ErrorManager &err)
{
    if (setjmp(err.jump))
        return false;
    jpeg_finish_decompress(&cinfo);
    return true;
}

std::vector<ColorValue> quantizerPalette(const jpeg_decompress_struct &c)
{
    std::vector<ColorValue> palette;
    const int count = std::clamp(c.actual_number_of_colors, 0, 256);
    if (c.colormap) {
        palette.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            if (c.out_color_components >= 3)
                palette.push_back(makeColor(c.colormap[0][i], c.colormap[1][i], c.colormap[2][i]));
            else
                palette.push_back(makeColor(c.colormap[0][i], c.colormap[0][i], c.colormap[0][i]));
        }
    }
    return palette;
}

void cmykRowToBgr(const JSAMPLE *in, std::uint8_t *out, JDIMENSION width, bool adobeInverted)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = std::uint8_t(cmykToRgbChannel(in[2], in[3], adobeInverted));
        out[1] = std::uint8_t(cmykToRgbChannel(in[1], in[3], adobeInverted));
        out[2] = std::uint8_t(cmykToRgbChannel(in[0], in[3], adobeInverted));
    }
}

} // namespace tamvid::jpegdecoding
