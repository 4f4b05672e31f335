#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tamvid {

// The number of bytes in the union of half-open ranges [begin, end): bytes that several
// ranges share (tiles pointing at one piece of data, say) are counted once.
inline std::uint64_t unionBytes(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t total = 0, reached = 0;
    for (const auto &[begin, end] : ranges) {
        const std::uint64_t from = std::max(begin, reached);
        if (end > from) {
            total += end - from;
            reached = end;
        }
    }
    return total;
}

} // namespace tamvid
