#include "Errors.h"
#include "FileIO.h"
#include "TestSupport.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace tamvid;

namespace {

std::vector<std::string> folderEntries(const std::string &path)
{
    std::vector<std::string> names;
    for (auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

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
