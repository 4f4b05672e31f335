#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace tamvid::test {

std::string sharedDir()
{
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(TAMVID_SHARED_DIR) / "corpus", ec))
        return TAMVID_SHARED_DIR;
    return {};
}

std::string corpusMissing(const Corpus &corpus)
{
    const std::filesystem::path folder = std::filesystem::path(TAMVID_SHARED_DIR) / "corpus" / corpus.folder;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    return std::string(corpus.name) + " not found at ../shared/corpus/" + corpus.folder +
           "; clone the shared corpus beside the checkout to run these";
}

std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tamvid-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void put16(std::vector<std::uint8_t> &bytes, std::uint32_t value)
{
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}

void put32(std::vector<std::uint8_t> &bytes, std::uint32_t value)
{
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

std::uint32_t get32(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes.at(at + std::size_t(i));
    return value;
}

void set32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

} // namespace tamvid::test
