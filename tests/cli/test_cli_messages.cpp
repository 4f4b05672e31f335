// Every error and warning tamvid-cli prints, as one table: its text, the file it names
// and the exit status; and the help, the manual page and the bash completion agreeing
// with the code on the options and the exit statuses.

#include "CliRunner.h"
#include "FormatFixtures.h"
#include "JpegTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tamvid::test {
namespace {

std::uint32_t gradient(int x, int y)
{
    return std::uint32_t((x * 37 + y * 11) & 0xFF) | (std::uint32_t((x * 5 + y * 71) & 0xFF) << 8)
        | (std::uint32_t((x * 13) & 0xFF) << 16);
}

std::uint32_t otherPicture(int x, int y)
{
    return std::uint32_t((x * 3 + y * 5) & 0xFF) * 0x010101u;
}

// A 32-bit bitmap file as hide writes it (rows bottom first, blue, green, red, x) as
// RGB samples, top row first.
Raster rasterOfTarget(const Bytes &file)
{
    Raster raster;
    raster.width = int(get32(file, 18));
    raster.height = int(get32(file, 22));
    raster.components = 3;
    const std::size_t offset = get32(file, 10);
    for (int y = 0; y < raster.height; ++y) {
        const std::uint8_t *row = file.data() + offset + std::size_t(raster.height - 1 - y) * std::size_t(raster.width) * 4;
        for (int x = 0; x < raster.width; ++x) {
            raster.samples.push_back(row[x * 4 + 2]);
            raster.samples.push_back(row[x * 4 + 1]);
            raster.samples.push_back(row[x * 4]);
        }
    }
    return raster;
}

// The files the commands of the table name, made once: @ in a row stands for their
// folder.
class Files {
public:
    Files()
    {
        writeFile(file("a.bmp"), bmp24(40, 30, gradient));
        writeFile(file("copy.bmp"), bmp24(40, 30, gradient));
        writeFile(file("other.bmp"), bmp24(40, 30, otherPicture));
        writeFile(file("small.bmp"), bmp24(8, 4, gradient)); // holds 4 characters
        writeFile(file("wide.bmp"), bmp24(41, 30, gradient));
        writeFile(file("flower.jpg"), jpeg(40, 30));
        const Bytes photo = jpeg(64, 64);
        writeFile(file("cut.jpg"), Bytes(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() / 2)));
        Bytes shortBitmap = bmp24(8, 8, gradient);
        shortBitmap.resize(shortBitmap.size() - 40);
        writeFile(file("short.bmp"), shortBitmap);
        writeFile(file("bad.bmp"), asBytes("GIF89a not a bitmap"));
        writeFile(file("m.txt"), asBytes("meet at noon"));
        writeFile(file("long.txt"), asBytes("0123456789"));
        writeFile(file("empty.txt"), {});
        writeFile(file("bom.txt"), asBytes("\xEF\xBB\xBF" "caf\xC3\xA9"));
        writeFile(file("polish.txt"), asBytes("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"));      // Zażółć
        writeFile(file("one.txt"), asBytes("ab\n\xC5\x84"));                                // ab, ń
        writeFile(file("latin.txt"), asBytes("\xE9t\xE9"));                                 // not UTF-8
        std::filesystem::create_directory(file("folder"));
        if (runCli({"hide", file("a.bmp"), file("m.txt"), file("t.bmp")}).status != 0)
            return;
        // The target edited in one pixel's green: x=3 of the top row.
        Bytes edited = readFile(file("t.bmp"));
        const std::size_t offset = get32(edited, 10);
        edited.at(offset + std::size_t(29) * 40 * 4 + 3 * 4 + 1) ^= 0x04;
        writeFile(file("green.bmp"), edited);
    }
    ~Files() { std::filesystem::remove_all(m_dir.path()); }

    std::string file(const std::string &name) const { return m_dir.file(name); }
    std::string path() const { return m_dir.path(); }

private:
    TempDir m_dir;
};

Files &files()
{
    static Files made;
    return made;
}

// Text with each @ made the fixtures' folder.
std::string placed(const std::string &text)
{
    std::string result;
    for (char c : text) {
        if (c == '@')
            result += files().path();
        else
            result += c;
    }
    return result;
}

const std::string kUsage = " (tamvid-cli --help shows the usage)\n";
const std::string kTargets = ": targets are bitmap or PNG files, but this name says ";
const std::string kWhy = ": a program that takes it for one may re-save it as one, and a re-save that changes a pixel "
                         "destroys the hidden message; name it .bmp or .png";
const std::string kJpegHeld = ": opened by its extension, the picture is held as a JPEG image, not as a bitmap: it has no "
                              "pixels to hide a message in or read one from; --route auto or --route jpeg decodes it\n";
const std::string kChanged = " differ from the original in more than bit 0 of red";

struct MessageRow {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;       // the whole of standard error
    std::string out = {};  // standard output
    std::string input = {}; // standard input
};

std::ostream &operator<<(std::ostream &os, const MessageRow &row)
{
    return os << row.name;
}

// One row per message. @ is the fixtures' folder.
const MessageRow kRows[] = {
    // Wrong usage: exit status 2, one line, the way to the usage.
    {"noCommand", {}, 2, "tamvid-cli: no command given" + kUsage},
    {"unknownCommand", {"frob"}, 2, "tamvid-cli: unknown command 'frob'" + kUsage},
    {"unknownOption", {"--frob"}, 2, "tamvid-cli: unknown option --frob" + kUsage},
    {"unknownOptionOfACommand", {"reveal", "-x", "@/a.bmp", "@/t.bmp"}, 2, "tamvid-cli: unknown option -x" + kUsage},
    {"unknownRoute", {"info", "--route", "png", "@/a.bmp"}, 2,
     "tamvid-cli: unknown route 'png' (auto, bitmap, jpeg or metafile)" + kUsage},
    {"valueMissing", {"info", "--route"}, 2, "tamvid-cli: --route needs a value" + kUsage},
    {"valueGiven", {"hide", "--truncate=yes", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: --truncate takes no value" + kUsage},
    {"routeTwice", {"info", "--route", "jpeg", "--route", "bitmap", "@/a.bmp"}, 2,
     "tamvid-cli: --route given twice" + kUsage},
    {"deltaTwice", {"hide", "--delta", "@/d1.bmp", "--delta", "@/d2.bmp", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: --delta given twice" + kUsage},
    {"deltaEmpty", {"hide", "--delta=", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: --delta needs a file name" + kUsage},
    {"encodingTwice", {"hide", "--encoding=utf-8", "--encoding=bytes", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: --encoding given twice" + kUsage},
    {"unknownEncoding", {"hide", "--encoding", "latin1", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: unknown encoding 'latin1' (bytes or utf-8)" + kUsage},
    {"optionOfAnotherCommand", {"capacity", "--delta", "@/d.bmp", "@/a.bmp"}, 2,
     "tamvid-cli: capacity takes no --delta" + kUsage},
    {"replaceOfReveal", {"reveal", "--replace", "@/a.bmp", "@/t.bmp"}, 2, "tamvid-cli: reveal takes no --replace" + kUsage},
    {"replaceWithoutUtf8", {"hide", "--replace", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: --replace needs --encoding utf-8: the bytes of a message file are hidden as they are" + kUsage},
    {"fileCount", {"info", "@/a.bmp", "@/a.bmp"}, 2,
     "tamvid-cli: info takes 1 file name (PICTURE), not 2" + kUsage},
    {"fileCountOfReveal", {"reveal", "@/a.bmp", "@/t.bmp", "@/o", "@/p"}, 2,
     "tamvid-cli: reveal takes 2 or 3 file names (ORIGINAL TARGET [OUT]), not 4" + kUsage},
    {"emptyFileName", {"capacity", ""}, 2, "tamvid-cli: empty file name" + kUsage},
    {"deltaIsTheTarget", {"hide", "--delta", "@/t2.bmp", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: --delta names the target file" + kUsage},
    {"twoStandardInputs", {"reveal", "-", "-"}, 2,
     "tamvid-cli: the original and the target are both '-': standard input can be only one of them" + kUsage},
    {"outputIsTheMessage", {"hide", "@/a.bmp", "@/m.txt", "@/m.txt"}, 2,
     "tamvid-cli: the target @/m.txt and the message @/m.txt are the same file" + kUsage},
    {"outputIsTheTarget", {"reveal", "@/a.bmp", "@/t.bmp", "@/t.bmp"}, 2,
     "tamvid-cli: the output @/t.bmp and the target @/t.bmp are the same file" + kUsage},
    // reveal hopper.bmp hopper.bmp: the target forgotten.
    {"targetIsTheOriginal", {"reveal", "@/a.bmp", "@/a.bmp"}, 2,
     "tamvid-cli: the target @/a.bmp is the original @/a.bmp itself: reveal compares the target that hide wrote with "
     "the original it was made from" + kUsage},
    // hide flower.jpg short.txt secret.jpg: a bitmap file under a JPEG name.
    {"targetNamedJpeg", {"hide", "@/flower.jpg", "@/m.txt", "@/secret.jpg"}, 2,
     "tamvid-cli: @/secret.jpg" + kTargets + "a JPEG file" + kWhy + kUsage},
    {"targetNamedWebp", {"hide", "@/flower.jpg", "@/m.txt", "@/secret.WEBP"}, 2,
     "tamvid-cli: @/secret.WEBP" + kTargets + "a WebP file" + kWhy + kUsage},
    {"deltaNamedGif", {"hide", "--delta", "@/delta.gif", "@/a.bmp", "@/m.txt", "@/t2.bmp"}, 2,
     "tamvid-cli: @/delta.gif: delta pictures are bitmap or PNG files, but this name says a GIF file" + kWhy + kUsage},
    {"decodeNamedTiff", {"decode", "@/a.bmp", "@/out.tif"}, 2,
     "tamvid-cli: @/out.tif: decode's outputs are bitmap or PNG files, but this name says a TIFF file" + kWhy + kUsage},
    // Refused before anything is read: the original need not exist.
    {"namedJpegBeforeReading", {"hide", "@/absent.bmp", "@/absent.txt", "@/secret.jpeg"}, 2,
     "tamvid-cli: @/secret.jpeg" + kTargets + "a JPEG file" + kWhy + kUsage},

    // The work failed: exit status 1.
    {"absentPicture", {"info", "@/absent.bmp"}, 1,
     "tamvid-cli: Cannot open file @/absent.bmp: No such file or directory\n"},
    {"folderAsPicture", {"info", "@/folder"}, 1, "tamvid-cli: Cannot open file @/folder: Is a directory\n"},
    {"invalidPicture", {"capacity", "--route", "bitmap", "@/bad.bmp"}, 1, "tamvid-cli: @/bad.bmp: Bitmap image is not valid\n"},
    {"unknownExtension", {"info", "--route", "bitmap", "@/picture.xcf"}, 1,
     "tamvid-cli: @/picture.xcf: Unknown picture file extension (.xcf)\n"},
    {"absentMessage", {"hide", "@/a.bmp", "@/absent.txt", "@/t2.bmp"}, 1,
     "tamvid-cli: Cannot open file @/absent.txt: No such file or directory\n"},
    {"messageTooLong", {"hide", "@/small.bmp", "@/long.txt", "@/t2.bmp"}, 1,
     "tamvid-cli: @/long.txt: the message is longer than the 4 characters the picture holds; --truncate hides the "
     "part that fits\n"},
    {"notUtf8", {"hide", "--encoding", "utf-8", "@/a.bmp", "@/latin.txt", "@/t2.bmp"}, 1,
     "tamvid-cli: @/latin.txt: the message is not valid UTF-8 (line 1, byte 1)\n"},
    // A Polish text refused at its first character without a form, with the way out.
    {"noWindows1252Form", {"hide", "--encoding", "utf-8", "@/a.bmp", "@/one.txt", "@/t2.bmp"}, 1,
     "tamvid-cli: @/one.txt: the character U+0144 at line 2, column 1 has no Windows-1252 form; --replace hides "
     "such characters as \"?\"\n"},
    // decode flower.jpg flower.jpg: decode has no message to speak of; the name is
    // refused first, before anything is read.
    {"decodeOverItsJpeg", {"decode", "@/flower.jpg", "@/flower.jpg"}, 2,
     "tamvid-cli: @/flower.jpg: decode's outputs are bitmap or PNG files, but this name says a JPEG file" + kWhy
         + kUsage},
    {"decodeOverItsPicture", {"decode", "@/a.bmp", "@/a.bmp"}, 1,
     "tamvid-cli: @/a.bmp is the picture decode reads; name another output file\n"},
    {"hideOverTheOriginal", {"hide", "@/a.bmp", "@/m.txt", "@/a.bmp"}, 1,
     "tamvid-cli: @/a.bmp is the original; the message could never be read back\n"},
    // reveal flower.jpg s.png flower.jpg: exit status 1, as --help says.
    {"revealOverTheOriginal", {"reveal", "@/a.bmp", "@/t.bmp", "@/a.bmp"}, 1,
     "tamvid-cli: @/a.bmp is the original; writing the message over it would lose the only key to the message\n"},
    // hide --route bitmap flower.jpg short.txt rb.bmp: the picture, not the message.
    {"hideInAJpegHeldAsSuch", {"hide", "--route", "bitmap", "@/flower.jpg", "@/m.txt", "@/t2.bmp"}, 1,
     "tamvid-cli: @/flower.jpg" + kJpegHeld},
    {"hideInAJpegHeldAsSuchTruncated", {"hide", "--truncate", "--route", "bitmap", "@/flower.jpg", "@/m.txt", "@/t2.bmp"},
     1, "tamvid-cli: @/flower.jpg" + kJpegHeld},
    {"revealFromAJpegHeldAsSuch", {"reveal", "--route", "bitmap", "@/flower.jpg", "@/t.bmp"}, 1,
     "tamvid-cli: @/flower.jpg" + kJpegHeld},
    {"sizesDiffer", {"reveal", "@/wide.bmp", "@/t.bmp"}, 1,
     "tamvid-cli: the original is 41 x 30 pixels but the target is 40 x 30; a message is read back only with the "
     "target's own original\n"},
    // A target edited in one pixel's green: what was read is still written, the edit
    // read as a message bit ("m" made "}").
    {"targetEditedInGreen", {"reveal", "@/a.bmp", "@/green.bmp"}, 1,
     "tamvid-cli: @/green.bmp: 1 pixel of the first 3 rows differs from the original in more than bit 0 of red, at "
     "x=3, y=0: the target was changed after hiding (re-saved, converted or edited) or @/a.bmp is not its original; "
     "what was read is written all the same\n",
     "}eet at noon"},
    // Another original of the same size: no zero byte ends what it reads, so every row
    // is compared.
    {"anotherOriginal", {"reveal", "@/other.bmp", "@/t.bmp"}, 1,
     "tamvid-cli: @/t.bmp: 1199 pixels of the first 30 rows" + kChanged
         + ", the first at x=1, y=0: the target was changed after hiding (re-saved, converted or edited) or "
           "@/other.bmp is not its original; what was read is written all the same\n",
     "\x7F" + std::string(149, '\xFF')},

    // Warnings: the work is done, exit status 0, "tamvid-cli: FILE: warning: ...".
    // A UTF-8 file as many Windows editors write it: its byte-order mark is skipped.
    {"byteOrderMark", {"hide", "--encoding", "utf-8", "@/a.bmp", "@/bom.txt", "@/t2.bmp"}, 0, ""},
    {"emptyMessage", {"hide", "@/a.bmp", "@/empty.txt", "@/t2.bmp"}, 0,
     "tamvid-cli: @/empty.txt: warning: the message is empty; nothing was hidden\n"},
    {"emptyMessageOnStandardInput", {"hide", "@/a.bmp", "-", "@/t2.bmp"}, 0,
     "tamvid-cli: standard input: warning: the message is empty; nothing was hidden\n"},
    {"charactersDropped", {"hide", "--truncate", "@/small.bmp", "@/long.txt", "@/t2.bmp"}, 0,
     "tamvid-cli: @/long.txt: warning: characters dropped: the message is longer than the 4 characters the picture "
     "holds; the first 4 are hidden\n"},
    {"oneCharacterReplaced", {"hide", "--encoding", "utf-8", "--replace", "@/a.bmp", "@/one.txt", "@/t2.bmp"}, 0,
     "tamvid-cli: @/one.txt: warning: 1 character of the message has no Windows-1252 form and was hidden as \"?\"\n"},
    {"charactersReplaced", {"hide", "--encoding", "utf-8", "--replace", "@/a.bmp", "@/polish.txt", "@/t2.bmp"}, 0,
     "tamvid-cli: @/polish.txt: warning: 3 characters of the message have no Windows-1252 form and were hidden as "
     "\"?\"\n"},
    // Only the characters hidden are counted: "Za?ó" fits, and "łć" go.
    {"replacedAndDropped",
     {"hide", "--encoding", "utf-8", "--replace", "--truncate", "@/small.bmp", "@/polish.txt", "@/t2.bmp"}, 0,
     "tamvid-cli: @/polish.txt: warning: 1 character of the message has no Windows-1252 form and was hidden as \"?\"\n"
     "tamvid-cli: @/polish.txt: warning: characters dropped: the message is longer than the 4 characters the picture "
     "holds; the first 4 are hidden\n"},
    {"cutJpeg", {"info", "@/cut.jpg"}, 0,
     "tamvid-cli: @/cut.jpg: warning: Premature end of JPEG file; the missing rows are grey\n",
     "kind=bitmap width=64 height=64 bpp=24 palette=0 format=jpeg\n"},
    {"shortBitmapDecoded", {"decode", "@/short.bmp", "@/short-decoded.bmp"}, 0,
     "tamvid-cli: @/short.bmp: warning: Pixel data ends before the picture does; the missing pixels are zero\n"},
    {"noPixelDiffers", {"reveal", "@/a.bmp", "@/copy.bmp"}, 0,
     "tamvid-cli: @/copy.bmp: warning: no pixel differs: no message is hidden in @/copy.bmp\n", ""},
    {"genuineTarget", {"reveal", "@/a.bmp", "@/t.bmp"}, 0, "", "meet at noon"},
};

class CliMessages : public testing::TestWithParam<MessageRow> {};

// Verify each message is the one line (or lines) it should be, names its file, and comes
// with its exit status; the command writes what it should and nothing more.
TEST_P(CliMessages, TextFileAndStatus)
{
    const MessageRow &row = GetParam();
    ASSERT_TRUE(std::filesystem::exists(files().file("t.bmp"))) << "the fixtures' target was not made";
    std::vector<std::string> args;
    for (const std::string &arg : row.args)
        args.push_back(placed(arg));
    CliRun run(args);
    run.input = row.input;
    const CliResult result = runCli(run);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, placed(row.err));
    EXPECT_EQ(result.out, row.out);
    std::filesystem::remove(files().file("t2.bmp"));
}

INSTANTIATE_TEST_SUITE_P(EveryOne, CliMessages, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<MessageRow> &info) { return std::string(info.param.name); });

// Verify a target changed after hiding is told from a genuine one, whichever way it
// changed: re-saved as JPEG, converted to GIF (a JPEG original, as a user's photograph
// is); reveal names the target, exits 1 and still writes what it read.
TEST(CliChangedTargets, ReSavedAndConvertedTargetsExitOne)
{
    TempDir dir;
    writeFile(dir.file("flower.jpg"), jpeg(64, 48));
    writeFile(dir.file("short.txt"), asBytes("the garden gate at six"));
    ASSERT_EQ(runCli({"hide", dir.file("flower.jpg"), dir.file("short.txt"), dir.file("target.bmp")}).status, 0);
    const Raster target = rasterOfTarget(readFile(dir.file("target.bmp")));
    EncodeOptions quality;
    quality.quality = 95;
    writeFile(dir.file("resaved.jpg"), encodeJpeg(target, JCS_RGB, quality));
    writeFile(dir.file("converted.gif"), fixtures::gif(target.width, target.height, [&](int x, int y) {
                  const std::uint8_t *p = &target.samples[(std::size_t(y) * std::size_t(target.width) + std::size_t(x)) * 3];
                  // A palette of at most 256 colours: the lowest bits go.
                  return fixtures::Rgba{std::uint8_t(p[0] & 0xE0), std::uint8_t(p[1] & 0xE0), std::uint8_t(p[2] & 0xC0)};
              }, /*interlaced=*/false));
    for (const char *name : {"resaved.jpg", "converted.gif"}) {
        SCOPED_TRACE(name);
        const CliResult r = runCli({"reveal", dir.file("flower.jpg"), dir.file(name), dir.file("out.txt")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("tamvid-cli: " + dir.file(name) + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(kChanged), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file("out.txt"))) << "what was read is written";
    }
    const CliResult genuine = runCli({"reveal", dir.file("flower.jpg"), dir.file("target.bmp")});
    EXPECT_EQ(genuine.status, 0) << genuine.err;
    EXPECT_EQ(genuine.out, "the garden gate at six");
}

// Verify a name that says a format tamvid-cli reads but does not write is refused as an
// output of every command that writes a picture, in any case, with nothing written; and
// that every other name keeps today's rule (.png PNG, anything else a bitmap file).
TEST(CliOutputNames, NamesOfFormatsNotWrittenAreRefused)
{
    TempDir dir;
    writeFile(dir.file("a.bmp"), bmp24(16, 8, gradient));
    writeFile(dir.file("m.txt"), asBytes("hi"));
    for (const char *extension : {"jpg", "jpeg", "jpe", "jfif", "gif", "webp", "tif", "tiff", "heic", "heif", "avif",
                                  "ico", "cur", "emf", "wmf", "JPG", "Tiff"}) {
        SCOPED_TRACE(extension);
        const std::string out = dir.file(std::string("out.") + extension);
        for (const auto &args : {std::vector<std::string>{"hide", dir.file("a.bmp"), dir.file("m.txt"), out},
                                 std::vector<std::string>{"hide", "--delta", out, dir.file("a.bmp"), dir.file("m.txt"),
                                                          dir.file("t.bmp")},
                                 std::vector<std::string>{"decode", dir.file("a.bmp"), out}}) {
            const CliResult r = runCli(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err.rfind("tamvid-cli: " + out + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("are bitmap or PNG files, but this name says "), std::string::npos) << r.err;
        }
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.bmp", "m.txt"}));
    }
    for (const char *name : {"out.dat", "out", "out.BMP", "out.Png", "out.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(runCli({"hide", dir.file("a.bmp"), dir.file("m.txt"), dir.file(name)}).status, 0);
        const Bytes written = readFile(dir.file(name));
        ASSERT_GE(written.size(), 2u);
        EXPECT_EQ(written[0], std::string(name) == "out.Png" ? 0x89 : 'B');
    }
    // reveal's output is the message, not a picture: any name.
    ASSERT_EQ(runCli({"hide", dir.file("a.bmp"), dir.file("m.txt"), dir.file("t.bmp")}).status, 0);
    EXPECT_EQ(runCli({"reveal", dir.file("a.bmp"), dir.file("t.bmp"), dir.file("message.jpg")}).status, 0);
}

// Verify UTF-8 text as people type it: a leading byte-order mark is no character of the
// message, and --replace hides what Windows-1252 cannot hold as "?", as the window does.
TEST(CliUtf8, ByteOrderMarkAndReplacement)
{
    TempDir dir;
    writeFile(dir.file("a.bmp"), bmp24(40, 30, gradient));
    struct Row {
        const char *name;
        std::string file;
        std::vector<std::string> options;
        std::string hidden; // the bytes in the picture
    };
    const Row rows[] = {
        {"byte-order mark skipped", "\xEF\xBB\xBF" "caf\xC3\xA9", {}, "caf\xE9"},
        {"only the leading one", "\xEF\xBB\xBF" "a\xEF\xBB\xBF", {"--replace"}, "a?"},
        {"byte-order mark alone", "\xEF\xBB\xBF", {}, ""},
        {"Polish", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85", {"--replace"}, "Za?\xF3?? g??l?"},
        {"beyond 16 bits, one character", "\xF0\x9F\x98\x80!", {"--replace"}, "?!"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(dir.file("m.txt"), asBytes(row.file));
        std::vector<std::string> args = {"hide", "--encoding", "utf-8"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {dir.file("a.bmp"), dir.file("m.txt"), dir.file("t.bmp")});
        const CliResult hidden = runCli(args);
        ASSERT_EQ(hidden.status, 0) << hidden.err;
        EXPECT_EQ(runCli({"reveal", dir.file("a.bmp"), dir.file("t.bmp")}).out, row.hidden);
    }
    // The byte-order mark counts for nothing where the message must fit: a picture of
    // 4 characters takes "café" after one.
    writeFile(dir.file("small.bmp"), bmp24(8, 4, gradient));
    writeFile(dir.file("m.txt"), asBytes("\xEF\xBB\xBF" "caf\xC3\xA9"));
    const CliResult fits = runCli({"hide", "--encoding", "utf-8", dir.file("small.bmp"), dir.file("m.txt"), dir.file("s.bmp")});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(runCli({"reveal", "--encoding", "utf-8", dir.file("small.bmp"), dir.file("s.bmp")}).out, "caf\xC3\xA9");
}

// The text of a file of the source tree.
std::string sourceFile(const std::string &path)
{
    std::ifstream in(std::string(TAMVID_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A manual page's text without its font escapes and hyphen escapes, lines joined.
std::string plainManualPage(const std::string &roff)
{
    std::string text;
    std::istringstream lines(roff);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(".TP", 0) == 0 || line.rfind(".PP", 0) == 0)
            continue;
        if (line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0)
            line = line.substr(3);
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                plain += '-';
                ++i;
            } else {
                plain += line[i];
            }
        }
        text += plain + " ";
    }
    return text;
}

// The part of text from `from` to the next `to` (or the end).
std::string between(const std::string &text, const std::string &from, const std::string &to)
{
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Text in lower case with each run of white space one space.
std::string oneSpaced(const std::string &text)
{
    std::string result;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (result.empty() || result.back() == ' '))
            continue;
        result += space ? ' ' : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return result;
}

// Verify --help, -h and each command's --help agree with each other and with what the
// command line accepts: every option a command takes is in its help, and none it
// refuses.
TEST(CliHelp, EveryCommandsOwnHelp)
{
    const CliResult help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(runCli({"-h"}).out, help.out);
    EXPECT_NE(help.out.find("wmf, ico or cur"), std::string::npos) << "the full format list";
    struct Row {
        const char *command;
        std::vector<const char *> takes;
        std::vector<const char *> refuses;
    };
    const Row rows[] = {
        {"info", {"--route"}, {"--delta", "--truncate", "--encoding", "--replace", "--progress"}},
        {"decode", {"--route"}, {"--delta", "--truncate", "--encoding", "--replace", "--progress"}},
        {"capacity", {"--route"}, {"--delta", "--truncate", "--encoding", "--replace", "--progress"}},
        {"hide", {"--route", "--delta", "--truncate", "--encoding", "--replace", "--progress"}, {}},
        {"reveal", {"--route", "--encoding", "--progress"}, {"--delta", "--truncate", "--replace"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        const CliResult own = runCli({row.command, "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind(std::string("Usage: tamvid-cli ") + row.command + " ", 0), 0u) << own.out;
        EXPECT_EQ(runCli({row.command, "-h"}).out, own.out);
        EXPECT_NE(own.out.find("Exit status:"), std::string::npos);
        for (const char *option : row.takes) {
            EXPECT_NE(own.out.find(std::string("  ") + option), std::string::npos) << option;
            EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
        }
        for (const char *option : row.refuses) {
            EXPECT_EQ(own.out.find(option), std::string::npos) << option;
            const CliResult refused = runCli({row.command, option, "x"});
            EXPECT_EQ(refused.status, 2) << option;
        }
    }
}

// Verify the manual page, the bash completion and --help name the same options, and the
// manual page and --help give each exit status the same cases, so that none drifts from
// the code (whose statuses the table above pins).
TEST(CliHelp, ManualPageCompletionAndHelpAgree)
{
    const std::string help = oneSpaced(runCli({"--help"}).out);
    const std::string manual = oneSpaced(plainManualPage(sourceFile("packaging/tamvid-cli.1")));
    const std::string completion = sourceFile("packaging/tamvid-cli.bash-completion");
    ASSERT_FALSE(manual.empty()) << "packaging/tamvid-cli.1 not found";
    ASSERT_FALSE(completion.empty()) << "packaging/tamvid-cli.bash-completion not found";
    for (const char *option : {"--route", "--delta", "--truncate", "--encoding", "--replace", "--progress", "--help",
                               "-h", "--version"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos);
        EXPECT_NE(manual.find(option), std::string::npos);
        EXPECT_NE(completion.find(option), std::string::npos);
    }
    // Each case, in the paragraph of its status in both.
    struct Case {
        int status;
        const char *words;
    };
    const Case cases[] = {
        {0, "success"},
        {1, "the message does not fit"},
        {1, "an output would replace the original"},
        {1, "reveal found the target changed after hiding"},
        {2, "an unknown command or option"},
        {2, "two inputs on standard input"},
        {2, "a target that is its original's own file"},
        {2, "an output named for a format tamvid-cli does not write"},
    };
    const std::string helpStatus = between(help, "exit status:", "\x01");
    const std::string manualStatus = between(manual, ".sh exit status", ".sh ");
    ASSERT_FALSE(helpStatus.empty());
    ASSERT_FALSE(manualStatus.empty());
    // The paragraph of each status: from its number to the next one's.
    const char *starts[] = {" 0 ", " 1 ", " 2 "};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        const std::string start = starts[c.status];
        const std::string end = c.status == 2 ? std::string("\x01") : std::string(starts[c.status + 1]);
        EXPECT_NE(between(helpStatus, start, end).find(c.words), std::string::npos) << helpStatus;
        EXPECT_NE(between(manualStatus, start, end).find(c.words), std::string::npos) << manualStatus;
    }
}

} // namespace
} // namespace tamvid::test
