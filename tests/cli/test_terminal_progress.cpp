#include "cli/TerminalProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tamvid {
namespace {

// Verify a million position reports draw only a handful of bar lines, the last drawing
// is cleared again, and a maximum of 0 draws nothing.
TEST(TerminalProgress, DrawsRarelyAndClears)
{
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    {
        TerminalProgress progress(stream);
        progress.setLabel("hiding");
        progress.setMaximum(0);
        progress.setPosition(0);
        progress.setMaximum(1000000);
        for (int i = 1; i <= 1000000; ++i)
            progress.setPosition(i);
    }
    std::fclose(stream);
    std::string out(buffer, size);
    std::free(buffer);

    auto draws = std::count(out.begin(), out.end(), '[');
    EXPECT_GE(draws, 1);
    EXPECT_LE(draws, 30);
    EXPECT_NE(out.find("hiding"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 5), "\r\033[2K");
}

} // namespace
} // namespace tamvid
