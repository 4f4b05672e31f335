#include "picture/jpeg/JpegDecoding.h"

#include "base/Limits.h"
#include "picture/jpeg/JpegCodec.h"

#include <algorithm>

#include <jerror.h>

namespace tamvid::jpegdecoding {
namespace {

constexpr int kQuantizedColours = 236;

std::uint64_t blocksOf(const jpeg_component_info &component)
{
    return std::uint64_t(component.width_in_blocks) * std::uint64_t(component.height_in_blocks);
}

// Called by the decoder before it reads each row of blocks of a scan (and each group
// of output rows). At the first call for a scan, before any of its data is decoded,
// charges the scan's blocks and ends a file whose scans ask for more work than its
// frame is worth, or that has too many scans.
void checkScanWork(j_common_ptr common)
{
    auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto *work = static_cast<ScanWork *>(cinfo->progress);
    if (cinfo->input_scan_number == work->lastScan)
        return;
    work->lastScan = cinfo->input_scan_number;
    std::uint64_t frameBlocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i)
        frameBlocks += blocksOf(cinfo->comp_info[i]);
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        work->blockVisits += blocksOf(*cinfo->cur_comp_info[i]);
    if (cinfo->input_scan_number > limits::kMaxJpegScans
        || work->blockVisits > limits::jpegBlockVisitBudget(frameBlocks))
        ERREXIT4(cinfo, JERR_BAD_PROGRESSION, cinfo->Ss, cinfo->Se, cinfo->Ah, cinfo->Al);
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
