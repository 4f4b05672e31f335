#pragma once

#include <cstddef>
#include <cstdint>

namespace tamvid {

// Owned memory for pixels and file contents. Large blocks come straight from the kernel
// (anonymous mappings, aligned for and advised to transparent huge pages), so they are
// zero without being touched and cost few page faults when they are; small blocks come
// from the heap. allocate() returns false instead of throwing when memory is refused.
class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;
    LargeBuffer(LargeBuffer &&other) noexcept;
    LargeBuffer &operator=(LargeBuffer &&other) noexcept;

    // Replaces the content by size bytes, all zero. A large block reserves address
    // space for `reserve` bytes (untouched, so it costs no memory) that grow() can take
    // without moving the content.
    bool allocate(std::size_t size, std::size_t reserve = 0);
    void reset();

    // Makes the block size bytes long in place, when its reservation allows: the bytes
    // beyond the old size are zero. False (and nothing changed) otherwise.
    bool grow(std::size_t size);
    // Makes the block size bytes long, no longer than now, keeping its start. The bytes
    // cut off must be zero (never written), as grow() hands them out again.
    void shrink(std::size_t size);

    std::uint8_t *data() { return m_data; }
    const std::uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0; // bytes mapped, 0 when the block came from the heap
};

} // namespace tamvid
