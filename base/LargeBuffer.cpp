#include "base/LargeBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace tamvid {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this the heap is faster than a system call per block.
constexpr std::size_t kMapThreshold = std::size_t(1) << 20;
} // namespace

LargeBuffer::~LargeBuffer()
{
    reset();
}

LargeBuffer::LargeBuffer(LargeBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapped(std::exchange(other.m_mapped, 0))
{
}

LargeBuffer &LargeBuffer::operator=(LargeBuffer &&other) noexcept
{
    if (this != &other) {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void LargeBuffer::reset()
{
    if (m_mapped)
        munmap(m_data, m_mapped);
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

bool LargeBuffer::grow(std::size_t size)
{
    // The mapping's bytes beyond m_size were never handed out, so they are still zero.
    if (size < m_size || !m_mapped || size > m_mapped)
        return false;
    m_size = size;
    return true;
}

void LargeBuffer::shrink(std::size_t size)
{
    m_size = std::min(size, m_size);
}

bool LargeBuffer::allocate(std::size_t size, std::size_t reserve)
{
    reset();
    if (size == 0)
        return true;
    if (size < kMapThreshold) {
        m_data = static_cast<std::uint8_t *>(std::calloc(size, 1));
        if (!m_data)
            return false;
        m_size = size;
        return true;
    }
    // Map one huge page more than needed so the block can start on a huge-page boundary,
    // then give the unused head and tail back.
    const std::size_t extent = std::max(size, reserve);
    if (extent > SIZE_MAX - 2 * kHugePage)
        return false;
    std::size_t rounded = (extent + kHugePage - 1) & ~(kHugePage - 1);
    std::size_t span = rounded + kHugePage;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return false;
    auto base = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = (base + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > base)
        munmap(raw, aligned - base);
    std::size_t tail = (base + span) - (aligned + rounded);
    if (tail)
        munmap(reinterpret_cast<void *>(aligned + rounded), tail);
    m_data = reinterpret_cast<std::uint8_t *>(aligned);
    m_mapped = rounded;
    m_size = size;
#ifdef MADV_HUGEPAGE
    madvise(m_data, m_mapped, MADV_HUGEPAGE);
#endif
    return true;
}

} // namespace tamvid
