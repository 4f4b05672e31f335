#pragma once

#include "base/AheadWorker.h"
#include "base/LargeBuffer.h"
#include "picture/model/RowSource.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace tamvid {

// The rows of a picture reader handed out a batch at a time, top row first, writable
// where they lie. With a second core the batch after the one handed out is decoded while
// the caller works on this one (hides the message in it, writes it): a picture read in
// batches of one size, as the writers ask for them, costs about the larger of decoding
// and writing instead of their sum. The rows are the reader's either way.
class RowBatches {
public:
    enum class Ahead { No, WhereItHelps };
    RowBatches(PictureRows &rows, Ahead ahead);
    // Waits for a batch still being decoded; what it decoded is dropped.
    ~RowBatches();
    RowBatches(const RowBatches &) = delete;
    RowBatches &operator=(const RowBatches &) = delete;

    // The next count rows (1 <= count, not beyond the last row), width * 4 bytes a row
    // one after the other, valid until the next call. Raises the reader's error once the
    // rows asked for reach it, but for its leaving the picture to the whole-picture
    // decoder (WholePictureNeeded), which is an answer, not an error: from that batch on
    // the rows handed out are not the picture's (nothing more is read) and
    // wholePictureNeeded() says so, for the caller to drop what it made of them.
    std::uint8_t *next(int count);
    // The first row the next call hands out.
    int nextRow() const { return m_next; }
    // Whether the reader left the picture to the whole-picture decoder.
    bool wholePictureNeeded() const { return m_wholePictureNeeded; }

private:
    struct Buffer {
        LargeBuffer bytes; // on huge pages where it is large: fewer page faults
        int first = 0; // the picture's row of its first bytes
        int count = 0; // rows it holds
        std::exception_ptr error;
    };
    void readInto(Buffer &buffer, int first, int count);
    void startAhead(int first, int count);
    std::uint8_t *take(int count);
    // Rows that stand for the picture's once the reader has given up on it.
    std::uint8_t *standIns(int count);

    PictureRows &m_rows;
    std::size_t m_rowBytes = 0;
    int m_height = 0;
    int m_next = 0;
    bool m_ahead = false;
    bool m_wholePictureNeeded = false;
    Buffer m_buffers[2];
    int m_current = 0; // the buffer handed out last; the other one is decoded ahead
    AheadWorker m_helper; // last: it goes first, waiting for a batch still being decoded
};

} // namespace tamvid
