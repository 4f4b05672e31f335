#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamvid::test {

// ../shared beside the checkout, or empty when it is absent.
std::string sharedDir();

// The public corpora in ../shared/corpus beside the checkout.
struct Corpus {
    const char *folder; // under corpus/
    const char *name;   // as the skip message names it
};
inline constexpr Corpus kBmpSuite{"bmpsuite", "BMP Suite"};
inline constexpr Corpus kMetafileCorpus{"metafile", "Metafile corpus"};

// Why the corpus cannot be read ("BMP Suite not found at ..."), or empty when it is there.
std::string corpusMissing(const Corpus &corpus);

// Skips the current test, saying why, when the corpus is absent. Use as:
// TAMVID_REQUIRE_CORPUS(test::kBmpSuite);
#define TAMVID_REQUIRE_CORPUS(corpus)                                              \
    do {                                                                           \
        const std::string tamvidWhyMissing = ::tamvid::test::corpusMissing(corpus); \
        if (!tamvidWhyMissing.empty())                                             \
            GTEST_SKIP() << tamvidWhyMissing;                                      \
    } while (0)

// The text of the error f raises, or "(no error)".
std::string errorOf(const std::function<void()> &f);

// Little-endian fields of file bytes being built: appended, or read and overwritten at
// an offset (bounds checked).
void put16(std::vector<std::uint8_t> &bytes, std::uint32_t value);
void put32(std::vector<std::uint8_t> &bytes, std::uint32_t value);
std::uint32_t get32(const std::vector<std::uint8_t> &bytes, std::size_t at);
void set32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value);

std::vector<std::uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes);
// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::string &path);

// A PNG file as libpng reads it, for checking what the PNG writer wrote: the header's
// colour type and depth, and each pixel as a colour value 0x00BBGGRR (row y, column x at
// pixels[y * width + x]). ok is false when libpng refuses the file; warnings counts what
// libpng warned of while reading it (such as data after the end of the compressed image).
struct PngContent {
    bool ok = false;
    int warnings = 0;
    int width = 0;
    int height = 0;
    int colorType = -1;
    int bitDepth = 0;
    std::vector<std::uint32_t> pixels;
};
PngContent readPngForTest(const std::vector<std::uint8_t> &bytes);

// Whether two PNG files of the PNG writer hold the same picture written the same way:
// the same chunks in the same order (an IDAT for each piece of rows), every chunk but
// the IDATs byte for byte, every check value right, and the IDATs' zlib stream inflating
// to the same filtered rows. The deflate bytes themselves are not compared: the Intel
// storage library's level-2 deflate, given the same rows from the same empty history,
// now and then chooses another match (seen on the virtual machines that build and test
// the project, in about one process in two thousand), which changes no row. Where the
// files differ, says how.
::testing::AssertionResult samePngContent(const std::vector<std::uint8_t> &written,
                                          const std::vector<std::uint8_t> &expected);

// A fresh folder under the system's temporary folder, removed when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace tamvid::test
