// tamvid-cli over the formats read through decoding libraries: the default route opens
// a picture by its content whatever its name, --route bitmap by its extension as the
// window does, and a message hidden in each comes back from the saved bitmap file, and
// from that target written as PNG.
#include "CliRunner.h"
#include "FormatFixtures.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid::test {
namespace {

using fixtures::Rgba;

struct Picture {
    const char *name;
    const char *extension;
    int width, height;
    Bytes (*make)();
};

const Picture kPictures[] = {
    {"PNG", "png", 40, 30, [] { return fixtures::png(40, 30, 6, 8, true, fixtures::translucent); }},
    {"TIFF", "tif", 40, 30,
     [] {
         fixtures::TiffLayout tiles;
         tiles.tileSide = 32;
         return fixtures::tiff(40, 30, tiles, fixtures::colourful);
     }},
    {"WebP", "webp", 40, 30, [] { return fixtures::webpLossless(40, 30, fixtures::colourful); }},
    {"GIF", "gif", 40, 30,
     [] { return fixtures::gif(40, 30, [](int x, int y) { return Rgba{std::uint8_t(x * 6), std::uint8_t(y % 2 * 99), 0, 255}; }, false); }},
    {"HEIC", "heic", 40, 30, [] { return fixtures::heic(40, 30, fixtures::colourful); }},
    {"AVIF", "avif", 40, 30, [] { return fixtures::avif(40, 30, fixtures::colourful, false); }},
};

TEST(CliFormats, EachFormatOpensByContentAndByExtensionAndKeepsAMessage)
{
    TempDir dir;
    writeFile(dir.file("message.txt"), asBytes("hidden in a picture"));
    for (const Picture &p : kPictures) {
        SCOPED_TRACE(p.name);
        const std::string named = dir.file(std::string("picture.") + p.extension);
        const std::string misnamed = dir.file("picture.bmp"); // content wins over the name
        writeFile(named, p.make());
        writeFile(misnamed, p.make());
        const std::string size = " width=" + std::to_string(p.width) + " height=" + std::to_string(p.height);
        const std::string capacity = std::to_string(p.width * p.height / 8) + "\n";

        const std::string format = std::string(" format=") + (p.extension == std::string("tif") ? "tiff" : p.extension);
        EXPECT_EQ(runCli({"info", misnamed}).out, "kind=bitmap" + size + " bpp=32 palette=0" + format + "\n");
        EXPECT_EQ(runCli({"info", "--route", "bitmap", named}).out, "kind=bitmap" + size + " bpp=32 palette=0" + format + "\n");
        EXPECT_EQ(runCli({"capacity", misnamed}).out, capacity);
        EXPECT_EQ(runCli({"capacity", "--route", "bitmap", named}).out, capacity);

        // Hide by content, reveal by content; then the window's way, by extension.
        const std::string target = dir.file("target.bmp");
        CliResult hidden = runCli({"hide", misnamed, dir.file("message.txt"), target});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(runCli({"reveal", misnamed, target}).out, "hidden in a picture");
        EXPECT_EQ(runCli({"reveal", "--route", "bitmap", named, target}).out, "hidden in a picture");

        // The target as a PNG file, under a name that says nothing: reveal opens it by
        // its content, and the window's Decrypt Image by its extension.
        TPicture saved;
        saved.loadFromFile(target);
        const TBitmap &bits = saved.bitmap();
        const Bytes targetPng = fixtures::png(bits.width(), bits.height(), 2, 8, false, [&](int x, int y) {
            const ColorValue c = bits.pixel(x, y);
            return Rgba{std::uint8_t(redOf(c)), std::uint8_t(greenOf(c)), std::uint8_t(blueOf(c)), 255};
        });
        writeFile(dir.file("target.out"), targetPng);
        writeFile(dir.file("target.png"), targetPng);
        EXPECT_EQ(runCli({"reveal", named, dir.file("target.out")}).out, "hidden in a picture");
        TPicture original, pngTarget;
        original.loadFromFile(named);
        pngTarget.loadFromFile(dir.file("target.png"));
        ASSERT_EQ(pngTarget.bitmap().width(), p.width);
        int changed = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                changed += original.bitmap().pixel(x, y) != pngTarget.bitmap().pixel(x, y);
        EXPECT_GT(changed, 0) << "the PNG target carries the message's flipped bits";
    }
}

// The default route tells every known signature from the bytes, whatever the name;
// a file of no known signature is opened by its extension.
TEST(CliFormats, TheDefaultRouteOpensByContent)
{
    TempDir dir;
    writeFile(dir.file("photo.png"), jpeg(33, 17));
    writeFile(dir.file("p24.jpg"), bmp24(9, 7, [](int x, int y) { return std::uint32_t(x * 20 + y); }));
    writeFile(dir.file("text.bmp"), asBytes("not a picture at all"));
    writeFile(dir.file("text.zzz"), asBytes("not a picture at all"));
    struct Row { std::vector<std::string> args; std::string out; int status; };
    const Row rows[] = {
        {{"info", dir.file("photo.png")}, "kind=bitmap width=33 height=17 bpp=24 palette=0 format=jpeg\n", 0},
        {{"capacity", dir.file("photo.png")}, "70\n", 0},
        {{"info", "--route", "auto", dir.file("p24.jpg")}, "kind=bitmap width=9 height=7 bpp=24 palette=0 format=bmp\n", 0},
        {{"capacity", dir.file("p24.jpg")}, "7\n", 0},
        // The window's route keeps loading by extension.
        {{"info", "--route", "bitmap", dir.file("photo.png")}, "", 1},
        {{"info", "--route", "bitmap", dir.file("p24.jpg")}, "kind=jpeg width=0 height=0 format=bmp\n", 1},
        {{"info", dir.file("text.bmp")}, "", 1},
        {{"info", dir.file("text.zzz")}, "", 1},
    };
    for (const Row &r : rows) {
        CliResult result = runCli(r.args);
        SCOPED_TRACE(r.args.back() + ": " + result.err);
        if (r.status == 0) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, r.out);
        } else {
            EXPECT_NE(result.err, "");
        }
    }
    EXPECT_NE(runCli({"info", dir.file("text.bmp")}).err.find("Bitmap image is not valid"), std::string::npos);
    EXPECT_NE(runCli({"info", dir.file("text.zzz")}).err.find("Unknown picture file extension (.zzz)"), std::string::npos);
}

// Feeds a FIFO from a thread: the bytes once, to the first reader that opens it; any
// later reader finds the FIFO's end at once (so a command that opened it twice fails
// instead of waiting for ever). Gives up when no reader comes within a minute.
class FifoFeeder {
public:
    FifoFeeder(std::string path, Bytes bytes)
        : m_path(std::move(path)), m_bytes(std::move(bytes)), m_thread([this] { feed(); })
    {
    }
    ~FifoFeeder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    int openWriting()
    {
        for (int tries = 0; tries < 6000 && !m_stop; ++tries) {
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                return fd;
            ::usleep(10000);
        }
        return -1;
    }
    void feed()
    {
        const int fd = openWriting();
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        std::size_t done = 0;
        while (done < m_bytes.size()) {
            const ssize_t n = ::write(fd, m_bytes.data() + done, m_bytes.size() - done);
            if (n <= 0)
                break; // the reader went away (EPIPE; SIGPIPE is ignored)
            done += std::size_t(n);
        }
        ::close(fd);
        while (!m_stop) {
            const int again = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (again >= 0)
                ::close(again);
            ::usleep(2000);
        }
    }

    std::string m_path;
    Bytes m_bytes;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The default route over a FIFO (or any file that reads only once): the signature is
// read from the pipe's first bytes, so the picture is read whole, once, and decoded from
// those bytes. hide, reveal (the original or the target a FIFO), info and capacity give
// what they give for the same picture in a regular file.
TEST(CliFormats, TheDefaultRouteReadsAPipeOnce)
{
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    writeFile(dir.file("message.txt"), asBytes("through a pipe"));
    struct Row {
        const char *name;
        Bytes picture;
        int width, height;
    };
    const Row rows[] = {
        {"BMP", bmp24(40, 30, [](int x, int y) { return std::uint32_t(x * 5 + y * 1000); }), 40, 30},
        {"JPEG", jpeg(48, 24), 48, 24},
        {"PNG", fixtures::png(40, 30, 6, 8, true, fixtures::translucent), 40, 30},
        {"GIF", fixtures::gif(33, 20, [](int x, int y) { return Rgba{std::uint8_t(x % 8 * 30), std::uint8_t(y % 4 * 60), 5, 255}; }, true), 33, 20},
    };
    const std::string fifo = dir.file("pipe"); // no extension: only the content can tell
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string regular = dir.file("original");
        writeFile(regular, r.picture);
        CliResult expected = runCli({"hide", regular, dir.file("message.txt"), dir.file("expected.bmp")});
        ASSERT_EQ(expected.status, 0) << expected.err;

        auto throughFifo = [&](const Bytes &bytes, std::vector<std::string> args) {
            FifoFeeder feeder(fifo, bytes);
            return runCli(std::move(args));
        };
        CliResult hidden = throughFifo(r.picture, {"hide", fifo, dir.file("message.txt"), dir.file("target.bmp")});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(readFile(dir.file("target.bmp")), readFile(dir.file("expected.bmp")));

        CliResult revealed = throughFifo(r.picture, {"reveal", fifo, dir.file("target.bmp")});
        EXPECT_EQ(revealed.status, 0) << revealed.err;
        EXPECT_EQ(revealed.out, "through a pipe");
        revealed = throughFifo(readFile(dir.file("target.bmp")), {"reveal", regular, fifo});
        EXPECT_EQ(revealed.status, 0) << revealed.err;
        EXPECT_EQ(revealed.out, "through a pipe");

        const std::string size = "width=" + std::to_string(r.width) + " height=" + std::to_string(r.height);
        CliResult info = throughFifo(r.picture, {"info", fifo});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(size), std::string::npos) << info.out;
        CliResult capacity = throughFifo(r.picture, {"capacity", fifo});
        EXPECT_EQ(capacity.status, 0) << capacity.err;
        EXPECT_EQ(capacity.out, std::to_string(r.width * r.height / 8) + "\n");
    }

    // A stream of no known signature and no known extension is refused after its first
    // bytes, though it never ends.
    CliResult endless = runCli({"info", "/dev/zero"});
    EXPECT_EQ(endless.status, 1);
    EXPECT_NE(endless.err.find("Unknown picture file extension"), std::string::npos) << endless.err;
    // One of a known extension is read whole and opened by its extension.
    const std::string namedFifo = dir.file("pipe.bmp");
    ASSERT_EQ(::mkfifo(namedFifo.c_str(), 0600), 0);
    FifoFeeder feeder(namedFifo, asBytes("not a picture at all"));
    CliResult refused = runCli({"info", namedFifo});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Bitmap image is not valid"), std::string::npos) << refused.err;
}

} // namespace
// A picture whose data ends before the picture does is read as designed, with a warning
// on standard error naming the file: a JPEG file cut short (the decoder's grey rows),
// a bitmap file whose pixel data is short (zero bytes). A whole file says nothing.
TEST(CliFormats, DataThatEndsEarlyIsReadWithAWarningNamingTheFile)
{
    TempDir dir;
    const Bytes photo = jpeg(64, 64);
    const Bytes bitmap = bmp24(8, 8, [](int x, int y) { return std::uint32_t(x * 30 + y * 3000); });
    struct Row { const char *name; Bytes bytes; std::string warning; };
    const std::vector<Row> rows = {
        {"photo.jpg", Bytes(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() / 2)),
         "Premature end of JPEG file; the missing rows are grey"},
        {"short.bmp", Bytes(bitmap.begin(), bitmap.end() - 40),
         "Pixel data ends before the picture does; the missing pixels are zero"},
        {"whole.jpg", photo, ""},
        {"whole.bmp", bitmap, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = dir.file(r.name);
        writeFile(file, r.bytes);
        for (const char *command : {"info", "decode"}) {
            std::vector<std::string> args{command, file};
            if (std::string(command) == "decode")
                args.push_back(dir.file("out.bmp"));
            const CliResult result = runCli(args);
            EXPECT_EQ(result.status, 0) << result.err;
            if (r.warning.empty())
                EXPECT_EQ(result.err, "");
            else
                EXPECT_EQ(result.err, "tamvid-cli: " + file + ": warning: " + r.warning + "\n");
        }
    }
    // Of two inputs, the warning names the one whose data ends early: here the target,
    // whose grey rows then differ from the whole original's, though its first row
    // (an empty message) does not.
    const CliResult reveal = runCli({"reveal", dir.file("whole.jpg"), dir.file("photo.jpg"), dir.file("m.txt")});
    EXPECT_EQ(reveal.status, 1) << reveal.err;
    EXPECT_EQ(reveal.err.substr(0, reveal.err.find('\n') + 1),
              "tamvid-cli: " + dir.file("photo.jpg") + ": warning: Premature end of JPEG file; the missing rows are grey\n");
    EXPECT_NE(reveal.err.find("\ntamvid-cli: " + dir.file("photo.jpg") + ": "), std::string::npos) << reveal.err;
    EXPECT_NE(reveal.err.find(" pixels of the first 64 rows differ from the original in more than bit 0 of red"),
              std::string::npos)
        << reveal.err;
}

} // namespace tamvid::test
