// tamvid-cli's errors name the file they concern, info names each file's format, and
// "-" stands for the picture read from standard input, as the original or the target.
#include "CliRunner.h"
#include "FormatFixtures.h"
#include "TestSupport.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfToWmf.h"
#include "picture/metafile/MetafileFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tamvid::test {
namespace {

std::uint32_t plain(int x, int y)
{
    return std::uint32_t(x * 40 + y * 3);
}

// An icon of one 2 x 2 image of 32 bits per pixel.
Bytes tinyIcon()
{
    Bytes b;
    put16(b, 0);       // reserved
    put16(b, 1);       // type: icon
    put16(b, 1);       // one image
    b.push_back(2);    // width
    b.push_back(2);    // height
    b.push_back(0);    // colours
    b.push_back(0);    // reserved
    put16(b, 1);       // planes
    put16(b, 32);      // bits per pixel
    put32(b, 40 + 16 + 8); // the image's size: header, 2 x 2 pixels, two mask rows of 4 bytes
    put32(b, 22);      // the image's offset
    put32(b, 40);      // BITMAPINFOHEADER
    put32(b, 2);       // width
    put32(b, 4);       // height: the pixels and the mask
    put16(b, 1);       // planes
    put16(b, 32);      // bits per pixel
    for (int i = 0; i < 6; ++i)
        put32(b, 0);   // compression, size, resolution, colours
    for (int i = 0; i < 4; ++i)
        put32(b, 0xFF204080u);
    for (int i = 0; i < 2; ++i)
        put32(b, 0);   // the mask: every pixel drawn
    return b;
}

// The same image as a cursor: an icon directory of type 2.
Bytes tinyCursor()
{
    Bytes b = tinyIcon();
    b[2] = 2;
    return b;
}

// tamvid-cli with standard input a pipe fed by cat: the only way to read a pipe is once.
CliResult runWithPipe(const std::string &file, const std::vector<std::string> &args)
{
    std::string command = "cat '" + file + "' | '" TAMVID_CLI_PATH "'";
    for (const std::string &arg : args)
        command += " '" + arg + "'";
    command += " 2>&1";
    CliResult result;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Verify info ends its line with the file's format for every format read, told by the
// content under a name that says nothing, from a file and from a pipe.
TEST(CliNaming, InfoNamesTheFormatOfEachFile)
{
    TempDir dir;
    struct Row {
        const char *format;
        Bytes bytes;
    };
    const Bytes emf = halfBlackEmf();
    const Row rows[] = {
        {"bmp", bmp24(9, 5, plain)},
        {"jpeg", jpeg(9, 5)},
        {"png", fixtures::png(9, 5, 6, 8, false, fixtures::translucent)},
        {"tiff", fixtures::tiff(9, 5, fixtures::TiffLayout{}, fixtures::colourful)},
        {"webp", fixtures::webpLossless(9, 5, fixtures::colourful)},
        {"gif", fixtures::gif(9, 5, fixtures::colourful, false)},
        {"heic", fixtures::heic(16, 8, fixtures::colourful)},
        {"avif", fixtures::avif(16, 8, fixtures::colourful, false)},
        {"emf", emf},
        {"wmf", metafile::convertEmfToWmf(metafile::EmfDocument::fromBytes(ByteView(emf.data(), emf.size())), 20, 10, 96)},
        {"ico", tinyIcon()},
        {"cur", tinyCursor()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.format);
        const std::string file = dir.file("picture.dat");
        writeFile(file, row.bytes);
        const std::string ending = std::string(" format=") + row.format + "\n";
        const CliResult fromFile = runCli({"info", file});
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        ASSERT_GE(fromFile.out.size(), ending.size());
        EXPECT_EQ(fromFile.out.substr(fromFile.out.size() - ending.size()), ending) << fromFile.out;
        // The keys before it are those info always printed.
        EXPECT_EQ(fromFile.out.rfind("kind=bitmap width=", 0), 0u) << fromFile.out;
        const CliResult fromPipe = runWithPipe(file, {"info", "-"});
        EXPECT_EQ(fromPipe.status, 0) << fromPipe.out;
        EXPECT_EQ(fromPipe.out, fromFile.out);
    }
    // By its extension, the window's way: a JPEG file stays a JPEG image.
    writeFile(dir.file("photo.jpg"), jpeg(9, 5));
    EXPECT_EQ(runCli({"info", "--route", "bitmap", dir.file("photo.jpg")}).out, "kind=jpeg width=9 height=5 format=jpeg\n");
}

// Verify each error about a file names it before the error's own text, unchanged; an
// error that names its file already, or concerns two, is left as it is.
TEST(CliNaming, ErrorsNameTheirFile)
{
    TempDir dir;
    const std::string original = dir.file("p.bmp");
    writeFile(original, bmp24(8, 2, plain));
    writeFile(dir.file("text.bmp"), asBytes("not a picture")); // shorter than a bitmap file's headers
    writeFile(dir.file("noext"), asBytes("not a picture"));
    writeFile(dir.file("m.txt"), asBytes("longer than two"));
    writeFile(dir.file("wide.bmp"), bmp24(9, 2, plain));
    const std::string junk = dir.file("text.bmp");
    const std::string noext = dir.file("noext");
    const std::string noSignature = ": Unknown picture file extension (.): no known picture signature, and no extension to open it by\n";
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string input; // standard input
        std::string err;
    };
    const Row rows[] = {
        {"reveal: the target", {"reveal", original, junk}, "", junk + ": Stream read error\n"},
        {"reveal: the original", {"reveal", junk, original}, "", junk + ": Stream read error\n"},
        {"reveal: the original by extension", {"reveal", "--route", "bitmap", junk, original}, "",
         junk + ": Stream read error\n"},
        {"hide: the original", {"hide", junk, dir.file("m.txt"), dir.file("t.bmp")}, "", junk + ": Stream read error\n"},
        {"hide: the message too long", {"hide", original, dir.file("m.txt"), dir.file("t.bmp")}, "",
         dir.file("m.txt") + ": the message is longer than the 2 characters the picture holds; --truncate hides the part that fits\n"},
        {"hide: the message from standard input", {"hide", original, "-", dir.file("t.bmp")}, "three",
         "standard input: the message is longer than the 2 characters the picture holds; --truncate hides the part that fits\n"},
        {"info: no extension", {"info", noext}, "", noext + noSignature},
        {"info: an empty device", {"info", "/dev/null"}, "", "/dev/null" + noSignature},
        {"info: no extension by extension", {"info", "--route", "bitmap", noext}, "",
         noext + ": Unknown picture file extension (.): no extension; --route auto opens a picture by its content\n"},
        {"info: standard input", {"info", "-"}, "not a picture", "standard input" + noSignature},
        {"capacity: the picture", {"capacity", "--route", "jpeg", junk}, "",
         junk + ": JPEG error #53\n"},
        {"decode: the picture", {"decode", junk, dir.file("d.bmp")}, "", junk + ": Stream read error\n"},
        // Named already, or concerning two files: left as they are.
        {"a missing file", {"info", dir.file("absent.bmp")}, "",
         "Cannot open file " + dir.file("absent.bmp") + ": No such file or directory\n"},
        {"sizes that differ", {"reveal", original, dir.file("wide.bmp")}, "",
         "the original is 8 x 2 pixels but the target is 9 x 2; a message is read back only with the target's own original\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CliRun run(row.args);
        run.input = row.input;
        const CliResult r = runCli(run);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tamvid-cli: " + row.err);
    }
}

// Verify "-" reads the original or the target from standard input, a redirected file
// or a pipe, with the same message back as from the files; and that two inputs on
// standard input are refused, naming both.
TEST(CliNaming, StandardInputAsOriginalOrTarget)
{
    TempDir dir;
    const std::string original = dir.file("p.bmp");
    const std::string target = dir.file("t.bmp");
    writeFile(original, bmp24(64, 8, plain));
    writeFile(dir.file("m.txt"), asBytes("from standard input"));

    CliRun hide({"hide", "-", dir.file("m.txt"), target});
    hide.input = asString(readFile(original));
    const CliResult hidden = runCli(hide);
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    ASSERT_EQ(runCli({"reveal", original, target}).out, "from standard input");

    CliRun revealOriginal({"reveal", "-", target});
    revealOriginal.input = asString(readFile(original));
    EXPECT_EQ(runCli(revealOriginal).out, "from standard input");
    CliRun revealTarget({"reveal", original, "-"});
    revealTarget.input = asString(readFile(target));
    EXPECT_EQ(runCli(revealTarget).out, "from standard input");
    EXPECT_EQ(runWithPipe(original, {"reveal", "-", target}).out, "from standard input");
    EXPECT_EQ(runWithPipe(target, {"reveal", original, "-"}).out, "from standard input");
    const CliResult pipedHide = runWithPipe(original, {"hide", "--delta", dir.file("d.png"), "-", dir.file("m.txt"), dir.file("t2.png")});
    ASSERT_EQ(pipedHide.status, 0) << pipedHide.out;
    EXPECT_EQ(runCli({"reveal", original, dir.file("t2.png")}).out, "from standard input");

    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{"reveal", "-", "-"}, "the original and the target are both '-': standard input can be only one of them"},
        {{"hide", "-", "-", target}, "the original and the message are both '-': standard input can be only one of them"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.err);
        CliRun run(row.args);
        run.input = asString(readFile(original));
        const CliResult r = runCli(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tamvid-cli: " + row.err + " (tamvid-cli --help shows the usage)\n");
    }
}

} // namespace
} // namespace tamvid::test
