#include "base/Errors.h"
#include "base/AtomicFileWriter.h"
#include "base/FileIO.h"
#include "picture/open/TPicture.h"
#include "picture/model/TBitmap.h"
#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tamvid;
using test::folderEntries;

// Verify a committed write replaces the file whole, and an uncommitted one leaves the
// old file and no temporary file behind.
TEST(AtomicFileWriter, ReplacesOnlyOnCommit)
{
    test::TempDir dir;
    std::string target = dir.file("out.bin");
    test::writeFile(target, {1, 2, 3, 4, 5, 6});
    {
        AtomicFileWriter writer(target);
        writer.write("ab", 2);
    }
    EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(folderEntries(dir.path()).size(), 1u);

    {
        AtomicFileWriter writer(target);
        writer.write("ab", 2);
        writer.commit();
    }
    EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(folderEntries(dir.path()).size(), 1u);
}

// Verify the texts for a folder that does not exist and for a file that cannot be read.
TEST(FileIO, ErrorTexts)
{
    try {
        AtomicFileWriter writer("/nonexistent-folder/x.bmp");
        FAIL() << "no error";
    } catch (const PictureError &e) {
        EXPECT_STREQ(e.what(), "Cannot create file /nonexistent-folder/x.bmp");
    }
    try {
        readWholeFile("/nonexistent-folder/x.bmp");
        FAIL() << "no error";
    } catch (const PictureError &e) {
        EXPECT_STREQ(e.what(), "Cannot open file /nonexistent-folder/x.bmp");
    }
}

namespace {

struct stat statOf(const std::string &path, bool follow = true)
{
    struct stat st{};
    EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
    return st;
}

void commitBytes(const std::string &path, const std::string &bytes)
{
    AtomicFileWriter writer(path);
    writer.write(bytes.data(), bytes.size());
    writer.commit();
}

std::string contentOf(const std::string &path)
{
    const auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// Verify each kind of name is written as a careful tool writes it: a plain file replaced
// keeping its mode, a link followed (through a chain, from another folder, dangling) and
// kept, a file with two names rewritten in place under both, and no temporary file left
// beside any of them. The new bytes are shorter than the old ones, so a rewrite in place
// that is not cut to length shows.
TEST(AtomicFileWriter, EachKindOfTarget)
{
    struct Case {
        const char *name;
        // Makes the files in the folder and gives the name to write to.
        std::function<std::string(const std::string &dir)> make;
        // Checks the folder afterwards.
        std::function<void(const std::string &dir)> check;
    };
    const std::string oldBytes = "the old contents, longer than the new";
    const std::string newBytes = "new";
    auto write = [&](const std::string &path) { test::writeFile(path, std::vector<std::uint8_t>(oldBytes.begin(), oldBytes.end())); };
    const Case cases[] = {
        {"new file, mode from the umask",
         [](const std::string &dir) { return dir + "/new.bmp"; },
         [&](const std::string &dir) {
             EXPECT_EQ(contentOf(dir + "/new.bmp"), newBytes);
             EXPECT_EQ(statOf(dir + "/new.bmp").st_mode & 07777, 0666u & ~0022u);
         }},
        {"file of mode 0604 keeps it",
         [&](const std::string &dir) {
             write(dir + "/f");
             ::chmod((dir + "/f").c_str(), 0604);
             return dir + "/f";
         },
         [&](const std::string &dir) {
             EXPECT_EQ(contentOf(dir + "/f"), newBytes);
             EXPECT_EQ(statOf(dir + "/f").st_mode & 07777, 0604u);
         }},
        {"chain of links from another folder",
         [&](const std::string &dir) {
             std::filesystem::create_directory(dir + "/real");
             std::filesystem::create_directory(dir + "/links");
             write(dir + "/real/f");
             std::filesystem::create_symlink("../real/f", dir + "/links/second");
             std::filesystem::create_symlink("second", dir + "/links/first");
             return dir + "/links/first";
         },
         [&](const std::string &dir) {
             EXPECT_EQ(contentOf(dir + "/real/f"), newBytes);
             EXPECT_TRUE(S_ISLNK(statOf(dir + "/links/first", false).st_mode));
             EXPECT_TRUE(S_ISLNK(statOf(dir + "/links/second", false).st_mode));
             EXPECT_EQ(folderEntries(dir + "/real"), std::vector<std::string>{"f"});
         }},
        {"dangling link: its file is made",
         [&](const std::string &dir) {
             std::filesystem::create_directory(dir + "/real");
             std::filesystem::create_symlink("real/made", dir + "/link");
             return dir + "/link";
         },
         [&](const std::string &dir) {
             EXPECT_TRUE(S_ISLNK(statOf(dir + "/link", false).st_mode));
             EXPECT_EQ(contentOf(dir + "/real/made"), newBytes);
         }},
        {"two hard links: both see the new bytes",
         [&](const std::string &dir) {
             write(dir + "/a");
             ::link((dir + "/a").c_str(), (dir + "/b").c_str());
             return dir + "/b";
         },
         [&](const std::string &dir) {
             EXPECT_EQ(contentOf(dir + "/a"), newBytes);
             EXPECT_EQ(contentOf(dir + "/b"), newBytes);
             EXPECT_EQ(statOf(dir + "/a").st_ino, statOf(dir + "/b").st_ino);
         }},
        {"a name of 255 bytes",
         [](const std::string &dir) { return dir + "/" + std::string(251, 'n') + ".bmp"; },
         [&](const std::string &dir) { EXPECT_EQ(contentOf(dir + "/" + std::string(251, 'n') + ".bmp"), newBytes); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string target = c.make(dir.path());
        const mode_t mask = ::umask(0022);
        commitBytes(target, newBytes);
        ::umask(mask);
        c.check(dir.path());
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
}

// Verify a FIFO and a character device are written into and stay what they were: the
// FIFO's reader gets the bytes, /dev/null swallows them, /dev/full refuses them with
// the write error.
TEST(AtomicFileWriter, WritesIntoFifosAndDevices)
{
    test::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes(300000, 'x'); // more than a pipe holds
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    commitBytes(fifo, bytes);
    reader.join();
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo, false).st_mode));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"fifo"});

    commitBytes("/dev/null", bytes);
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null", false).st_mode));
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(test::errorOf([&] { commitBytes("/dev/full", bytes); }), "Stream write error");
        EXPECT_TRUE(S_ISCHR(statOf("/dev/full", false).st_mode));
    }
}

// Verify the names that cannot be written: a folder (named, with the reason), a loop of
// links, a new file in a read-only folder (while a writable file there is rewritten in
// place), and a writer that fails before its first byte leaves a file with two names as
// it was.
TEST(AtomicFileWriter, Refusals)
{
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(test::errorOf([&] { commitBytes(dir.file("folder"), "x"); }), "Cannot create file " + dir.file("folder"));
    std::filesystem::create_symlink("loop2", dir.file("loop1"));
    std::filesystem::create_symlink("loop1", dir.file("loop2"));
    EXPECT_EQ(test::errorOf([&] { commitBytes(dir.file("loop1"), "x"); }), "Cannot create file " + dir.file("loop1"));

    test::writeFile(dir.file("a"), {1, 2, 3});
    ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    {
        AtomicFileWriter writer(dir.file("b"));
    }
    EXPECT_EQ(test::readFile(dir.file("a")), (std::vector<std::uint8_t>{1, 2, 3}));

    if (::geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    std::filesystem::create_directory(dir.file("ro"));
    test::writeFile(dir.file("ro/f"), {1, 2, 3});
    ::chmod(dir.file("ro").c_str(), 0500);
    EXPECT_EQ(test::errorOf([&] { commitBytes(dir.file("ro/new"), "x"); }), "Cannot create file " + dir.file("ro/new"));
    commitBytes(dir.file("ro/f"), "x");
    ::chmod(dir.file("ro").c_str(), 0700);
    EXPECT_EQ(test::readFile(dir.file("ro/f")), (std::vector<std::uint8_t>{'x'}));
    EXPECT_EQ(folderEntries(dir.file("ro")), std::vector<std::string>{"f"});
}

// Verify the window's Save Image (TPicture::saveToFile) writes through the same writer:
// over a link the link stays and its file gets the bitmap; over a file with a second
// name both names see it.
TEST(AtomicFileWriter, SaveImageGoesThroughIt)
{
    test::TempDir dir;
    TPicture picture;
    picture.setGraphic(std::make_unique<TBitmap>(TBitmap::create(PixelFormat::Bit32, 3, 2)));
    MemorySink expected;
    saveGraphic(*picture.graphic(), expected, "x.bmp");
    ASSERT_EQ(expected.bytes.size(), 78u);

    test::writeFile(dir.file("real.bmp"), {1});
    std::filesystem::create_symlink("real.bmp", dir.file("link.bmp"));
    picture.saveToFile(dir.file("link.bmp"));
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("link.bmp"), false).st_mode));
    EXPECT_EQ(test::readFile(dir.file("real.bmp")), expected.bytes);

    test::writeFile(dir.file("first.bmp"), std::vector<std::uint8_t>(500, 7));
    ASSERT_EQ(::link(dir.file("first.bmp").c_str(), dir.file("second.bmp").c_str()), 0);
    picture.saveToFile(dir.file("second.bmp"));
    EXPECT_EQ(test::readFile(dir.file("first.bmp")), expected.bytes);
}

// The system's reason travels with the error, beside the unchanged text the window shows.
TEST(FileIO, ErrorsCarryTheSystemsReason)
{
    test::TempDir dir;
    struct Row {
        const char *name;
        std::function<void()> action;
        std::string text;
        std::string detail;
    };
    const Row rows[] = {
        {"open a missing file", [] { readWholeFile("/nonexistent-folder/x.bmp"); },
         "Cannot open file /nonexistent-folder/x.bmp", "No such file or directory"},
        {"open a folder", [&] { readWholeFile(dir.path()); }, "Cannot open file " + dir.path(), "Is a directory"},
        {"create in a missing folder", [] { AtomicFileWriter("/nonexistent-folder/x.bmp"); },
         "Cannot create file /nonexistent-folder/x.bmp", "No such file or directory"},
        {"create over a folder", [&] { AtomicFileWriter writer(dir.path()); }, "Cannot create file " + dir.path(),
         "Is a directory"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.action();
            ADD_FAILURE() << "no error";
        } catch (const PictureError &e) {
            EXPECT_EQ(e.what(), row.text);
            EXPECT_EQ(e.detail(), row.detail);
        }
    }
}

namespace {

// The plain way to read a stream whole: a chunk at a time, appended to a vector.
std::vector<std::uint8_t> readPlainly(int fd, const std::vector<std::uint8_t> &start)
{
    std::vector<std::uint8_t> bytes = start;
    std::uint8_t chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

} // namespace

// Verify a pipe read whole (readRest, and readAll of a pipe) gives the bytes the plain
// way gives, after the first bytes already read, at the edges of the MiB steps it grows
// by; the writer's pieces are of an odd size, so reads end anywhere.
TEST(FileIO, PipesReadWholeAsThePlainWayReadsThem)
{
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4095), kMiB - 1, kMiB, kMiB + 1,
                             3 * kMiB + 12345}) {
        for (std::size_t startSize : {std::size_t(0), std::size_t(4096)}) {
            SCOPED_TRACE(std::to_string(size) + " bytes after " + std::to_string(startSize));
            std::vector<std::uint8_t> bytes(size);
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = std::uint8_t(i * 7 + i / 251);
            const std::vector<std::uint8_t> start(startSize, 0xA5);
            std::vector<std::uint8_t> results[2];
            for (int way = 0; way < 2; ++way) {
                int ends[2];
                ASSERT_EQ(::pipe(ends), 0);
                std::thread writer([&] {
                    for (std::size_t done = 0; done < size;) {
                        const ssize_t n = ::write(ends[1], bytes.data() + done, std::min<std::size_t>(size - done, 7001));
                        if (n <= 0)
                            break;
                        done += std::size_t(n);
                    }
                    ::close(ends[1]);
                });
                if (way == 0) {
                    results[0] = readPlainly(ends[0], start);
                } else {
                    const FileBytes read = startSize ? readRest(ends[0], ByteView(start.data(), start.size())) : readAll(ends[0]);
                    results[1].assign(read.view().begin(), read.view().end());
                }
                writer.join();
                ::close(ends[0]);
            }
            ASSERT_EQ(results[0].size(), startSize + size);
            EXPECT_TRUE(results[1] == results[0]);
        }
    }
}
