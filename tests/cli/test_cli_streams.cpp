// A picture read from a pipe answers info and capacity exactly as the same bytes in a
// regular file do (output, exit status, error text), and capacity reads no more of the
// pipe than its answer needs: a stream that never ends after a valid picture is
// answered, and left unread.

#include "CliRunner.h"
#include "FormatFixtures.h"
#include "TestSupport.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfToWmf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tamvid::test {
namespace {

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes cut(const Bytes &b, std::size_t size)
{
    return Bytes(b.begin(), b.begin() + std::ptrdiff_t(std::min(size, b.size())));
}

// Bytes that look like nothing, the same on every run.
Bytes noise(std::size_t size)
{
    Bytes b(size);
    std::uint32_t state = 12345;
    for (std::uint8_t &c : b) {
        state = state * 1103515245u + 12345u;
        c = std::uint8_t(state >> 24);
    }
    return b;
}

// The JPEG with its frame header's size changed, and a comment segment of `comment`
// bytes put in front of its tables.
Bytes jpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height, std::size_t comment)
{
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[at + 5] = std::uint8_t(height >> 8);
            jpeg[at + 6] = std::uint8_t(height);
            jpeg[at + 7] = std::uint8_t(width >> 8);
            jpeg[at + 8] = std::uint8_t(width);
            break;
        }
        at += 2 + std::size_t(jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    Bytes segment;
    while (comment > 0) {
        const std::size_t n = std::min<std::size_t>(comment, 65533);
        segment.insert(segment.end(), {0xFF, 0xFE, std::uint8_t((n + 2) >> 8), std::uint8_t(n + 2)});
        segment.insert(segment.end(), n, 'c');
        comment -= n;
    }
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// The PNG with the byte at `at` (inside its first IDAT's data) changed.
Bytes damagedIdat(Bytes png)
{
    for (std::size_t at = 8; at + 8 < png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)) == "IDAT") {
            for (std::size_t i = 2; i < length; i += 3)
                png[at + 8 + i] ^= 0x5A;
            break;
        }
        at += 12 + length;
    }
    return png;
}

struct PipeRun {
    CliResult result;
    bool ended = false;          // the program ended within the time given
    std::uint64_t written = 0;   // bytes the program took from the pipe (or the pipe held)
};

// Runs tamvid-cli with standard input a pipe carrying `bytes`, then `zeros` zero bytes
// as far as the program reads them, and waits for it at most two minutes.
PipeRun runOnPipe(const std::vector<std::string> &args, const Bytes &bytes, std::uint64_t zeros = 0)
{
    std::signal(SIGPIPE, SIG_IGN);
    TempDir io;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    CliChild child;
    child.stdinPath = "/proc/self/fd/" + std::to_string(fds[0]);
    child.stdoutPath = io.file("stdout");
    child.stderrPath = io.file("stderr");
    const pid_t pid = startCli(args, child);
    ::close(fds[0]);
    std::atomic<std::uint64_t> written{0};
    std::thread writer([&, fd = fds[1]] {
        const Bytes block(65536, 0);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
            written += std::uint64_t(n);
        }
        for (std::uint64_t left = zeros; left > 0 && written >= bytes.size();) {
            const ssize_t n = ::write(fd, block.data(), std::size_t(std::min<std::uint64_t>(left, block.size())));
            if (n <= 0)
                break;
            left -= std::uint64_t(n);
            written += std::uint64_t(n);
        }
        ::close(fd);
    });
    PipeRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.ended = WIFEXITED(status);
    writer.join();
    run.written = written;
    run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.result.out = asString(readFile(child.stdoutPath));
    run.result.err = asString(readFile(child.stderrPath));
    return run;
}

// The same result with the file's name in place of standard input's.
CliResult naming(CliResult r, const std::string &fileName)
{
    for (std::size_t at; (at = r.err.find(fileName)) != std::string::npos;)
        r.err.replace(at, fileName.size(), "standard input");
    return r;
}

struct Picture {
    std::string name;
    Bytes bytes;
    bool whole = true;    // a complete picture: it answers the same with bytes after it
    bool info = true;     // info is asked too (not of a picture that costs a large decode)
    std::vector<std::string> route = {};
    bool wholeData = false; // the kind whose answer needs the whole data
};

std::vector<Picture> bitmaps()
{
    std::vector<Picture> p;
    const auto plain = [](int x, int y) { return std::uint32_t(x * 40 + y * 3); };
    p.push_back({"24-bit bitmap", bmp24(9, 5, plain)});
    p.push_back({"8-bit bitmap", bmp8(9, 5, 16, [](int x, int y) { return (x + y) % 16; })});
    p.push_back({"1-bit bitmap", bitmapFile(40, 20, 3, 1, 0, 2, Bytes(12, 0xA5))});
    p.push_back({"OS/2 bitmap", bitmapFile(12, 4, 2, 8, 0, 4, Bytes{0, 1, 2, 3, 3, 2, 1, 0})});
    p.push_back({"top-down 32-bit bitmap", bitmapFile(40, 2, -2, 32, 0, 0, noise(16))});
    p.push_back({"run-length bitmap", bitmapFile(40, 4, 2, 8, 1, 4, Bytes{4, 1, 0, 0, 4, 2, 0, 1})});
    p.push_back({"bitmap with short pixel data", cut(bmp24(9, 5, plain), 100), false});
    p.push_back({"bitmap of 32000 x 32000 over a few bytes", bitmapFile(40, 32000, 32000, 24, 0, 0, noise(300)), false});
    p.push_back({"bitmap headers cut short", Bytes{'B', 'M', 1, 2, 3}, false});
    p.push_back({"no known signature", asBytes("not a picture"), false});
    p.push_back({"nothing", Bytes{}, false});
    return p;
}

std::vector<Picture> jpegs()
{
    std::vector<Picture> p;
    // A header longer than the first bytes read; its size beyond the free allowance is
    // paid for by its scan (a large decode: capacity only).
    const Bytes longHeader = jpegClaiming(jpeg(512, 512), 8200, 8200, 100000);
    p.push_back({"JPEG", jpeg(48, 24)});
    p.push_back({"JPEG cut in half", cut(jpeg(64, 64), jpeg(64, 64).size() / 2), false});
    p.push_back({"JPEG cut in its header", cut(jpeg(64, 64), 100), false});
    p.push_back({"JPEG claiming 20000 x 20000", jpegClaiming(jpeg(16, 16), 20000, 20000, 0), false});
    p.push_back({"JPEG of a long header claiming 8200 x 8200", longHeader, true, false});
    p.push_back({"JPEG by the JPEG route", jpeg(40, 8), true, true, {"--route", "jpeg"}});
    p.push_back({"JPEG of a long header by the JPEG route", longHeader, true, false, {"--route", "jpeg"}});
    return p;
}

std::vector<Picture> libraryFormats()
{
    using namespace fixtures;
    std::vector<Picture> p;
    const Bytes png = fixtures::png(40, 30, 6, 8, true, translucent);
    p.push_back({"PNG", png});
    p.push_back({"PNG cut short", cut(png, png.size() - 30), false});
    p.push_back({"PNG of damaged data", damagedIdat(png), false});
    const auto fewColours = [](int x, int y) { return Rgba{std::uint8_t(x % 8 * 30), std::uint8_t(y % 4 * 60), 5, 255}; };
    p.push_back({"GIF", gif(33, 20, fewColours, true)});
    p.push_back({"GIF cut short", cut(gif(33, 20, fewColours, false), 200), false});
    p.push_back({"WebP", webpLossless(9, 5, colourful)});
    p.push_back({"lossy WebP", webpLossy(16, 16, colourful)});
    p.push_back({"WebP cut short", cut(webpLossy(16, 16, colourful), 40), false});
    p.push_back({"TIFF", tiff(9, 5, TiffLayout{}, colourful), true, true, {}, true});
    TiffLayout tiled;
    tiled.tileSide = 16;
    tiled.compression = 8;
    tiled.bigEndian = true;
    p.push_back({"tiled big-endian TIFF", tiff(20, 18, tiled, colourful), true, true, {}, true});
    p.push_back({"TIFF claiming 32000 x 32000", tiffClaiming(32000, 32000), false});
    p.push_back({"TIFF cut short", cut(tiff(9, 5, TiffLayout{}, colourful), 60), false});
    const Bytes heic = fixtures::heic(16, 8, colourful);
    if (!heic.empty()) {
        p.push_back({"HEIC", heic, true, true, {}, true});
        p.push_back({"HEIC cut short", cut(heic, heic.size() / 2), false});
    }
    const Bytes avif = fixtures::avif(16, 8, colourful, false);
    if (!avif.empty()) {
        p.push_back({"AVIF", avif, true, true, {}, true});
        p.push_back({"AVIF cut short", cut(avif, avif.size() - 10), false});
    }
    return p;
}

std::vector<Picture> iconsAndMetafiles()
{
    std::vector<Picture> p;
    p.push_back({"icon", tinyIcon(1)});
    p.push_back({"cursor", tinyIcon(2)});
    p.push_back({"icon directory cut short", cut(tinyIcon(1), 10), false});
    const Bytes emf = halfBlackEmf();
    p.push_back({"enhanced metafile", emf, true, true, {}, true});
    p.push_back({"enhanced metafile by the metafile route", emf, true, true, {"--route", "metafile"}, true});
    p.push_back({"enhanced metafile cut short", cut(emf, emf.size() - 20), false});
    const Bytes wmf = metafile::convertEmfToWmf(metafile::EmfDocument::fromBytes(ByteView(emf.data(), emf.size())), 20, 10, 96);
    p.push_back({"placeable metafile", wmf, true, true, {}, true});
    return p;
}

std::vector<std::string> arguments(const char *command, const Picture &picture, const std::string &file)
{
    std::vector<std::string> args{command};
    args.insert(args.end(), picture.route.begin(), picture.route.end());
    args.push_back(file);
    return args;
}

// Info and capacity of a pipe give what they give for a regular file of the same bytes;
// capacity too for a whole picture followed by noise (which a pipe leaves unread).
void expectPipesAnswerAsFiles(const std::vector<Picture> &pictures)
{
    TempDir dir;
    const std::string file = dir.file("picture"); // no extension: the content tells
    for (const Picture &picture : pictures) {
        for (const bool tail : {false, true}) {
            if (tail && !picture.whole)
                continue;
            const Bytes bytes = tail ? picture.bytes + noise(100000) : picture.bytes;
            writeFile(file, bytes);
            for (const char *command : {"info", "capacity"}) {
                if (std::string(command) == "info" && (!picture.info || tail))
                    continue;
                SCOPED_TRACE(std::string(command) + " of " + picture.name + (tail ? ", then noise" : ""));
                const CliResult fromFile = naming(runCli(arguments(command, picture, file)), file);
                const PipeRun fromPipe = runOnPipe(arguments(command, picture, "-"), bytes);
                ASSERT_TRUE(fromPipe.ended);
                EXPECT_EQ(fromPipe.result.status, fromFile.status);
                EXPECT_EQ(fromPipe.result.out, fromFile.out);
                EXPECT_EQ(fromPipe.result.err, fromFile.err);
            }
        }
    }
}

// Verify info and capacity of a pipe give what they give for a regular file of the same
// bytes, for every format, whole, cut short, hostile or damaged.
TEST(CliStreams, BitmapsThroughAPipeAnswerAsTheirFiles)
{
    expectPipesAnswerAsFiles(bitmaps());
}

TEST(CliStreams, JpegsThroughAPipeAnswerAsTheirFiles)
{
    expectPipesAnswerAsFiles(jpegs());
}

TEST(CliStreams, LibraryFormatsThroughAPipeAnswerAsTheirFiles)
{
    expectPipesAnswerAsFiles(libraryFormats());
}

TEST(CliStreams, IconsAndMetafilesThroughAPipeAnswerAsTheirFiles)
{
    expectPipesAnswerAsFiles(iconsAndMetafiles());
}

// A pipe that carries a whole picture and then never ends (zeros for as long as it is
// read, up to a gibibyte) is answered as the picture alone is, and the program ends.
// Every kind stops where its header lets it need no more (a TIFF file's strips may lie
// anywhere: 16 MiB past its directory); capacity of a kind whose first bytes answer it
// reads only those.
void expectEndlessPipesAnswered(const char *command)
{
    TempDir dir;
    const std::string file = dir.file("picture");
    for (const std::vector<Picture> &group : {bitmaps(), jpegs(), libraryFormats(), iconsAndMetafiles()}) {
        for (const Picture &picture : group) {
            if (!picture.whole || (std::string(command) == "info" && !picture.info))
                continue;
            SCOPED_TRACE(std::string(command) + " of " + picture.name);
            writeFile(file, picture.bytes);
            const CliResult expected = runCli(arguments(command, picture, file));
            ASSERT_EQ(expected.status, 0) << expected.err;
            const PipeRun endless = runOnPipe(arguments(command, picture, "-"), picture.bytes, std::uint64_t(1) << 30);
            ASSERT_TRUE(endless.ended);
            EXPECT_EQ(endless.result.status, 0) << endless.result.err;
            EXPECT_EQ(endless.result.out, expected.out);
            EXPECT_LT(endless.written, std::uint64_t(64) << 20);
            if (std::string(command) == "capacity" && !picture.wholeData) {
                EXPECT_LT(endless.written, std::uint64_t(1) << 20);
            }
        }
    }
}

TEST(CliStreams, CapacityOfAPipeThatNeverEndsAfterAPicture)
{
    expectEndlessPipesAnswered("capacity");
}

TEST(CliStreams, InfoOfAPipeThatNeverEndsAfterAPicture)
{
    expectEndlessPipesAnswered("info");
}

} // namespace
} // namespace tamvid::test
