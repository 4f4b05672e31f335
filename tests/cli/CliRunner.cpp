/*
 * Supplies the command-line tests with picture files built byte by byte in memory and with a way
 * to run tamvid-cli as a separate process. The bitmap builders write the header first, then any
 * colour table, then the pixel data, so the sizes and offsets in the header must be worked out
 * before the data exists. A run writes the input to a file, forks, redirects the child's standard
 * streams to files, waits, and only then reads the output back.
 */
#include "CliRunner.h"

#include "TestSupport.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/MetafileFormat.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <jpeglib.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tamvid::test {

namespace {

// Writes the 54 header bytes (14 + 40) only. The caller must append exactly 4 * colours table
// bytes and then pixelBytes of rows, or the size and offset fields are wrong. For 5 x 5 pixels at
// 8 bits with 16 colours, the offset is 54 + 64 = 118 and the file size is 118 + 40 = 158.
Bytes headers(int width, int height, int bits, int colours, std::size_t pixelBytes)
{
    Bytes b = {'B', 'M'};
    std::uint32_t offset = 54 + 4 * std::uint32_t(colours);
    put32(b, offset + std::uint32_t(pixelBytes)); // file size
    put32(b, 0);                                   // reserved
    put32(b, offset);                              // pixel data offset
    put32(b, 40);                                  // info header size
    put32(b, std::uint32_t(width));
    put32(b, std::uint32_t(height));
    put16(b, 1);    // planes
    put16(b, std::uint32_t(bits));
    put32(b, 0);    // no compression
    put32(b, std::uint32_t(pixelBytes));
    put32(b, 2835); // 72 dpi
    put32(b, 2835);
    put32(b, std::uint32_t(colours));
    put32(b, 0);
    return b;
}

} // namespace

Bytes tinyIcon(std::uint16_t type)
{
    Bytes b;
    put16(b, 0);
    put16(b, type);
    put16(b, 1);                    // one image
    b.insert(b.end(), {2, 2, 0, 0}); // 2 x 2, no palette
    put16(b, 1);
    put16(b, 32);
    put32(b, 40 + 16 + 8);          // the image's bytes
    // 22 is the 6-byte file header plus one 16-byte directory entry, so the DIB header must follow
    // directly.
    put32(b, 22);                   // and where they start
    put32(b, 40);                   // its DIB header: 2 x 4 (the colour rows and the mask's)
    put32(b, 2);
    put32(b, 4);
    put16(b, 1);
    put16(b, 32);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    for (int i = 0; i < 4; ++i)
        put32(b, 0xFF204080u);
    // Mask rows are padded to 32 bits, so two rows of two pixels take 8 bytes, as counted in the
    // size above.
    for (int i = 0; i < 2; ++i)
        put32(b, 0); // the mask: every pixel drawn
    return b;
}

const char *routeName(OpenRoute route)
{
    switch (route) {
    case OpenRoute::Jpeg: return "jpeg";
    case OpenRoute::Metafile: return "metafile";
    case OpenRoute::ByContent: return "auto";
    case OpenRoute::ByExtension: break;
    }
    // Reached for ByExtension and for a value outside the enumerators, so the result is never
    // null.
    return "bitmap";
}

// The pixel data is appended as given: the caller pads the rows and applies the compression. With
// a 12-byte header, compression is ignored because that header has no such field.
Bytes bitmapFile(std::uint32_t infoSize, std::int32_t width, std::int32_t height, int bits, std::uint32_t compression,
                 int colours, const Bytes &pixels)
{
    Bytes b{'B', 'M'};
    // The 12-byte header goes with 3-byte colour entries, larger ones with 4-byte entries: two
    // colours give 14 + 12 + 6 = 32 or 14 + 40 + 8 = 62.
    const std::uint32_t offset = 14 + infoSize + std::uint32_t(colours) * (infoSize == 12 ? 3 : 4);
    put32(b, offset + std::uint32_t(pixels.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, infoSize);
    if (infoSize == 12) {
        put16(b, std::uint32_t(width));
        put16(b, std::uint32_t(height));
        put16(b, 1);
        put16(b, std::uint32_t(bits));
    } else {
        put32(b, std::uint32_t(width));
        put32(b, std::uint32_t(height));
        put16(b, 1);
        put16(b, std::uint32_t(bits));
        put32(b, compression);
        put32(b, std::uint32_t(pixels.size()));
        put32(b, 2835);
        put32(b, 2835);
        put32(b, std::uint32_t(colours));
        put32(b, 0);
        // Zero-fills the rest of a header longer than 40 bytes; at exactly 40 the 54 bytes are
        // already there and nothing changes.
        b.resize(14 + infoSize, 0);
    }
    for (int i = 0; i < colours; ++i) {
        // A ramp from 0 to 255: with 16 colours, entry 5 gives 5 * 255 / 15 = 85. The max avoids
        // dividing by zero when there is a single colour.
        const std::uint8_t v = std::uint8_t(i * 255 / std::max(colours - 1, 1));
        b.insert(b.end(), {v, std::uint8_t(255 - v), std::uint8_t(v / 2)});
        if (infoSize != 12)
            b.push_back(0);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes bmp24(int width, int height, std::uint32_t (*colour)(int x, int y))
{
    // Rounds the row up to a multiple of 4: 101 pixels need 303 bytes and get 304. A height of 0
    // yields a file of headers alone.
    std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    Bytes b = headers(width, height, 24, 0, stride * std::size_t(height));
    for (int y = height - 1; y >= 0; --y) {
        std::size_t start = b.size();
        for (int x = 0; x < width; ++x) {
            std::uint32_t c = colour(x, y);
            b.push_back(std::uint8_t(c >> 16));
            b.push_back(std::uint8_t(c >> 8));
            b.push_back(std::uint8_t(c));
        }
        b.resize(start + stride, 0);
    }
    return b;
}

Bytes bmp8(int width, int height, int colours, int (*index)(int x, int y))
{
    std::size_t stride = (std::size_t(width) + 3) & ~std::size_t(3);
    Bytes b = headers(width, height, 8, colours, stride * std::size_t(height));
    for (int i = 0; i < colours; ++i) {
        b.push_back(std::uint8_t(i * 3));
        // Green differs for each index up to 255, so entries stay distinct even where the other
        // two channels wrap past 255.
        b.push_back(std::uint8_t(255 - i));
        b.push_back(std::uint8_t(i * 7));
        b.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        std::size_t start = b.size();
        for (int x = 0; x < width; ++x)
            b.push_back(std::uint8_t(index(x, y)));
        b.resize(start + stride, 0);
    }
    return b;
}

Bytes jpeg(int width, int height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager exits the process on a fatal libjpeg error, so no failure is
    // returned to the caller.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory and the caller must free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it has to be set first; the quality call then
    // adjusts the tables made here.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[std::size_t(x) * 3] = (unsigned char)(x * 9 + y);
            row[std::size_t(x) * 3 + 1] = (unsigned char)(y * 5);
            row[std::size_t(x) * 3 + 2] = (unsigned char)(x * y);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress. Destroying the compressor does
    // not release the buffer, hence the separate free.
    Bytes result(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return result;
}

std::string asString(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes asBytes(const std::string &text)
{
    // Conversion to an unsigned byte keeps the bits even where char is signed: '\xFF' becomes 255.
    return Bytes(text.begin(), text.end());
}

pid_t startCli(std::vector<std::string> args, const CliChild &child)
{
    args.insert(args.begin(), child.program.empty() ? std::string(TAMVID_CLI_PATH) : child.program);
    // These pointers refer into the strings of args, so args must not change from here on. The
    // array is built before the fork because a child of a multi-threaded process should not
    // allocate memory, and a test may have a writer thread running.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid != 0)
        return pid;
    int in = ::open(child.stdinPath.c_str(), O_RDONLY);
    int out = ::open(child.stdoutPath.c_str(), O_WRONLY | O_CREAT | (child.appendStdout ? O_APPEND : O_TRUNC), 0600);
    int err = ::open(child.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126 means a
    // stream could not be opened, 127 that execv failed.
    if (in < 0 || out < 0 || err < 0)
        ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The test runner may have been started with some signals ignored or blocked.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        ::signal(s, SIG_DFL);
    // A blocked-signal mask survives execv, just as ignored signals do, so it is cleared too.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Soft and hard limits are equal, so an unprivileged program cannot raise its own. The limit
    // also covers the redirected output files; exceeding it raises SIGXFSZ, whose default action
    // ends the process.
    rlimit limit{child.fileSizeLimit, child.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Output goes to files rather than pipes, so the child cannot block on a full pipe while this
// process waits for it.
CliResult runCli(const CliRun &run)
{
    TempDir io;
    CliChild child;
    child.stdinPath = io.file("stdin");
    child.stdoutPath = io.file("stdout");
    child.stderrPath = io.file("stderr");
    child.fileSizeLimit = run.fileSizeLimit;
    child.program = run.program;
    writeFile(child.stdinPath, asBytes(run.input));

    pid_t pid = startCli(run.args, child);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    CliResult result;
    // Death by a signal gives -1, while 126 and 127 from a failed start appear as ordinary exit
    // statuses.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = asString(readFile(child.stdoutPath));
    result.err = asString(readFile(child.stderrPath));
    return result;
}

Bytes halfBlackEmf()
{
    using namespace metafile;
    EmfWriter out;
    // The high bit marks a stock object, so no handle is created. The brush must be selected
    // before the rectangle, since records play in order.
    out.record(emr::kSelectObject, {std::int32_t(0x80000000u | 4)}); // BLACK_BRUSH
    out.record(emr::kRectangle, {0, 0, 10, 10});
    EmfHeader h;
    // 200 * 0.01 mm is 2 mm, and 1000 pixels over 100 mm is 10 per mm, giving 20 pixels across.
    // The bounds are inclusive, so they end at 19 and 9.
    h.frame = IntRect{0, 0, 200, 100};
    h.bounds = IntRect{0, 0, 19, 9};
    h.devicePixels = IntSize{1000, 1000};
    h.deviceMillimetres = IntSize{100, 100};
    h.handleCount = 1;
    return out.finish(h);
}

} // namespace tamvid::test
