// Times by hand (hyperfine) the JPEG row reader against the whole-picture decoder:
//     tamvid-jpeg-rows rows FILE [BATCH]   every row through openJpegRows, BATCH at a time (16)
//     tamvid-jpeg-rows whole FILE          the file read whole, decodeJpeg, convertTo32
// Prints the picture's size and a checksum of its 32-bit rows.
#include "base/FileIO.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/jpeg/JpegRows.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

using namespace tamvid;

namespace {

std::uint64_t mix(std::uint64_t sum, const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; i += 64)
        sum = sum * 1099511628211u + bytes[i];
    return sum;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tamvid-jpeg-rows rows|whole FILE [BATCH]\n");
        return 2;
    }
    try {
        std::uint64_t sum = 0;
        int width = 0, height = 0;
        if (std::strcmp(argv[1], "rows") == 0) {
            const int batch = argc > 3 ? std::atoi(argv[3]) : 16;
            auto rows = openJpegRows(argv[2]);
            if (!rows) {
                std::fprintf(stderr, "left to the whole-picture decoder\n");
                return 1;
            }
            width = rows->width();
            height = rows->height();
            std::vector<std::uint8_t> out(std::size_t(width) * 4 * std::size_t(batch));
            for (int y = 0; y < height;) {
                const int count = std::min(batch, height - y);
                rows->readRows(count, out.data());
                sum = mix(sum, out.data(), std::size_t(width) * 4 * std::size_t(count));
                y += count;
            }
        } else {
            const FileBytes bytes = readWholeFile(argv[2]);
            JpegDecodeResult result = decodeJpeg(bytes.view(), false);
            result.bitmap.convertTo32();
            width = result.bitmap.width();
            height = result.bitmap.height();
            for (int y = 0; y < height; ++y)
                sum = mix(sum, result.bitmap.scanLine(y), std::size_t(width) * 4);
        }
        std::printf("%d x %d %016llx\n", width, height, static_cast<unsigned long long>(sum));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
