/*
 * Hands out a decoded bitmap's rows in order, with m_next marking the next one to copy; out needs
 * room for width * 4 bytes per row.
 */
#include "picture/model/BitmapRows.h"

#include "base/Errors.h"

#include <algorithm>
#include <cstring>

namespace tamvid {

BitmapRows::BitmapRows(TBitmap bitmap) : m_bitmap(std::move(bitmap))
{
    if (m_bitmap.empty())
        return;
    if (!m_bitmap.isBgrx32())
        raise(errtext::kBitmapNotValid); // never made so: the road converts first
    m_width = m_bitmap.width();
    m_height = m_bitmap.height();
}

void BitmapRows::readRows(int count, std::uint8_t *out)
{
    // Once the rows run out, or for an empty bitmap, nothing is copied.
    count = std::min(count, m_height - m_next);
    const std::size_t rowBytes = std::size_t(m_width) * 4;
    for (int k = 0; k < count; ++k)
        std::memcpy(out + std::size_t(k) * rowBytes, m_bitmap.scanLine(m_next + k), rowBytes);
    m_next += std::max(count, 0);
}

} // namespace tamvid
