// The hot paths of hiding and revealing a message, on generated pictures: reading a
// bitmap file of each pixel format (from bytes in memory and from the file), conversion
// to 32 bits, EmbedMessage, MarkDelta, ExtractMessage, the 32-bit bitmap writer and the
// JPEG route. Pictures are 3000 x 2000 unless TAMVID_BENCH_WIDTH and _HEIGHT say
// otherwise; files go to TAMVID_BENCH_DIR (default /dev/shm, else /tmp).
//
//     tamvid-bench [--benchmark_filter=...]

#include "picture/bmp/BmpCodec.h"
#include "engine/Engine.h"
#include "base/AtomicFileWriter.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/open/OriginalRoutes.h"
#include "engine/ProgressReporter.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace tamvid;

namespace {

// Accepts only a value that atoi reads as positive, so an unset, non-numeric, zero or negative
// variable gives the fallback. Trailing text is ignored: "640px" counts as 640.
int envInt(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The environment is read again at every call, while bitmapFile keeps its pictures by bit depth
// alone, so both sizes must stay the same for the whole run.
int benchWidth() { return envInt("TAMVID_BENCH_WIDTH", 3000); }
int benchHeight() { return envInt("TAMVID_BENCH_HEIGHT", 2000); }

std::string benchDir()
{
    if (const char *v = std::getenv("TAMVID_BENCH_DIR"))
        return v;
    // On Linux /dev/shm is held in memory, which keeps disk speed out of the file timings.
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

std::string benchFile(const std::string &name)
{
    // The process id keeps two runs at the same time from writing each other's files.
    return benchDir() + "/tamvid-bench-" + std::to_string(::getpid()) + "-" + name;
}

// Removes the benchmark's files when the program ends.
struct FileCleanup {
    std::vector<std::string> files;
    ~FileCleanup()
    {
        // A path may be listed more than once, because the library can call a benchmark function
        // several times while it settles the iteration count. The repeated remove then fails and
        // its result is ignored.
        for (const auto &f : files)
            std::remove(f.c_str());
    }
} g_cleanup;

PixelFormat formatOf(int bits)
{
    switch (bits) {
    case 1: return PixelFormat::Bit1;
    case 4: return PixelFormat::Bit4;
    case 8: return PixelFormat::Bit8;
    case 16: return PixelFormat::Bit16;
    case 32: return PixelFormat::Bit32;
    default: return PixelFormat::Bit24;
    }
}

// A photograph-like picture in the given format: smooth gradients with grain.
TBitmap makePicture(int bits, int width, int height)
{
    std::vector<ColorValue> palette;
    // Only the indexed formats get a palette, with all 2^bits entries, so any index found in the
    // pixel data has a colour. With 4 bits n is 16, and entry 1 is (17, 238, 37).
    if (bits <= 8) {
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i)
            palette.push_back(makeColor(i * 255 / (n - 1), 255 - i * 255 / (n - 1), (i * 37) & 0xFF));
    }
    TBitmap bmp = TBitmap::create(formatOf(bits), width, height, palette);
    // A fixed seed gives the same picture in every run, so timings can be compared.
    std::uint32_t seed = 12345;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::uint8_t *p = bmp.mutableScanLine(y);
        if (bits == 24 || bits == 32) {
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The top five bits give 0 to 31, hence grain from -16 to 15. The high bits are
                // used because the low bits of such a generator repeat after short cycles.
                const int grain = int(seed >> 27) - 16;
                const int c[3] = {(x + y) * 255 / (width + height) + grain, 255 * y / height + grain,
                                  255 * x / width + grain};
                // Grain can push a channel past either end; without the clamp -16 would wrap to
                // 240 and leave bright specks in dark areas. The fourth byte of a 32-bit pixel is
                // not written here.
                for (int k = 0; k < 3; ++k)
                    p[std::size_t(x) * std::size_t(bits / 8) + std::size_t(k)] =
                        std::uint8_t(std::clamp(c[k], 0, 255));
            }
        } else {
            // Goes by bytes over the whole stride, row padding included, since a byte may hold
            // eight pixels, two, one or half of one.
            for (std::size_t i = 0; i < bmp.stride(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                p[i] = std::uint8_t(seed >> 24);
            }
        }
    }
    return bmp;
}

std::vector<std::uint8_t> fileBytesOf(const TBitmap &bmp)
{
    MemorySink sink;
    writeBmp(bmp, sink);
    return sink.bytes;
}

// The bitmap file of each format, made once.
const std::vector<std::uint8_t> &bitmapFile(int bits)
{
    // A map leaves its elements in place when others are added, so a reference returned earlier
    // stays valid after further depths are made.
    static std::map<int, std::vector<std::uint8_t>> files;
    auto it = files.find(bits);
    if (it == files.end())
        it = files.emplace(bits, fileBytesOf(makePicture(bits, benchWidth(), benchHeight()))).first;
    return it->second;
}

const std::string &bitmapPath(int bits)
{
    static std::map<int, std::string> paths;
    auto it = paths.find(bits);
    if (it == paths.end()) {
        const std::string path = benchFile("picture" + std::to_string(bits) + ".bmp");
        AtomicFileWriter writer(path);
        writer.write(bitmapFile(bits).data(), bitmapFile(bits).size());
        writer.commit();
        g_cleanup.files.push_back(path);
        // Entered last, so if the writer throws, no path is remembered and a later call tries
        // again.
        it = paths.emplace(bits, path).first;
    }
    return it->second;
}

std::string message10k()
{
    std::string m;
    std::uint32_t seed = 7;
    while (m.size() < 10240) {
        seed = seed * 1664525u + 1013904223u;
        // The remainder picks one of 26 letters: a top byte of 200 gives 18, which is S. The text
        // therefore never holds a zero byte.
        m.push_back(char('A' + (seed >> 24) % 26));
    }
    return m;
}

void setPixels(benchmark::State &state)
{
    // Must follow the timed loop, when the iteration count is final; the library then reports
    // pixels per second. The product is 64-bit because at 3000 x 2000 it passes the 32-bit signed
    // limit from 358 iterations on.
    state.SetItemsProcessed(state.iterations() * std::int64_t(benchWidth()) * benchHeight());
}

// ---- reading ----

void BM_ReadBmp(benchmark::State &state)
{
    // Fetched before the loop, so making the picture is not timed.
    const auto &bytes = bitmapFile(int(state.range(0)));
    for (auto _ : state) {
        TBitmap bmp = readBmp(bytes);
        // Makes the result count as used, so the compiler cannot drop the work. The bitmap is also
        // destroyed inside the loop, so freeing it is part of the time.
        benchmark::DoNotOptimize(bmp.scanLine(0));
    }
    setPixels(state);
}
BENCHMARK(BM_ReadBmp)->ArgName("bits")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_LoadBmpFile(benchmark::State &state)
{
    // The file is written before timing starts, so the loop normally reads it from the system's
    // cache.
    const std::string &path = bitmapPath(int(state.range(0)));
    for (auto _ : state) {
        TBitmap bmp = loadBmpFile(path, BmpLoad::AsStored);
        benchmark::DoNotOptimize(bmp.scanLine(0));
    }
    setPixels(state);
}
BENCHMARK(BM_LoadBmpFile)->ArgName("bits")->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// Reading and converting in one pass, as tamvid-cli hide does.
void BM_LoadBmpFileConverted(benchmark::State &state)
{
    const std::string &path = bitmapPath(int(state.range(0)));
    for (auto _ : state) {
        TBitmap bmp = loadBmpFile(path, BmpLoad::Converted32);
        benchmark::DoNotOptimize(bmp.scanLine(0));
    }
    setPixels(state);
}
// Depths 8 and 24 also appear in BM_LoadBmpFile and BM_ConvertTo32, whose summed times show what
// the single pass saves.
BENCHMARK(BM_LoadBmpFileConverted)->ArgName("bits")->Arg(8)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

// ---- conversion ----

void BM_ConvertTo32(benchmark::State &state)
{
    const TBitmap original = readBmp(bitmapFile(int(state.range(0))));
    for (auto _ : state) {
        // convertTo32 changes the bitmap in place, so each pass needs a fresh copy or only the
        // first would convert anything. The cost of copying is included in the figure.
        TBitmap copy(original);
        copy.convertTo32();
        benchmark::DoNotOptimize(copy.scanLine(0));
    }
    setPixels(state);
}
BENCHMARK(BM_ConvertTo32)->ArgName("bits")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

// ---- the engine ----

struct Pictures {
    TPicture original, target, delta;
    NullProgress progress;
    std::string message = message10k();
    // Only original is filled here, so benchmarks that need a finished target call EmbedMessage
    // once before their loop.
    Pictures() { original.assign(readBmp(bitmapFile(24))); }
};

void BM_EmbedMessage(benchmark::State &state)
{
    Pictures p;
    for (auto _ : state) {
        EmbedMessage(p.message, p.original, p.target, p.delta, p.progress);
        benchmark::DoNotOptimize(p.target.bitmap().scanLine(0));
    }
    setPixels(state);
}
BENCHMARK(BM_EmbedMessage)->Unit(benchmark::kMillisecond);

void BM_MarkDelta(benchmark::State &state)
{
    Pictures p;
    EmbedMessage(p.message, p.original, p.target, p.delta, p.progress);
    for (auto _ : state)
        MarkDelta(p.original, p.target, p.delta, p.progress);
    setPixels(state);
}
BENCHMARK(BM_MarkDelta)->Unit(benchmark::kMillisecond);

// The whole comparison, as the window's Decrypt Image runs it.
void BM_ExtractMessage(benchmark::State &state)
{
    Pictures p;
    EmbedMessage(p.message, p.original, p.target, p.delta, p.progress);
    for (auto _ : state) {
        std::string text;
        ExtractMessage(p.original, p.target, p.progress, text);
        benchmark::DoNotOptimize(text.data());
    }
    setPixels(state);
}
BENCHMARK(BM_ExtractMessage)->Unit(benchmark::kMillisecond);

// ---- writing ----

void BM_WriteBmp32(benchmark::State &state)
{
    Pictures p;
    EmbedMessage(p.message, p.original, p.target, p.delta, p.progress);
    const std::string path = benchFile("target.bmp");
    g_cleanup.files.push_back(path);
    for (auto _ : state)
        p.target.saveToFile(path);
    setPixels(state);
}
BENCHMARK(BM_WriteBmp32)->Unit(benchmark::kMillisecond);

// ---- the JPEG route ----

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to mgr, and the error handler casts
    // it to JpegError to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The 24-bit picture as a JPEG file of quality 90, through libjpeg.
std::vector<std::uint8_t> encodeJpeg(const TBitmap &bmp)
{
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    // The default handler ends the process; this one jumps back to the setjmp below, which then
    // returns 1.
    err.mgr.error_exit = [](j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); };
    unsigned char *out = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&c);
    // Starting from a null pointer and size 0, libjpeg allocates the buffer itself and the caller
    // must release it with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(bmp.width());
    c.image_height = JDIMENSION(bmp.height());
    c.input_components = 3;
    // Matches the blue, green, red byte order of the scan lines, so rows go in unchanged. It must
    // be set before jpeg_set_defaults, which chooses settings from it, and the quality after,
    // since the defaults would overwrite it.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bmp.scanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Built after the last libjpeg call, so an error jump never skips this vector's destructor.
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

const std::vector<std::uint8_t> &jpegFile()
{
    static const std::vector<std::uint8_t> bytes = encodeJpeg(readBmp(bitmapFile(24)));
    return bytes;
}

void BM_JpegDecode(benchmark::State &state)
{
    for (auto _ : state) {
        JpegDecodeResult r = decodeJpeg(jpegFile(), false);
        benchmark::DoNotOptimize(r.bitmap.scanLine(0));
    }
    setPixels(state);
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond);

// Open Original Image's JPEG route and the conversion that Encrypt Image makes of it.
void BM_JpegRoute(benchmark::State &state)
{
    const std::string path = benchFile("picture.jpg");
    {
        // The inner block destroys the writer before the timed loop opens the file.
        AtomicFileWriter writer(path);
        writer.write(jpegFile().data(), jpegFile().size());
        writer.commit();
    }
    g_cleanup.files.push_back(path);
    for (auto _ : state) {
        TPicture original, target;
        loadJpegOriginal(original, path);
        target.assign(original);
        // A reference, so the conversion changes the bitmap held by target and not a local copy.
        TBitmap &bmp = target.bitmap();
        bmp.convertTo32();
        benchmark::DoNotOptimize(bmp.scanLine(0));
    }
    setPixels(state);
}
BENCHMARK(BM_JpegRoute)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
