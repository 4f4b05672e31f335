// Writes the seeds of the raster fuzz targets into FOLDER/<target>/, and of the JPEG row
// reader's target the kinds cjpeg does not make (make-seeds.sh adds cjpeg's).
#include "FormatFixtures.h"
#include "JpegTestSupport.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

using namespace tamvid::test;

// Each seed gets one trait through its options, or a pairing such as YCCK with progressive. mkdir
// makes just the last folder level, so the parent must exist; its result is ignored, which lets a
// second run reuse the folder and overwrite the files.
void writeJpegRowSeeds(const std::string &folder)
{
    ::mkdir(folder.c_str(), 0755);
    EncodeOptions plain;
    EncodeOptions noAdobe;
    noAdobe.adobeMarker = false;
    EncodeOptions ycck;
    ycck.storeAs = JCS_YCCK;
    // Copied after storeAs is set, so this seed is both YCCK and progressive.
    EncodeOptions ycckProgressive = ycck;
    ycckProgressive.progressive = true;
    EncodeOptions wide; // 4:2:2
    wide.lumaH = 2;
    wide.lumaV = 1;
    EncodeOptions tall; // 4:4:0
    tall.lumaH = 1;
    tall.lumaV = 2;
    EncodeOptions restartsProgressive;
    restartsProgressive.restartRows = 1;
    restartsProgressive.progressive = true;
    // The component count must fit the colour space: 4 for CMYK, 3 for RGB, 1 for grey.
    const struct {
        const char *name;
        int components;
        J_COLOR_SPACE space;
        EncodeOptions options;
    } seeds[] = {
        {"cmyk-adobe.jpg", 4, JCS_CMYK, plain},
        {"cmyk.jpg", 4, JCS_CMYK, noAdobe},
        {"ycck.jpg", 4, JCS_CMYK, ycck},
        {"ycck-progressive.jpg", 4, JCS_CMYK, ycckProgressive},
        {"422.jpg", 3, JCS_RGB, wide},
        {"440.jpg", 3, JCS_RGB, tall},
        {"restarts-progressive.jpg", 3, JCS_RGB, restartsProgressive},
        {"grey-restarts-progressive.jpg", 1, JCS_GRAYSCALE, restartsProgressive},
    };
    // A grey 256 x 256 picture in 140 scans, one coefficient a band, refined bit by bit:
    // 140 passes, beyond the JPEG work limit of 128.
    EncodeOptions manyScans;
    // The DC scan comes first, as progressive JPEG requires before a component's AC scans.
    manyScans.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k <= 63; ++k) {
        // For k = 5, bits is 2: a first scan at Al 2, then refinements 2 to 1 and 1 to 0, three
        // scans. For k = 20 there are two. In all 1 + 13 * 3 + 50 * 2 = 140.
        const int bits = k <= 13 ? 2 : 1;
        manyScans.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, bits});
        for (int al = bits - 1; al >= 0; --al)
            manyScans.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    const Bytes beyondTheWorkLimit = encodeJpeg(makeRaster(256, 256, 1), JCS_GRAYSCALE, manyScans);
    if (std::FILE *f = std::fopen((folder + "/grey-140-scans.jpg").c_str(), "wb")) {
        std::fwrite(beyondTheWorkLimit.data(), 1, beyondTheWorkLimit.size(), f);
        std::fclose(f);
    }
    for (const auto &seed : seeds) {
        // Neither 29 nor 37 is a multiple of 8, so the right and bottom blocks are partly filled.
        const Bytes bytes = encodeJpeg(makeRaster(29, 37, seed.components), seed.space, seed.options);
        if (bytes.empty())
            continue;
        if (std::FILE *f = std::fopen((folder + "/" + seed.name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
}

} // namespace

// The shared fixtures are written first, then the JPEG row seeds in a subfolder named after their
// target. A wrong argument count returns 2 before anything is written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_make_raster_seeds FOLDER\n", stderr);
        return 2;
    }
    tamvid::fixtures::writeSeeds(argv[1]);
    writeJpegRowSeeds(std::string(argv[1]) + "/fuzz_jpeg_rows");
    return 0;
}
