#pragma once

#include <cstdint>

namespace tamvid {

// The new file's bytes as the writer hands them over: in a file (fd), or, for a small
// rewrite in place that never needed one, in memory.
struct NewBytes {
    int fd = -1;
    const std::uint8_t *memory = nullptr; // when fd < 0
    std::uint64_t length = 0;
};

// One way of putting a file's new bytes in its name's place (WriteTarget says which);
// AtomicFileWriter buffers the bytes and hands them to it.
class WriteRoad {
public:
    virtual ~WriteRoad() = default;
    // The descriptor the bytes go to, made when first asked for.
    virtual int bytesFd() = 0;
    // Whether the bytes may stay in memory until finish() while they fit the buffer.
    virtual bool keepsSmallFilesInMemory() const { return false; }
    // Whether the bytes go straight to the target as they are written.
    virtual bool streams() const { return false; }
    // Everything that can fail before the target changes: the bytes on the disk, the
    // metadata set, the space reserved.
    virtual void finish(const NewBytes &bytes) = 0;
    // The new bytes take the target's place.
    virtual void commit(const NewBytes &bytes) = 0;
};

} // namespace tamvid
