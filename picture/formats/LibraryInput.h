#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tamvid {

// What a decoding library reads through its read callback: the picture's bytes in
// memory, or the file itself, which a header probe reads only as far as the library
// asks. Plain data: it may live below a setjmp.
struct LibraryInput {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::FILE *file = nullptr;

    // Copies up to count bytes to out; returns how many there were (fewer at the end).
    std::size_t read(void *out, std::size_t count)
    {
        if (file)
            return std::fread(out, 1, count, file);
        const std::size_t n = std::min(count, size - position);
        if (n == 0)
            return 0; // an empty input has no bytes (and may have no buffer) to copy from
        std::memcpy(out, data + position, n);
        position += n;
        return n;
    }
};

} // namespace tamvid
