// tamvid-cli as a user runs it: round trips, refusals, usage errors and picture facts.

#include "CliRunner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid::test {
namespace {

std::uint32_t gradient(int x, int y)
{
    return std::uint32_t((x * 37 + y * 11) & 0xFF) | (std::uint32_t((x * 5 + y * 71) & 0xFF) << 8)
        | (std::uint32_t((x * 13) & 0xFF) << 16);
}

int stripes(int x, int y)
{
    return (x + 2 * y) % 16;
}

class CliTest : public testing::Test {
protected:
    // A 24-bit original of w x h pixels in the folder, returned by path.
    std::string original(int w, int h, const std::string &name = "original.bmp")
    {
        std::string path = dir.file(name);
        writeFile(path, bmp24(w, h, gradient));
        return path;
    }
    std::string messageFile(const std::string &content)
    {
        std::string path = dir.file("message.txt");
        writeFile(path, asBytes(content));
        return path;
    }
    // One line on standard error, starting with the program's name.
    static void expectOneErrorLine(const CliResult &r)
    {
        EXPECT_EQ(r.err.rfind("tamvid-cli: ", 0), 0u) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }

    TempDir dir;
};

std::string allBytes()
{
    std::string s;
    for (int b = 1; b < 256; ++b)
        s.push_back(char(b));
    return s;
}

// Verify hide then reveal gives back what the Message button would hide: every byte
// value, line breaks made CR LF, cut at the first zero byte.
TEST_F(CliTest, HideRevealRoundTrip)
{
    std::string withBreaks = allBytes();
    std::string expectedAll;
    for (char c : withBreaks)
        expectedAll += (c == '\n' || c == '\r') ? std::string("\r\n") : std::string(1, c);
    struct Row {
        const char *name;
        std::string content;
        std::string revealed;
        bool viaStdin = false;
    };
    const Row rows[] = {
        {"every byte", withBreaks, expectedAll},
        {"lone CR and LF", "one\rtwo\nthree\r\n\n", "one\r\ntwo\r\nthree\r\n\r\n"},
        {"empty", "", ""},
        {"zero byte ends it", std::string("abc\0def", 7), "abc"},
        {"standard input", "piped\nin", "piped\r\nin", true},
        {"exactly fills 64x40", std::string(320, '\xFF'), std::string(320, '\xFF')},
    };
    std::string picture = original(64, 40);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string target = dir.file("target.bmp");
        const std::string message = row.viaStdin ? "-" : messageFile(row.content);
        CliRun hide{{"hide", picture, message, target}};
        if (row.viaStdin)
            hide.input = row.content;
        CliResult hidden = runCli(hide);
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(hidden.out, "");
        // An empty message hides nothing, and the user is told; its target is the
        // original's pixels, in which reveal finds nothing hidden.
        EXPECT_EQ(hidden.err, row.revealed.empty()
                      ? "tamvid-cli: " + message + ": warning: the message is empty; nothing was hidden\n"
                      : "");

        CliResult revealed = runCli({"reveal", picture, target});
        ASSERT_EQ(revealed.status, 0) << revealed.err;
        EXPECT_EQ(revealed.out, row.revealed);
        EXPECT_EQ(revealed.err, row.revealed.empty()
                      ? "tamvid-cli: " + target + ": warning: no pixel differs: no message is hidden in " + target + "\n"
                      : "");

        ASSERT_EQ(runCli({"reveal", picture, target, dir.file("out.txt")}).status, 0);
        EXPECT_EQ(asString(readFile(dir.file("out.txt"))), row.revealed);
    }
}

// Verify a message longer than the picture holds is refused whole, and with --truncate
// the part that fits is hidden with a warning. The message is read no further than one
// byte past the capacity, so neither says by how much it is too long.
TEST_F(CliTest, TooLongMessage)
{
    std::string picture = original(8, 4); // holds 4 characters
    std::string message = messageFile("0123456789");
    std::string target = dir.file("target.bmp");

    CliResult refused = runCli({"hide", picture, message, target});
    EXPECT_EQ(refused.status, 1);
    expectOneErrorLine(refused);
    EXPECT_NE(refused.err.find("the message is longer than the 4 characters the picture holds"), std::string::npos)
        << refused.err;
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"message.txt", "original.bmp"}));

    CliResult truncated = runCli({"hide", "--truncate", picture, message, target});
    ASSERT_EQ(truncated.status, 0) << truncated.err;
    expectOneErrorLine(truncated);
    EXPECT_NE(truncated.err.find("warning: characters dropped"), std::string::npos) << truncated.err;
    EXPECT_EQ(runCli({"reveal", picture, target}).out, "0123");
}

// Verify a picture too small for one character, with --truncate, hides nothing and says
// so in one warning line (not a second one about an empty message), whole or streamed.
TEST_F(CliTest, TruncatedToNothingWarnsOnce)
{
    std::string picture = original(2, 3); // 6 pixels: not one character
    std::string message = messageFile("0123");
    for (bool withDelta : {false, true}) {
        SCOPED_TRACE(withDelta ? "--delta" : "streamed");
        std::vector<std::string> args = {"hide", "--truncate", picture, message, dir.file("target.bmp")};
        if (withDelta)
            args.insert(args.begin() + 2, {"--delta", dir.file("delta.bmp")});
        CliResult hidden = runCli(args);
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(hidden.err, "tamvid-cli: " + message + ": warning: characters dropped: the message is longer than "
                                  "the 0 characters the picture holds; the first 0 are hidden\n");
    }
}

// Verify a picture without pixels (3 x 0) takes an empty message, and its target (saved
// empty, read back as 0 x 0) reveals that empty message instead of being refused as a
// picture of another size.
TEST_F(CliTest, APictureWithoutPixelsRevealsItsEmptyMessage)
{
    std::string picture = original(3, 0);
    std::string target = dir.file("target.bmp");
    ASSERT_EQ(runCli({"hide", picture, messageFile(""), target}).status, 0);
    CliResult revealed = runCli({"reveal", picture, target});
    EXPECT_EQ(revealed.status, 0) << revealed.err;
    EXPECT_EQ(revealed.out, "");
}

// Verify a message is read no further than the picture needs: /dev/zero is an empty
// message, and a FIFO that never ends is cut one byte past the capacity, refused or
// (--truncate) hidden as far as it fits. Reading either whole never ends.
TEST_F(CliTest, MessageFromEndlessSources)
{
    std::string picture = original(8, 4); // holds 4 characters
    std::string target = dir.file("target.bmp");
    CliResult empty = runCli({"hide", picture, "/dev/zero", target});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(runCli({"reveal", picture, target}).out, "");

    const std::string fifo = dir.file("endless");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Writes "ab" pairs until the reader closes its end, or gives up when no reader
    // comes within a minute (the command failed before it opened the FIFO).
    auto feed = [&fifo] {
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 6000; ++tries) {
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                ::usleep(10000);
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        const std::string chunk(4096, 'a');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    };
    std::signal(SIGPIPE, SIG_IGN);
    for (bool truncate : {false, true}) {
        SCOPED_TRACE(truncate ? "--truncate" : "refused");
        std::thread writer(feed);
        std::vector<std::string> args = {"hide", picture, fifo, target};
        if (truncate)
            args.insert(args.begin() + 1, "--truncate");
        CliResult r = runCli(args);
        writer.join();
        expectOneErrorLine(r);
        EXPECT_NE(r.err.find("longer than the 4 characters the picture holds"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, truncate ? 0 : 1);
    }
    EXPECT_EQ(runCli({"reveal", picture, target}).out, "aaaa");
}

// Verify wrong usage gives status 2 and one line on standard error, and writes nothing.
TEST_F(CliTest, UsageErrors)
{
    std::string picture = original(8, 8);
    std::string message = messageFile("m");
    std::string t = dir.file("t.bmp");
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"frob"},
        {"--frob"},
        {"info"},
        {"info", picture, picture},
        {"info", "--route", "png", picture},
        {"info", "--route"},
        {"capacity", "--delta", t, picture},
        {"decode", picture},
        {"hide", picture, message},
        {"hide", picture, message, t, "extra"},
        {"hide", "--delta", t, picture, message, t},
        {"hide", "--truncate=yes", picture, message, t},
        {"hide", "--route", "jpeg", "--route", "bitmap", picture, message, t},
        {"reveal", "--truncate", picture, t},
        {"reveal", picture},
        {"reveal", "-x", picture, t},
        {"hide", "--encoding", "latin1", picture, message, t},
        {"hide", "--encoding=utf-8", "--encoding=bytes", picture, message, t},
        {"decode", "--encoding", "utf-8", picture, t},
    };
    for (const auto &args : rows) {
        std::string line;
        for (const auto &a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        CliResult r = runCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        expectOneErrorLine(r);
    }
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"message.txt", "original.bmp"}));

    // A wrong number of file names says which command takes how many.
    EXPECT_EQ(runCli({"info", picture, picture}).err,
              "tamvid-cli: info takes 1 file name (PICTURE), not 2 (tamvid-cli --help shows the usage)\n");
    EXPECT_EQ(runCli({"reveal", picture, t, t, t}).err,
              "tamvid-cli: reveal takes 2 or 3 file names (ORIGINAL TARGET [OUT]), not 4 (tamvid-cli --help shows the usage)\n");
}

TEST_F(CliTest, HelpAndVersion)
{
    CliResult help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tamvid-cli hide"), std::string::npos);
    CliResult version = runCli({"reveal", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tamvid-cli 2.2.2.2\n");
}

// Verify info and capacity report the picture as each route opens it: a JPEG file opened
// by its extension is held as such and has no bitmap to hide in; by its content (the
// default route) it is decoded.
TEST_F(CliTest, InfoAndCapacity)
{
    writeFile(dir.file("p24.bmp"), bmp24(101, 37, gradient));
    writeFile(dir.file("p8.bmp"), bmp8(5, 5, 16, stripes));
    writeFile(dir.file("photo.jpg"), jpeg(33, 17));
    writeFile(dir.file("empty.bmp"), {});
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const Row rows[] = {
        {{"info", dir.file("p24.bmp")}, "kind=bitmap width=101 height=37 bpp=24 palette=0 format=bmp\n"},
        {{"info", dir.file("p8.bmp")}, "kind=bitmap width=5 height=5 bpp=8 palette=16 format=bmp\n"},
        {{"info", "--route", "bitmap", dir.file("photo.jpg")}, "kind=jpeg width=33 height=17 format=jpeg\n"},
        {{"info", dir.file("photo.jpg")}, "kind=bitmap width=33 height=17 bpp=24 palette=0 format=jpeg\n"},
        {{"info", "--route", "jpeg", dir.file("photo.jpg")}, "kind=bitmap width=33 height=17 bpp=24 palette=0 format=jpeg\n"},
        {{"info", dir.file("empty.bmp")}, "kind=empty width=0 height=0 format=bmp\n"},
        {{"capacity", dir.file("p24.bmp")}, "467\n"},
        {{"capacity", dir.file("p8.bmp")}, "3\n"},
        {{"capacity", "--route", "bitmap", dir.file("photo.jpg")}, "0\n"},
        {{"capacity", dir.file("photo.jpg")}, "70\n"},
        {{"capacity", "--route=jpeg", dir.file("photo.jpg")}, "70\n"},
        {{"capacity", dir.file("empty.bmp")}, "0\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.back() + " " + row.args.front());
        CliResult r = runCli(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// Verify failures of the work itself give status 1 with the model's own text.
TEST_F(CliTest, WorkFailures)
{
    writeFile(dir.file("notabitmap.bmp"), asBytes("GIF89a not a bitmap"));
    writeFile(dir.file("photo.jpg"), jpeg(16, 16));
    // The same JPEG declaring 12-bit samples, which the decoder refuses in its own words.
    Bytes precision12 = jpeg(16, 16);
    for (std::size_t i = 0; i + 4 < precision12.size(); ++i) {
        if (precision12[i] == 0xFF && precision12[i + 1] == 0xC0) {
            precision12[i + 4] = 12;
            break;
        }
    }
    writeFile(dir.file("precision12.jpg"), precision12);
    std::string picture = original(8, 8);
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{"info", dir.file("notabitmap.bmp")}, "tamvid-cli: " + dir.file("notabitmap.bmp") + ": Bitmap image is not valid\n"},
        {{"info", dir.file("absent.bmp")},
         "tamvid-cli: Cannot open file " + dir.file("absent.bmp") + ": No such file or directory\n"},
        {{"info", dir.path()}, "tamvid-cli: Cannot open file " + dir.path() + ": Is a directory\n"},
        {{"capacity", "--route", "jpeg", dir.path()}, "tamvid-cli: Cannot open file " + dir.path() + ": Is a directory\n"},
        {{"decode", "--route", "jpeg", dir.file("precision12.jpg"), dir.file("d.bmp")},
         "tamvid-cli: " + dir.file("precision12.jpg") + ": JPEG error #15: Unsupported JPEG data precision 12\n"},
        {{"info", "--route", "bitmap", dir.file("picture.xcf")},
         "tamvid-cli: " + dir.file("picture.xcf") + ": Unknown picture file extension (.xcf)\n"},
        {{"info", dir.file("picture.png")}, "tamvid-cli: Cannot open file " + dir.file("picture.png") + ": No such file or directory\n"},
        {{"hide", picture, dir.file("absent.txt"), dir.file("t.bmp")},
         "tamvid-cli: Cannot open file " + dir.file("absent.txt") + ": No such file or directory\n"},
        {{"hide", picture, dir.path(), dir.file("t.bmp")}, "tamvid-cli: Cannot open file " + dir.path() + ": Is a directory\n"},
        {{"reveal", picture, dir.file("absent.bmp")},
         "tamvid-cli: Cannot open file " + dir.file("absent.bmp") + ": No such file or directory\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args.back());
        CliResult r = runCli(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
    }
    // A JPEG opened by its extension holds no bitmap: no room for a message.
    CliResult r = runCli({"hide", "--route", "bitmap", dir.file("photo.jpg"), messageFile("x"), dir.file("t.bmp")});
    EXPECT_EQ(r.status, 1);
    expectOneErrorLine(r);
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.bmp")));
}

// Verify an output named .png is a PNG file whose pixels are those of the bitmap file
// written under another name: decode, hide (row by row), hide's whole-picture path
// (with --delta) and the delta itself. The row-by-row hide and the whole-picture hide
// write the same bytes.
TEST_F(CliTest, PngOutputsByName)
{
    const std::string picture = original(67, 29);
    const std::string message = messageFile("to PNG and back\n");
    struct Row {
        const char *name;
        std::vector<std::string> png;
        std::vector<std::string> bmp;
        std::string pngFile, bmpFile;
    };
    const Row rows[] = {
        {"decode", {"decode", picture, dir.file("d.png")}, {"decode", picture, dir.file("d.bmp")}, "d.png", "d.bmp"},
        {"hide", {"hide", picture, message, dir.file("t.png")}, {"hide", picture, message, dir.file("t.bmp")}, "t.png",
         "t.bmp"},
        {"hide --delta, target",
         {"hide", "--delta", dir.file("delta.png"), picture, message, dir.file("t2.png")},
         {"hide", "--delta", dir.file("delta.bmp"), picture, message, dir.file("t2.bmp")}, "t2.png", "t2.bmp"},
        {"hide --delta, delta", {}, {}, "delta.png", "delta.bmp"},
        {"upper-case name", {"hide", picture, message, dir.file("T.PNG")}, {}, "T.PNG", "t.bmp"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto *args : {&row.png, &row.bmp}) {
            if (!args->empty()) {
                const CliResult r = runCli(*args);
                ASSERT_EQ(r.status, 0) << r.err;
            }
        }
        const Bytes pngBytes = readFile(dir.file(row.pngFile));
        ASSERT_GE(pngBytes.size(), 8u);
        EXPECT_EQ(asString(Bytes(pngBytes.begin(), pngBytes.begin() + 8)), "\x89PNG\r\n\x1A\n");
        const PngContent png = readPngForTest(pngBytes);
        ASSERT_TRUE(png.ok);
        const Bytes bmp = readFile(dir.file(row.bmpFile));
        ASSERT_EQ(png.width, int(get32(bmp, 18)));
        ASSERT_EQ(png.height, int(get32(bmp, 22)));
        const std::size_t offset = get32(bmp, 10);
        for (int y = 0; y < png.height; ++y) {
            for (int x = 0; x < png.width; ++x) {
                const std::uint8_t *p = bmp.data() + offset + (std::size_t(png.height - 1 - y) * std::size_t(png.width) + std::size_t(x)) * 4;
                const std::uint32_t colour = std::uint32_t(p[2]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[0]) << 16);
                ASSERT_EQ(png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)], colour) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(samePngContent(readFile(dir.file("t.png")), readFile(dir.file("t2.png"))));
}

// Verify --encoding utf-8 turns a UTF-8 message into the window's Windows-1252 bytes and
// back, refuses what the code page cannot hold with its place, and that the default
// passes bytes through.
TEST_F(CliTest, Encoding)
{
    const std::string picture = original(96, 64); // 768 characters
    const std::string target = dir.file("t.bmp");
    struct Row {
        const char *name;
        std::string file;          // the message file's bytes
        std::vector<std::string> options;
        std::string err;           // empty: hidden
        std::string hidden;        // the bytes in the picture (reveal without --encoding)
    };
    const Row rows[] = {
        {"UTF-8 text", "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x9Cq\xE2\x80\x9D\n\xC5\xBD", {"--encoding", "utf-8"}, "",
         "caf\xE9 \x80" "5 \x93q\x94\r\n\x8E"},
        {"C1 control kept", "\xC2\x81", {"--encoding=utf-8"}, "", "\x81"},
        {"bytes by default", "caf\xC3\xA9", {}, "", "caf\xC3\xA9"},
        {"no Windows-1252 form", "ab\ncd\xC5\xBC", {"--encoding", "utf-8"},
         "tamvid-cli: the character U+017C at line 2, column 3 has no Windows-1252 form; --replace hides such "
         "characters as \"?\"\n",
         ""},
        {"emoji", "\xF0\x9F\x98\x80", {"--encoding", "utf-8"},
         "tamvid-cli: the character U+1F600 at line 1, column 1 has no Windows-1252 form; --replace hides such "
         "characters as \"?\"\n",
         ""},
        {"not UTF-8", "ok\n\xE9t\xE9", {"--encoding", "utf-8"}, "tamvid-cli: the message is not valid UTF-8 (line 2, byte 1)\n",
         ""},
        {"overlong form", "\xC0\xAF", {"--encoding", "utf-8"}, "tamvid-cli: the message is not valid UTF-8 (line 1, byte 1)\n",
         ""},
        {"cut in the middle", "a\xE2\x82", {"--encoding", "utf-8"},
         "tamvid-cli: the message is not valid UTF-8 (line 1, byte 2)\n", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(target);
        std::vector<std::string> args = {"hide"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {picture, messageFile(row.file), target});
        const CliResult hidden = runCli(args);
        if (!row.err.empty()) {
            // The refusal names the message file after the program's name.
            std::string err = row.err;
            err.insert(std::string("tamvid-cli: ").size(), args.at(args.size() - 2) + ": ");
            EXPECT_EQ(hidden.status, 1);
            EXPECT_EQ(hidden.err, err);
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(runCli({"reveal", picture, target}).out, row.hidden);
        // Back to UTF-8: the message file's text, line breaks CR LF.
        std::string expected = row.file;
        if (const auto lf = expected.find('\n'); lf != std::string::npos)
            expected.replace(lf, 1, "\r\n");
        std::vector<std::string> reveal = {"reveal"};
        reveal.insert(reveal.end(), row.options.begin(), row.options.end());
        reveal.insert(reveal.end(), {picture, target});
        EXPECT_EQ(runCli(reveal).out, expected);
    }
}

// Verify the JPEG route hides in the decoded pixels; a JPEG original opened by its
// extension holds no bitmap, which reveal says of the original; a JPEG file is refused
// as its own target, and a copy of it reads as no message.
TEST_F(CliTest, JpegRoute)
{
    writeFile(dir.file("photo.jpg"), jpeg(40, 30));
    writeFile(dir.file("copy.jpg"), jpeg(40, 30));
    std::string target = dir.file("target.bmp");
    ASSERT_EQ(runCli({"hide", "--route", "jpeg", dir.file("photo.jpg"), messageFile("jpeg!"), target}).status, 0);
    EXPECT_EQ(runCli({"reveal", "--route", "jpeg", dir.file("photo.jpg"), target}).out, "jpeg!");
    EXPECT_EQ(runCli({"reveal", dir.file("photo.jpg"), target}).out, "jpeg!") << "decoded by its content";
    CliResult noBitmap = runCli({"reveal", "--route", "bitmap", dir.file("photo.jpg"), target});
    EXPECT_EQ(noBitmap.status, 1);
    EXPECT_EQ(noBitmap.out, "") << "no bitmap in the original";
    expectOneErrorLine(noBitmap);
    EXPECT_EQ(noBitmap.err.rfind("tamvid-cli: " + dir.file("photo.jpg") + ": opened by its extension", 0), 0u)
        << noBitmap.err;

    CliResult itself = runCli({"reveal", "--route", "jpeg", dir.file("photo.jpg"), dir.file("photo.jpg")});
    EXPECT_EQ(itself.status, 2);
    EXPECT_EQ(itself.out, "");
    CliResult copy = runCli({"reveal", "--route", "jpeg", dir.file("photo.jpg"), dir.file("copy.jpg")});
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.out, "");
    EXPECT_EQ(copy.err, "tamvid-cli: " + dir.file("copy.jpg") + ": warning: no pixel differs: no message is hidden in "
                  + dir.file("copy.jpg") + "\n");
}

// Verify --progress draws nothing when standard error is not a terminal.
TEST_F(CliTest, ProgressOnlyOnTerminal)
{
    std::string picture = original(64, 64);
    CliResult r = runCli({"hide", "--progress", picture, messageFile("quiet"), dir.file("t.bmp")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = runCli({"reveal", "--progress", picture, dir.file("t.bmp")});
    EXPECT_EQ(r.out, "quiet");
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace tamvid::test

namespace tamvid::test {
namespace {

// Verify the metafile route renders the same pixels each time it opens a file, so a
// message hidden in a rendered metafile reads back against a second rendering; and Qt's
// own diagnostics from the text rendering never reach standard error.
TEST(CliMetafile, RoundTripThroughRendering)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
    TempDir dir;
    writeFile(dir.file("message.txt"), asBytes("metafile\nmessage"));
    const std::string corpus = sharedDir() + "/corpus/metafile/";
    for (const char *name : {"emf2svg-test-007.emf", "libwmf-ant.wmf"}) {
        SCOPED_TRACE(name);
        std::string target = dir.file("target.bmp");
        CliResult hidden = runCli({"hide", "--route", "metafile", corpus + name, dir.file("message.txt"), target});
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(hidden.err, "");
        CliResult revealed = runCli({"reveal", "--route", "metafile", corpus + name, target});
        EXPECT_EQ(revealed.out, "metafile\r\nmessage");
        EXPECT_EQ(revealed.err, "");
    }
}

} // namespace
} // namespace tamvid::test
