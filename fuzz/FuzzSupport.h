#pragma once

#include "base/FileIO.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamvid::fuzz {

// The pixel ceiling of every fuzz run: 16 Mi pixels, 64 MiB at 32 bits per pixel, so
// that a target holding a few bitmaps at the ceiling stays far below -rss_limit_mb=1024.
inline constexpr std::uint64_t kFuzzMaxBitmapPixels = std::uint64_t(1) << 24;

// Call from LLVMFuzzerInitialize: lowers the pixel ceiling, and with a GUI selects the
// offscreen platform and creates the one QGuiApplication (fonts for text records).
void initialize(bool withGui);

// The bytes as a file's content, as every reader receives them.
FileBytes fileBytes(const std::uint8_t *data, std::size_t size);

// The input as a file that a loader opens by name, without touching the disk: an
// in-memory file (a plain file to fstat) named through /proc/self/fd.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t *data, std::size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    const std::string &path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

// A fault the sanitizers cannot see (a broken promise of the model): reported by
// libFuzzer as a crash with this input.
[[noreturn]] void fail(const char *what);

} // namespace tamvid::fuzz
