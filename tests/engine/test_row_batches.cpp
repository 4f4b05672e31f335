#include "engine/RowBatches.h"

#include "base/Errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tamvid;

namespace {

// A reader whose row y holds bytes made from y, failing where told to.
class CountingRows final : public PictureRows {
public:
    CountingRows(int width, int height, int failingRow = -1) : m_width(width), m_height(height), m_failingRow(failingRow) {}
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    void readRows(int count, std::uint8_t *out) override
    {
        EXPECT_GE(count, 1);
        EXPECT_LE(m_next + count, m_height);
        for (int k = 0; k < count; ++k, ++m_next) {
            if (m_next == m_failingRow)
                raise(errtext::kBitmapNotValid);
            std::memcpy(out + std::size_t(k) * rowBytes(), expected(m_next).data(), rowBytes());
        }
    }
    std::size_t rowBytes() const { return std::size_t(m_width) * 4; }
    std::vector<std::uint8_t> expected(int y) const
    {
        std::vector<std::uint8_t> row(rowBytes());
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = std::uint8_t(y * 7 + int(i));
        return row;
    }
    int rowsRead() const { return m_next; }

private:
    int m_width, m_height, m_failingRow;
    int m_next = 0;
};

} // namespace

// Verify the batches hand out the reader's rows in order, however the batch sizes run
// (one size, as the writers ask; sizes that change; one row at a time), whether or not
// the next batch is decoded ahead; and that the reader's error reaches the caller at the
// batch that holds the failing row, not before.
TEST(RowBatches, HandOutTheReadersRowsInOrder)
{
    struct Case {
        const char *name;
        std::vector<int> sizes; // repeated until the rows run out
        int failingRow;
    };
    const Case cases[] = {
        {"one size", {16}, -1},
        {"one row at a time", {1}, -1},
        {"the sizes change", {5, 3, 9, 9, 2}, -1},
        {"a larger batch after a smaller one", {4, 30}, -1},
        {"a failing row in the third batch", {16}, 40},
        {"a failing first row", {16}, 0},
        {"a failing row after sizes change", {5, 3, 9}, 25},
    };
    const int width = 3, height = 100;
    for (const Case &c : cases) {
        for (RowBatches::Ahead ahead : {RowBatches::Ahead::No, RowBatches::Ahead::WhereItHelps}) {
            SCOPED_TRACE(std::string(c.name) + (ahead == RowBatches::Ahead::No ? ", no second core" : ", ahead"));
            CountingRows rows(width, height, c.failingRow);
            RowBatches batches(rows, ahead);
            int y = 0;
            bool failed = false;
            for (std::size_t i = 0; y < height; ++i) {
                const int count = std::min(c.sizes[i % c.sizes.size()], height - y);
                EXPECT_EQ(batches.nextRow(), y);
                const std::uint8_t *out = nullptr;
                try {
                    out = batches.next(count);
                } catch (const PictureError &e) {
                    EXPECT_STREQ(e.what(), errtext::kBitmapNotValid);
                    EXPECT_TRUE(c.failingRow >= y && c.failingRow < y + count) << "failed at the batch of row " << y;
                    failed = true;
                    break;
                }
                for (int k = 0; k < count; ++k)
                    ASSERT_EQ(std::vector<std::uint8_t>(out + std::size_t(k) * rows.rowBytes(),
                                                        out + std::size_t(k + 1) * rows.rowBytes()),
                              rows.expected(y + k))
                        << "row " << y + k;
                y += count;
            }
            EXPECT_EQ(failed, c.failingRow >= 0);
        }
    }
}

// Verify a caller that stops early (reveal's top rows, an error of the writer) leaves
// at once: the batch decoded ahead is waited for and dropped, and nothing is read beyond
// it.
TEST(RowBatches, StopEarly)
{
    CountingRows rows(5, 1000);
    {
        RowBatches batches(rows, RowBatches::Ahead::WhereItHelps);
        batches.next(10);
        batches.next(10);
    }
    EXPECT_LE(rows.rowsRead(), 30);
    EXPECT_GE(rows.rowsRead(), 20);
}

namespace {

// A reader that leaves its picture to the whole-picture decoder at a row, as a PNG or
// TIFF reader does on damage only that decoder may judge; it counts the rows it was
// asked for.
class GivingUpRows final : public PictureRows {
public:
    GivingUpRows(int height, int givesUpAt) : m_height(height), m_givesUpAt(givesUpAt) {}
    int width() const override { return 2; }
    int height() const override { return m_height; }
    void readRows(int count, std::uint8_t *out) override
    {
        m_asked += count;
        for (int k = 0; k < count; ++k, ++m_next) {
            if (m_next == m_givesUpAt)
                throw WholePictureNeeded();
            std::memset(out + std::size_t(k) * 8, 0x5A, 8);
        }
    }
    int rowsAsked() const { return m_asked; }

private:
    int m_height, m_givesUpAt;
    int m_next = 0;
    int m_asked = 0;
};

} // namespace

// Verify the reader's leaving the picture to the whole-picture decoder is an answer the
// batches keep, not an error thrown through the writer that asks for the rows: every
// batch is still handed out, the answer is known from the batch that met it on (never
// before), and the reader is asked for nothing after it, ahead or not.
TEST(RowBatches, KeepTheReadersLeavingThePictureToTheWholeDecoder)
{
    struct Case {
        const char *name;
        int givesUpAt;
    };
    const Case cases[] = {{"first row", 0}, {"third batch", 45}, {"last row", 99}, {"never", -1}};
    for (const Case &c : cases) {
        for (RowBatches::Ahead ahead : {RowBatches::Ahead::No, RowBatches::Ahead::WhereItHelps}) {
            SCOPED_TRACE(std::string(c.name) + (ahead == RowBatches::Ahead::No ? ", no second core" : ", ahead"));
            GivingUpRows rows(100, c.givesUpAt);
            RowBatches batches(rows, ahead);
            int askedWhenMet = -1;
            for (int y = 0; y < 100; y += 20) {
                ASSERT_NO_THROW(batches.next(20));
                const bool met = c.givesUpAt >= 0 && c.givesUpAt < y + 20;
                EXPECT_EQ(batches.wholePictureNeeded(), met) << "after the batch of row " << y;
                if (met && askedWhenMet < 0)
                    askedWhenMet = rows.rowsAsked();
            }
            EXPECT_EQ(batches.nextRow(), 100);
            if (c.givesUpAt >= 0) {
                EXPECT_EQ(rows.rowsAsked(), askedWhenMet) << "rows asked after the reader gave up";
            }
        }
    }
}
