// tamvid-cli as a user runs it: round trips, refusals, usage errors and picture facts.

#include "CliRunner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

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
        CliRun hide{{"hide", picture, row.viaStdin ? "-" : messageFile(row.content), target}};
        if (row.viaStdin)
            hide.input = row.content;
        CliResult hidden = runCli(hide);
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(hidden.out, "");
        EXPECT_EQ(hidden.err, "");

        CliResult revealed = runCli({"reveal", picture, target});
        ASSERT_EQ(revealed.status, 0) << revealed.err;
        EXPECT_EQ(revealed.out, row.revealed);

        ASSERT_EQ(runCli({"reveal", picture, target, dir.file("out.txt")}).status, 0);
        EXPECT_EQ(asString(readFile(dir.file("out.txt"))), row.revealed);
    }
}

// Verify a message longer than the picture holds is refused whole, and with --truncate
// the part that fits is hidden with a warning that counts the rest.
TEST_F(CliTest, TooLongMessage)
{
    std::string picture = original(8, 4); // holds 4 characters
    std::string message = messageFile("0123456789");
    std::string target = dir.file("target.bmp");

    CliResult refused = runCli({"hide", picture, message, target});
    EXPECT_EQ(refused.status, 1);
    expectOneErrorLine(refused);
    EXPECT_NE(refused.err.find("10"), std::string::npos);
    EXPECT_NE(refused.err.find("4"), std::string::npos);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"message.txt", "original.bmp"}));

    CliResult truncated = runCli({"hide", "--truncate", picture, message, target});
    ASSERT_EQ(truncated.status, 0) << truncated.err;
    expectOneErrorLine(truncated);
    EXPECT_NE(truncated.err.find("warning: 6 characters dropped"), std::string::npos) << truncated.err;
    EXPECT_EQ(runCli({"reveal", picture, target}).out, "0123");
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
        {{"info", dir.file("p24.bmp")}, "kind=bitmap width=101 height=37 bpp=24 palette=0\n"},
        {{"info", dir.file("p8.bmp")}, "kind=bitmap width=5 height=5 bpp=8 palette=16\n"},
        {{"info", "--route", "bitmap", dir.file("photo.jpg")}, "kind=jpeg width=33 height=17\n"},
        {{"info", dir.file("photo.jpg")}, "kind=bitmap width=33 height=17 bpp=24 palette=0\n"},
        {{"info", "--route", "jpeg", dir.file("photo.jpg")}, "kind=bitmap width=33 height=17 bpp=24 palette=0\n"},
        {{"info", dir.file("empty.bmp")}, "kind=empty width=0 height=0\n"},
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
    std::string picture = original(8, 8);
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{"info", dir.file("notabitmap.bmp")}, "tamvid-cli: Bitmap image is not valid\n"},
        {{"info", dir.file("absent.bmp")}, "tamvid-cli: Cannot open file " + dir.file("absent.bmp") + "\n"},
        {{"info", "--route", "bitmap", dir.file("picture.xcf")}, "tamvid-cli: Unknown picture file extension (.xcf)\n"},
        {{"info", dir.file("picture.png")}, "tamvid-cli: Cannot open file " + dir.file("picture.png") + "\n"},
        {{"hide", picture, dir.file("absent.txt"), dir.file("t.bmp")},
         "tamvid-cli: Cannot open file " + dir.file("absent.txt") + "\n"},
        {{"reveal", picture, dir.file("absent.bmp")}, "tamvid-cli: Cannot open file " + dir.file("absent.bmp") + "\n"},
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

// Verify the JPEG route hides in the decoded pixels, and a JPEG target (opened by its
// content, so decoded) reads as no message against its own original.
TEST_F(CliTest, JpegRoute)
{
    writeFile(dir.file("photo.jpg"), jpeg(40, 30));
    std::string target = dir.file("target.bmp");
    ASSERT_EQ(runCli({"hide", "--route", "jpeg", dir.file("photo.jpg"), messageFile("jpeg!"), target}).status, 0);
    EXPECT_EQ(runCli({"reveal", "--route", "jpeg", dir.file("photo.jpg"), target}).out, "jpeg!");
    EXPECT_EQ(runCli({"reveal", dir.file("photo.jpg"), target}).out, "jpeg!") << "decoded by its content";
    EXPECT_EQ(runCli({"reveal", "--route", "bitmap", dir.file("photo.jpg"), target}).out, "")
        << "no bitmap in the original";

    CliResult itself = runCli({"reveal", "--route", "jpeg", dir.file("photo.jpg"), dir.file("photo.jpg")});
    EXPECT_EQ(itself.status, 0);
    EXPECT_EQ(itself.out, "");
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
    TAMVID_REQUIRE_SHARED();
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
