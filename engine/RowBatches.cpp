#include "engine/RowBatches.h"

#include "base/Errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tamvid {

RowBatches::RowBatches(PictureRows &rows, Ahead ahead)
    : m_rows(rows), m_rowBytes(std::size_t(std::max(rows.width(), 0)) * 4), m_height(std::max(rows.height(), 0)),
      m_ahead(ahead == Ahead::WhereItHelps && AheadWorker::helps())
{
}

RowBatches::~RowBatches() = default;

void RowBatches::readInto(Buffer &buffer, int first, int count)
{
    buffer.first = first;
    buffer.count = 0;
    buffer.error = nullptr;
    try {
        const std::size_t size = std::size_t(count) * m_rowBytes;
        if (buffer.bytes.size() < size && !buffer.bytes.allocate(size))
            raise(errtext::kOutOfResources);
        m_rows.readRows(count, buffer.bytes.data());
        buffer.count = count;
    } catch (const std::bad_alloc &) {
        try {
            raise(errtext::kOutOfResources);
        } catch (...) {
            buffer.error = std::current_exception();
        }
    } catch (...) {
        buffer.error = std::current_exception();
    }
}

void RowBatches::startAhead(int first, int count)
{
    Buffer &buffer = m_buffers[1 - m_current];
    // readInto keeps the batch's error in the buffer.
    if (!m_helper.start([this, &buffer, first, count] { readInto(buffer, first, count); }))
        m_ahead = false; // no second thread: the rows are read when asked for
}

std::uint8_t *RowBatches::next(int count)
{
    if (count < 1 || count > m_height - m_next)
        raise(errtext::kOutOfResources); // never asked by the writers: they ask for the rows there are
    if (!m_wholePictureNeeded) {
        try {
            return take(count);
        } catch (const WholePictureNeeded &) {
            m_wholePictureNeeded = true;
            m_ahead = false;
            m_helper.wait();
        }
    }
    return standIns(count);
}

std::uint8_t *RowBatches::standIns(int count)
{
    Buffer &buffer = m_buffers[m_current];
    const std::size_t size = std::size_t(count) * m_rowBytes;
    if (buffer.bytes.size() < size && !buffer.bytes.allocate(size))
        raise(errtext::kOutOfResources);
    m_next += count;
    return buffer.bytes.data();
}

std::uint8_t *RowBatches::take(int count)
{
    m_helper.wait();
    Buffer &ahead = m_buffers[1 - m_current];
    const bool taken = ahead.first == m_next && (ahead.count == count || ahead.error);
    if (taken) {
        if (ahead.error) {
            const std::exception_ptr error = ahead.error;
            ahead.error = nullptr;
            ahead.count = 0;
            std::rethrow_exception(error);
        }
        m_current = 1 - m_current;
    } else if (ahead.count > 0) {
        // A batch of another size than the one decoded ahead (never asked by the writers,
        // which keep one size): its rows are put first, the rest read now, and the rows
        // are no longer decoded ahead.
        Buffer &buffer = m_buffers[m_current];
        const int have = std::min(ahead.count, count);
        if (buffer.bytes.size() < std::size_t(count) * m_rowBytes && !buffer.bytes.allocate(std::size_t(count) * m_rowBytes))
            raise(errtext::kOutOfResources);
        std::memcpy(buffer.bytes.data(), ahead.bytes.data(), std::size_t(have) * m_rowBytes);
        if (have < count) {
            m_rows.readRows(count - have, buffer.bytes.data() + std::size_t(have) * m_rowBytes);
        } else if (ahead.count > count) {
            // Rows decoded beyond this batch stay first in line.
            std::memmove(ahead.bytes.data(), ahead.bytes.data() + std::size_t(count) * m_rowBytes,
                         std::size_t(ahead.count - count) * m_rowBytes);
            ahead.first += count;
            ahead.count -= count;
            m_ahead = false;
            m_next += count;
            return buffer.bytes.data();
        }
        ahead.count = 0;
        m_ahead = false;
    } else {
        Buffer &buffer = m_buffers[m_current];
        readInto(buffer, m_next, count);
        if (buffer.error)
            std::rethrow_exception(buffer.error);
    }
    std::uint8_t *rows = m_buffers[m_current].bytes.data();
    m_next += count;
    // The next batch of the same size is decoded while the caller works on this one.
    if (m_ahead && m_next < m_height)
        startAhead(m_next, std::min(count, m_height - m_next));
    return rows;
}

} // namespace tamvid
