// The files tamvid-cli writes: the window's very bytes, and whole or not at all.

#include "CliRunner.h"
#include "engine/Engine.h"
#include "base/FileIO.h"
#include "message/MessageText.h"
#include "engine/ProgressReporter.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace tamvid::test {
namespace {

std::uint32_t gradient(int x, int y)
{
    return std::uint32_t((x * 37 + y * 11) & 0xFF) | (std::uint32_t((x * 5 + y * 71) & 0xFF) << 8)
        | (std::uint32_t((x * 13) & 0xFF) << 16);
}

int stripes(int x, int y)
{
    return (x * 3 + y) % 200;
}

Bytes savedBytes(const TPicture &picture)
{
    MemorySink sink;
    if (picture.graphic())
        saveGraphic(*picture.graphic(), sink, "out.bmp");
    return sink.bytes;
}

// Verify hide writes byte for byte what Encrypt Image and Save Image give for the same
// original and message file, for the target and the delta, and decode writes what
// Save Image gives for an empty message.
Bytes reshaped(Bytes file, int rows);

TEST(CliFiles, SameBytesAsTheWindow)
{
    TempDir dir;
    writeFile(dir.file("p24.bmp"), bmp24(47, 33, gradient));
    writeFile(dir.file("p8.bmp"), bmp8(31, 9, 200, stripes));
    writeFile(dir.file("top-down.bmp"), reshaped(bmp24(23, 41, gradient), -1));
    writeFile(dir.file("message.txt"), asBytes("The window\nand the command line\r"));
    std::vector<std::string> paths = {dir.file("p24.bmp"), dir.file("p8.bmp"), dir.file("top-down.bmp")};
    {
        // A 32-bit original, whose pixels are kept as stored (fourth byte included).
        TPicture p24, target, delta;
        p24.loadFromFile(dir.file("p24.bmp"));
        NullProgress progress;
        EmbedMessage("x", p24, target, delta, progress);
        Bytes p32 = savedBytes(target);
        for (std::size_t i = 54 + 3; i < p32.size(); i += 8)
            p32[i] = 0x5A;
        // Header values a bitmap writes back only while no pixel has changed.
        set32(p32, 34, 0); // image size
        set32(p32, 50, 7); // colours important
        writeFile(dir.file("p32.bmp"), p32);
        paths.push_back(dir.file("p32.bmp"));
    }
    // Every layout of the BMP Suite's good files, where the corpus is at hand.
    const std::filesystem::path suite = sharedDir() + "/corpus/bmpsuite/g";
    if (std::filesystem::is_directory(suite)) {
        for (const auto &entry : std::filesystem::directory_iterator(suite))
            if (entry.path().extension() == ".bmp")
                paths.push_back(entry.path().string());
    }
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        for (std::string messageText : {std::string("message.txt"), std::string()}) {
            std::string messagePath = dir.file(messageText.empty() ? "empty.txt" : messageText);
            if (messageText.empty())
                writeFile(messagePath, {});
            TPicture original, target, delta;
            original.loadFromFile(path);
            NullProgress progress;
            EmbedMessage(cutAtFirstZero(readMessageFile(messagePath)), original, target, delta, progress);
            MarkDelta(original, target, delta, progress);

            CliResult plain = runCli({"hide", path, messagePath, dir.file("t1.bmp")});
            ASSERT_EQ(plain.status, 0) << plain.err;
            CliResult withDelta = runCli({"hide", "--delta", dir.file("d.bmp"), path, messagePath, dir.file("t2.bmp")});
            ASSERT_EQ(withDelta.status, 0) << withDelta.err;
            EXPECT_EQ(readFile(dir.file("t1.bmp")), savedBytes(target));
            EXPECT_EQ(readFile(dir.file("t2.bmp")), savedBytes(target));
            EXPECT_EQ(readFile(dir.file("d.bmp")), savedBytes(delta));
            if (messageText.empty()) {
                ASSERT_EQ(runCli({"decode", path, dir.file("decoded.bmp")}).status, 0);
                EXPECT_EQ(readFile(dir.file("decoded.bmp")), savedBytes(target));
            }
        }
    }
}

// Verify a picture that yields no bitmap decodes to a file of 0 bytes, and an empty
// message hidden in it writes the same.
TEST(CliFiles, NoBitmapGivesEmptyFile)
{
    TempDir dir;
    writeFile(dir.file("photo.jpg"), jpeg(8, 8));
    writeFile(dir.file("none.txt"), {});
    ASSERT_EQ(runCli({"decode", "--route", "bitmap", dir.file("photo.jpg"), dir.file("d.bmp")}).status, 0);
    EXPECT_TRUE(readFile(dir.file("d.bmp")).empty());
    ASSERT_EQ(runCli({"hide", "--route", "bitmap", dir.file("photo.jpg"), dir.file("none.txt"), dir.file("t.bmp")}).status, 0);
    EXPECT_TRUE(readFile(dir.file("t.bmp")).empty());
}

// Verify a write that fails part-way (a full disk, here a file size limit) or cannot
// start (a missing folder) leaves no partial file and an existing file as it was.
TEST(CliFiles, FailedWritesLeaveNothingBehind)
{
    TempDir dir;
    std::string picture = dir.file("original.bmp");
    writeFile(picture, bmp24(128, 128, gradient)); // a 32-bit copy is 65590 bytes
    std::string longMessage(1500, 'm');
    writeFile(dir.file("message.txt"), asBytes(longMessage));
    std::string target = dir.file("target.bmp");
    ASSERT_EQ(runCli({"hide", picture, dir.file("message.txt"), target}).status, 0);
    const Bytes goodTarget = readFile(target);
    writeFile(dir.file("old.bmp"), asBytes("old contents"));
    const auto before = folderEntries(dir.path());

    struct Row {
        const char *name;
        std::vector<std::string> args;
        rlim_t limit;
        std::string err;
    };
    const std::string missing = dir.file("no-such-folder/out.bmp");
    const std::string tooLarge = ": File too large\n";
    const Row rows[] = {
        {"hide over a file, disk full", {"hide", picture, dir.file("message.txt"), dir.file("old.bmp")}, 4096,
         "tamvid-cli: Cannot write file " + dir.file("old.bmp") + tooLarge},
        {"hide, delta fails", {"hide", "--delta", dir.file("old.bmp"), picture, dir.file("message.txt"), target}, 4096,
         "tamvid-cli: Cannot write file " + target + tooLarge},
        {"decode, disk full", {"decode", picture, dir.file("old.bmp")}, 4096,
         "tamvid-cli: Cannot write file " + dir.file("old.bmp") + tooLarge},
        {"hide to PNG, disk full", {"hide", picture, dir.file("message.txt"), dir.file("new.png")}, 200,
         "tamvid-cli: Cannot write file " + dir.file("new.png") + tooLarge},
        {"decode to PNG, disk full", {"decode", picture, dir.file("new.png")}, 200,
         "tamvid-cli: Cannot write file " + dir.file("new.png") + tooLarge},
        {"reveal, disk full", {"reveal", picture, target, dir.file("old.bmp")}, 1024,
         "tamvid-cli: Cannot write file " + dir.file("old.bmp") + tooLarge},
        {"hide into a missing folder", {"hide", picture, dir.file("message.txt"), missing}, RLIM_INFINITY,
         "tamvid-cli: Cannot create file " + missing + ": No such file or directory\n"},
        {"reveal into a missing folder", {"reveal", picture, target, missing}, RLIM_INFINITY,
         "tamvid-cli: Cannot create file " + missing + ": No such file or directory\n"},
        {"hide into a folder", {"hide", picture, dir.file("message.txt"), dir.path()}, RLIM_INFINITY,
         "tamvid-cli: Cannot create file " + dir.path() + ": Is a directory\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CliRun run{row.args};
        run.fileSizeLimit = row.limit;
        CliResult r = runCli(run);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(folderEntries(dir.path()), before);
        EXPECT_EQ(asString(readFile(dir.file("old.bmp"))), "old contents");
    }
    // With --delta failing, the target keeps its bytes: both files are replaced or neither.
    EXPECT_EQ(readFile(target), goodTarget);
}

// Verify reveal writes exactly the message bytes: no newline, no conversion.
TEST(CliFiles, RevealWritesBytesOnly)
{
    TempDir dir;
    writeFile(dir.file("original.bmp"), bmp24(30, 30, gradient));
    std::string message = "\xE9\x80\x81 \t\r\n";
    CliRun hide{{"hide", dir.file("original.bmp"), "-", dir.file("t.bmp")}};
    hide.input = message;
    ASSERT_EQ(runCli(hide).status, 0);
    ASSERT_EQ(runCli({"reveal", dir.file("original.bmp"), dir.file("t.bmp"), "-"}).out, message);
    ASSERT_EQ(runCli({"reveal", dir.file("original.bmp"), dir.file("t.bmp"), dir.file("m.out")}).status, 0);
    EXPECT_EQ(asString(readFile(dir.file("m.out"))), message);
}

// An uncompressed bottom-up bitmap file cut to its top `rows` rows (its last rows in
// the file), or turned top-down (rows reversed, height negative) with rows < 0.
Bytes reshaped(Bytes file, int rows)
{
    const std::uint32_t offset = get32(file, 10);
    const int width = int(get32(file, 18)), height = int(get32(file, 22));
    const int bits = int(file.at(28));
    const std::size_t stride = std::size_t((width * bits + 31) / 32 * 4);
    Bytes pixels(file.begin() + offset, file.begin() + offset + std::ptrdiff_t(stride * std::size_t(height)));
    file.resize(offset);
    if (rows >= 0) {
        file.insert(file.end(), pixels.end() - std::ptrdiff_t(stride * std::size_t(rows)), pixels.end());
        set32(file, 22, std::uint32_t(rows));
    } else {
        for (int y = height - 1; y >= 0; --y)
            file.insert(file.end(), pixels.begin() + std::ptrdiff_t(stride * std::size_t(y)),
                        pixels.begin() + std::ptrdiff_t(stride * std::size_t(y + 1)));
        set32(file, 22, std::uint32_t(-height));
    }
    set32(file, 2, std::uint32_t(file.size()));
    set32(file, 34, 0); // image size: let the reader work it out
    return file;
}

// Verify reveal gives what Decrypt Image shows for the same two files however far the
// message reaches (reveal reads only the rows it needs from bitmap files): a short
// message, one that needs hundreds of rows, one that fills the picture with no zero byte
// after it, and a top-down target. (A target with fewer rows than the original is
// refused: RevealRefusesAnotherSize.)
TEST(CliFiles, RevealReadsWhatTheWindowShows)
{
    struct Case {
        const char *name;
        int width, height;
        std::size_t messageBytes;
        int reshape; // target rows kept, -1 top-down, 0 unchanged
    };
    const Case cases[] = {
        {"short", 300, 200, 40, 0},
        {"manyRows", 8, 3000, 700, 0},
        {"fillsThePicture", 16, 100, 200, 0},
        {"topDownTarget", 8, 3000, 700, -1},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("o.bmp"), bmp24(c.width, c.height, gradient));
        std::string message;
        for (std::size_t i = 0; i < c.messageBytes; ++i)
            message.push_back(char('A' + i % 26));
        TPicture original, target, delta;
        original.loadFromFile(dir.file("o.bmp"));
        NullProgress progress;
        EmbedMessage(message, original, target, delta, progress);
        Bytes targetFile = savedBytes(target);
        if (c.reshape != 0)
            targetFile = reshaped(targetFile, c.reshape);
        writeFile(dir.file("t.bmp"), targetFile);

        TPicture shownOriginal, shownTarget;
        shownOriginal.loadFromFile(dir.file("o.bmp"));
        shownTarget.loadFromFile(dir.file("t.bmp"));
        std::string shown;
        ExtractMessage(shownOriginal, shownTarget, progress, shown);
        shown = cutAtFirstZero(shown);
        if (c.reshape == 0) {
            EXPECT_EQ(shown, message.substr(0, std::size_t(c.width) * std::size_t(c.height) / 8));
        }

        CliResult r = runCli({"reveal", dir.file("o.bmp"), dir.file("t.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, shown);
    }
}

// Verify reveal refuses an original and a target of different sizes, naming both and
// writing nothing, whichever way the pictures are read (bitmap files by their top rows,
// the JPEG route and a target that holds no bitmap on the whole pictures); and that an
// original of the right size but not the target's own still gives the bytes the
// comparison reads, with an error naming the target and exit status 1.
TEST(CliFiles, RevealRefusesAnotherSize)
{
    TempDir dir;
    writeFile(dir.file("o.bmp"), bmp24(40, 500, gradient));
    writeFile(dir.file("small.bmp"), bmp24(64, 48, gradient));
    writeFile(dir.file("large.bmp"), bmp24(160, 120, gradient));
    writeFile(dir.file("small.jpg"), jpeg(64, 48));
    writeFile(dir.file("message.txt"), asBytes("meet at noon"));
    ASSERT_EQ(runCli({"hide", dir.file("o.bmp"), dir.file("message.txt"), dir.file("t.bmp")}).status, 0);
    writeFile(dir.file("fewer-rows.bmp"), reshaped(readFile(dir.file("t.bmp")), 120));

    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string sizes;
    };
    const Row rows[] = {
        {"fewer rows", {"reveal", dir.file("o.bmp"), dir.file("fewer-rows.bmp")}, "40 x 500 pixels but the target is 40 x 120"},
        {"another picture", {"reveal", dir.file("small.bmp"), dir.file("large.bmp")}, "64 x 48 pixels but the target is 160 x 120"},
        {"the JPEG route", {"reveal", "--route", "jpeg", dir.file("small.jpg"), dir.file("large.bmp")},
         "64 x 48 pixels but the target is 160 x 120"},
        {"a target without a bitmap", {"reveal", dir.file("large.bmp"), dir.file("small.jpg")},
         "160 x 120 pixels but the target is 64 x 48"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        args.push_back(dir.file("out.txt"));
        CliResult r = runCli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tamvid-cli: the original is " + row.sizes
                      + "; a message is read back only with the target's own original\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
    }

    // The right size but not the original: the bytes the comparison gives (no zero byte
    // in them, so every row is compared), and an error naming the target.
    const std::string error = "tamvid-cli: " + dir.file("t.bmp") + ": 20000 pixels of the first 500 rows differ from "
        "the original in more than bit 0 of red, the first at x=0, y=0: the target was changed after hiding (re-saved, "
        "converted or edited) or " + dir.file("other.bmp") + " is not its original; what was read is written all the "
        "same\n";
    writeFile(dir.file("other.bmp"), bmp8(40, 500, 200, stripes));
    TPicture other, target;
    other.loadFromFile(dir.file("other.bmp"));
    target.loadFromFile(dir.file("t.bmp"));
    NullProgress progress;
    std::string shown;
    ExtractMessage(other, target, progress, shown);
    shown = cutAtFirstZero(shown);
    ASSERT_EQ(static_cast<unsigned char>(shown.at(0)), 0xFF);
    CliResult foreign = runCli({"reveal", dir.file("other.bmp"), dir.file("t.bmp")});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, error);
    EXPECT_TRUE(foreign.out == shown);
    // The target's own original draws no word.
    CliResult own = runCli({"reveal", dir.file("o.bmp"), dir.file("t.bmp")});
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(own.out, "meet at noon");
}

} // namespace
} // namespace tamvid::test
