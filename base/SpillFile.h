#pragma once

#include "base/FileIO.h"

#include <cstdint>

namespace tamvid {

// A new unnamed file in $TMPDIR, or /tmp, open for reading and writing (a named one,
// unlinked at once, where the file system makes no unnamed files): it goes with the
// process however the process ends. -1, with errno set, where none can be made.
int openTemporaryFile();

// The bytes of an output that cannot take them in the order a writer gives them (a
// bitmap file stored bottom row first, made from rows that come top row first, into a
// pipe or a device), gathered in an unnamed temporary file instead of memory and then
// handed on whole, in order. The file has no name, so it goes with the process however
// the process ends. Raises "Stream write error" with the system's reason when the file
// cannot be made, written or read back.
class SpillFile final : public ByteSink {
public:
    SpillFile();
    ~SpillFile() override;
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    void write(const void *data, std::size_t size) override;
    bool placesRows() const override { return true; }
    void placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                   std::size_t rowBytes) override;

    // Writes every byte gathered, from the first, into sink, a block at a time.
    void copyInto(ByteSink &sink) const;

private:
    int m_fd = -1;
    std::uint64_t m_written = 0; // where write() goes on
    std::uint64_t m_size = 0;    // the farthest byte written or placed
};

} // namespace tamvid
