#include "engine/Engine.h"
#include "engine/EngineSteps.h"

#include "engine/ProgressReporter.h"
#include "base/Errors.h"
#include "base/LargeBuffer.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"

#include <algorithm>
#include <memory>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace tamvid {

namespace {

constexpr const char *kDivisionByZero = "Division by zero";

// Bit 0 of a colour value (the lowest bit of red) in the blue, green, red, x word.
constexpr std::uint32_t kRedLowBitBgrx = 0x00010000u;
constexpr std::uint32_t kColorBitsBgrx = 0x00FFFFFFu;

// One message bit of 1 in a 32-bit pixel. A written pixel has the top byte 0, as a pixel
// write stores it.
inline void flipRedBit(std::uint32_t &pixel)
{
    pixel = (pixel & kColorBitsBgrx) ^ kRedLowBitBgrx;
}

int progressValue(std::uint64_t value)
{
    return value > std::uint64_t(INT_MAX) ? INT_MAX : int(value);
}

// The hiding walk: stream bit i of the message (bit 7 - i mod 8 of character i div 8)
// goes to pixel i of a picture `width` pixels wide, at x = i mod width, y = i div width.
// Calls flip(x, y) for each 1 bit among the bits [first, end), which the caller keeps
// inside the picture and the message; (x, y) is pixel `first` on entry and the pixel
// after the last bit on return. Returns how many 1 bits there were.
template <typename Flip>
std::uint64_t walkMessageBits(const std::string &message, int width, std::uint64_t first, std::uint64_t end, int &x,
                              int &y, Flip flip)
{
    std::uint64_t ones = 0;
    for (std::uint64_t i = first; i < end; ++i) {
        const unsigned character = static_cast<unsigned char>(message[std::size_t(i / 8)]);
        if (character & (0x80u >> (i % 8))) {
            flip(x, y);
            ++ones;
        }
        if (++x == width) {
            x = 0;
            ++y;
        }
    }
    return ones;
}

// Rows of a bitmap as colour words (blue, green, red, x): straight from the storage of a
// 32-bit bitmap, decoded into a buffer for every other format. Compare with
// kColorBitsBgrx: a 32-bit bitmap may keep a fourth byte that the colour value ignores.
class RowReader {
public:
    explicit RowReader(const TBitmap &bitmap)
        : m_bitmap(bitmap)
        , m_width(bitmap.empty() ? 0 : bitmap.width())
        , m_height(bitmap.empty() ? 0 : bitmap.height())
        , m_direct(bitmap.isBgrx32())
    {
        if (!m_direct) {
            m_buffer.resize(std::size_t(m_width));
            m_decoder.emplace(bitmap.pixelLayout());
        }
    }

    // Pixels outside these bounds read as "no pixel".
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Valid until the next call; the caller checks y < height().
    const std::uint32_t *row(int y)
    {
        if (m_direct)
            return reinterpret_cast<const std::uint32_t *>(m_bitmap.scanLine(y));
        m_decoder->decode(m_bitmap.scanLine(y), m_width, m_buffer.data());
        return m_buffer.data();
    }

private:
    const TBitmap &m_bitmap;
    int m_width;
    int m_height;
    bool m_direct;
    std::vector<std::uint32_t> m_buffer;
    std::optional<RowDecoder> m_decoder; // the bitmap's tables, built once
};

bool rowsEqual(const std::uint32_t *a, const std::uint32_t *b, int count)
{
    if (a == b)
        return true;
    std::uint32_t diff = 0;
    for (int x = 0; x < count; ++x)
        diff |= (a[x] ^ b[x]) & kColorBitsBgrx;
    return diff == 0;
}

// The target's side of a comparison: its bitmap view is taken at the first compared
// pixel, never earlier, so a target that is never compared keeps its picture.
class TargetRows {
public:
    explicit TargetRows(TPicture &target) : m_target(target) {}

    // The first `count` pixels of row y that the target has (the rest read as "no
    // pixel"), and their words; count is 0 when the row is outside the target.
    const std::uint32_t *row(int y, int originalWidth, int &count)
    {
        if (!m_reader)
            m_reader.emplace(m_target.bitmap());
        count = 0;
        if (y >= m_reader->height())
            return nullptr;
        count = std::min(originalWidth, m_reader->width());
        return m_reader->row(y);
    }

private:
    TPicture &m_target;
    std::optional<RowReader> m_reader;
};

// Writes the delta mark. The delta's bitmap view is taken at its first mark and its
// storage made its own only at the first mark inside it, as single pixel writes would.
class DeltaMarker {
public:
    explicit DeltaMarker(TPicture &delta) : m_delta(delta) {}

    void mark(int x, int y)
    {
        if (!m_bitmap)
            open();
        if (unsigned(x) >= unsigned(m_width) || unsigned(y) >= unsigned(m_height))
            return;
        m_marked = true;
        if (!m_direct) {
            m_bitmap->setPixel(x, y, kDeltaMark);
            return;
        }
        if (!m_base) {
            m_bitmap->beginWrite();
            m_base = m_bitmap->mutableScanLine(0);
        }
        reinterpret_cast<std::uint32_t *>(m_base + std::size_t(y) * m_stride)[x] = bgrxFromColor(kDeltaMark);
    }

    bool marked() const { return m_marked; }

private:
    void open()
    {
        m_bitmap = &m_delta.bitmap();
        m_width = m_bitmap->empty() ? 0 : m_bitmap->width();
        m_height = m_bitmap->empty() ? 0 : m_bitmap->height();
        m_direct = m_bitmap->isBgrx32();
        m_stride = m_bitmap->stride();
    }

    TPicture &m_delta;
    TBitmap *m_bitmap = nullptr;
    std::uint8_t *m_base = nullptr;
    std::size_t m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_direct = false;
    bool m_marked = false;
};

// Eight bits to a byte, most significant first; the partial byte carries over rows.
class BitCollector {
public:
    explicit BitCollector(std::string &text) : m_text(text) {}

    void bit(bool one)
    {
        m_value = (m_value << 1) | unsigned(one);
        if (++m_count == 8)
            flush();
    }

    // The same bit `count` times, whole bytes at once.
    void repeat(bool one, std::uint64_t count)
    {
        while (m_count != 0 && count > 0) {
            bit(one);
            --count;
        }
        if (count >= 8)
            m_text.append(std::size_t(count / 8), one ? '\xFF' : '\0');
        for (count %= 8; count > 0; --count)
            bit(one);
    }

private:
    void flush()
    {
        m_text.push_back(char(m_value));
        m_value = 0;
        m_count = 0;
    }

    std::string &m_text;
    unsigned m_value = 0;
    int m_count = 0;
};

// The flips hideMessageBits makes in row y of a 32-bit bitmap width pixels wide (words
// of blue, green, red and x), for writing a target a few rows at a time. Returns the
// pixels changed.
std::uint64_t hideMessageBitsInRow(const std::string &message, int width, int y, std::uint32_t *row)
{
    if (width <= 0 || y < 0)
        return 0;
    const std::uint64_t first = std::uint64_t(y) * std::uint64_t(width);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(message.size()) * 8, first + std::uint64_t(width));
    int x = 0;
    return walkMessageBits(message, width, first, end, x, y, [row](int column, int) { flipRedBit(row[column]); });
}

// The comparison walk of MarkDelta and ExtractMessage over the original's first `rows`
// rows (at most its height): position y for each row, then, for a picture with pixels,
// row(y, a, b, common, equal) with the original's words a and the target's b of the row
// (common: how many pixels of it the target has; equal: the whole row is alike). The
// walk ends early where row returns false.
template <typename Row>
void compareRows(const TBitmap &original, int rows, TPicture &target, ProgressReporter &progress, Row row)
{
    const int width = original.width();
    const int height = std::clamp(rows, 0, original.height());
    RowReader originalRows(original);
    TargetRows targetRows(target);
    for (int y = 0; y < height; ++y) {
        progress.setPosition(y);
        if (width <= 0)
            continue; // no pixel to compare: the target is never viewed
        int common = 0;
        const std::uint32_t *b = targetRows.row(y, width, common);
        const std::uint32_t *a = originalRows.row(y);
        if (!row(y, a, b, common, common == width && rowsEqual(a, b, common)))
            return;
    }
}

// The comparison loop of MarkDelta over the original's first `rows` rows (at most its
// height): positions 0..rows-1, nothing else reported. The original may be the delta's
// own bitmap (a 32-bit copy of the original, as the command line's hide holds it): each
// pixel is compared before it is marked.
void markDeltaRows(const TBitmap &originalBitmap, TPicture &target, TPicture &delta, ProgressReporter &progress,
                   int rows)
{
    const int width = originalBitmap.width();
    DeltaMarker marker(delta);
    compareRows(originalBitmap, rows, target, progress,
                [&](int y, const std::uint32_t *a, const std::uint32_t *b, int common, bool equal) {
                    if (equal)
                        return true;
                    for (int x = 0; x < common; ++x) {
                        if ((a[x] ^ b[x]) & kColorBitsBgrx)
                            marker.mark(x, y);
                    }
                    // Where the target has no pixel the read gives "no pixel", unequal to
                    // any colour.
                    for (int x = common; x < width; ++x)
                        marker.mark(x, y);
                    return true;
                });
    if (marker.marked())
        delta.changed();
}

} // namespace

std::uint64_t hideMessageBits(const std::string &message, TBitmap &bitmap, ProgressReporter &progress)
{
    // The walk advances by the width the bitmap reports; it can only write where the
    // bitmap has pixels.
    const int width = bitmap.width();
    const int height = bitmap.empty() ? 0 : bitmap.height();
    const std::uint64_t pixels = width > 0 && height > 0 ? std::uint64_t(width) * std::uint64_t(height) : 0;
    const bool direct = bitmap.isBgrx32();
    std::uint8_t *base = nullptr;
    const std::size_t stride = bitmap.stride();
    const auto flip = [&](int x, int y) {
        if (!direct) {
            bitmap.setPixel(x, y, bitmap.pixel(x, y) ^ 1u);
            return;
        }
        if (!base) {
            bitmap.beginWrite();
            base = bitmap.mutableScanLine(0);
        }
        flipRedBit(reinterpret_cast<std::uint32_t *>(base + std::size_t(y) * stride)[x]);
    };

    std::uint64_t changed = 0;
    int x = 0;
    int y = 0;
    for (std::size_t k = 0; k < message.size(); ++k) {
        progress.setPosition(progressValue(std::uint64_t(k) + 1));
        if (width == 0)
            throw EngineError(kDivisionByZero);
        const std::uint64_t first = std::uint64_t(k) * 8;
        if (first >= pixels)
            continue; // the rest of the message falls below the last row
        changed += walkMessageBits(message, width, first, std::min(first + 8, pixels), x, y, flip);
    }
    return changed;
}

void EmbedMessage(const std::string &message, TPicture &original, TPicture &target, TPicture &delta,
                  ProgressReporter &progress)
{
    progress.setPosition(0);
    progress.setMaximum(progressValue(message.size()));
    target.assign(original);
    delta.assign(original);
    TBitmap &bitmap = target.bitmap();
    bitmap.convertTo32();
    delta.bitmap().convertTo32();
    if (hideMessageBits(message, bitmap, progress) > 0)
        target.changed();
    progress.setPosition(0);
}

void encryptImage(const std::string &message, TPicture &original, TPicture &target, TPicture *delta,
                  const StepProgress &progressFor, OriginalAfterHiding after)
{
    if (after == OriginalAfterHiding::Kept) {
        TPicture unused;
        EmbedMessage(message, original, target, delta ? *delta : unused, progressFor("hiding"));
        if (delta)
            MarkDelta(original, target, *delta, progressFor("marking"));
        return;
    }
    TBitmap &bitmap = makeTargetReleasing(original, target);
    // The delta shares the unchanged pixels until the message is written into the
    // target, which then takes its own copy (copy on first write).
    if (delta)
        delta->setGraphic(std::make_unique<TBitmap>(bitmap));
    hideMessage(message, bitmap, progressFor("hiding"));
    if (delta)
        markHiddenRows(message.size(), target, *delta, progressFor("marking"));
}

std::uint64_t hideMessage(const std::string &message, TBitmap &bitmap, ProgressReporter &progress)
{
    progress.setPosition(0);
    progress.setMaximum(progressValue(message.size()));
    const std::uint64_t changed = hideMessageBits(message, bitmap, progress);
    progress.setPosition(0);
    return changed;
}

TBitmap &makeTargetReleasing(TPicture &original, TPicture &target)
{
    target.assign(original);
    original.clear();
    TBitmap &bitmap = target.bitmap();
    bitmap.convertTo32();
    return bitmap;
}

void markHiddenRows(std::uint64_t length, TPicture &target, TPicture &delta, ProgressReporter &progress)
{
    TBitmap &original = delta.bitmap();
    const int width = original.empty() ? 0 : original.width();
    const int height = original.empty() ? 0 : original.height();
    progress.setMaximum(height);
    markDeltaRows(original, target, delta, progress, rowsReached(length, width, height));
    progress.setPosition(0);
}

BmpRowSource madeRows(RowBatches &batches, int width, const std::string &message, MadeRows made)
{
    return [&batches, &message, width, made](const int *ys, int count, const std::uint8_t **pointers) {
        // The writers ask for the rows top row first, one batch after the other.
        if (count > 0 && ys[0] != batches.nextRow())
            raise(errtext::kOutOfResources);
        std::uint8_t *rows = batches.next(count);
        const std::size_t rowBytes = std::size_t(width) * 4;
        for (int k = 0; k < count; ++k) {
            auto *row = reinterpret_cast<std::uint32_t *>(rows + std::size_t(k) * rowBytes);
            if (made == MadeRows::Target) {
                hideMessageBitsInRow(message, width, ys[k], row);
            } else {
                // Every flip changes a pixel's colour: MarkDelta marks exactly these.
                const std::uint64_t first = std::uint64_t(ys[k]) * std::uint64_t(width);
                const std::uint64_t end =
                    std::min<std::uint64_t>(std::uint64_t(message.size()) * 8, first + std::uint64_t(width));
                int x = 0;
                int y = ys[k];
                if (first < end)
                    walkMessageBits(message, width, first, end, x, y,
                                    [row](int column, int) { row[column] = bgrxFromColor(kDeltaMark); });
            }
            pointers[k] = reinterpret_cast<const std::uint8_t *>(row);
        }
    };
}

void MarkDelta(TPicture &original, TPicture &target, TPicture &delta, ProgressReporter &progress)
{
    const TBitmap &originalBitmap = original.bitmap();
    const int height = originalBitmap.height();
    progress.setMaximum(height);
    markDeltaRows(originalBitmap, target, delta, progress, height);
    progress.setPosition(0);
}

bool extractMessageBits(const TBitmap &original, TPicture &target, ProgressReporter &progress,
                        std::string &text, bool stopAtFirstZero, PixelChanges *changes)
{
    const int width = original.width();
    const int height = original.height();
    const std::size_t start = text.size();
    if (!stopAtFirstZero && width > 0 && height > 0) {
        // One allocation for the whole text; when memory refuses, grow as it goes and
        // fail only where appending fails.
        try {
            text.reserve(start + std::size_t(messageCapacity(width, height)));
        } catch (const std::bad_alloc &) {
        }
    }

    BitCollector bits(text);
    std::size_t searched = start;
    bool zeroFound = false;
    PixelChanges found;
    // A pixel the target lacks reads as "no pixel": it differs, and not in the message bit.
    const auto changedAt = [&found](int x, int y, std::uint64_t count) {
        if (found.changed == 0) {
            found.firstX = x;
            found.firstY = y;
        }
        found.changed += count;
    };
    compareRows(original, height, target, progress,
                [&](int y, const std::uint32_t *a, const std::uint32_t *b, int common, bool equal) {
                    found.rowsCompared = y + 1;
                    found.anyDiffers = found.anyDiffers || !equal;
                    if (equal) {
                        bits.repeat(false, std::uint64_t(width));
                    } else {
                        // Branch-free over the row (the message bits fall at random);
                        // a row changed beyond them is walked again for its pixels.
                        std::uint32_t beyond = 0;
                        for (int x = 0; x < common; ++x) {
                            const std::uint32_t difference = (a[x] ^ b[x]) & kColorBitsBgrx;
                            bits.bit(difference != 0);
                            beyond |= difference & ~kRedLowBitBgrx;
                        }
                        if (beyond != 0) {
                            for (int x = 0; x < common; ++x) {
                                if ((a[x] ^ b[x]) & kColorBitsBgrx & ~kRedLowBitBgrx)
                                    changedAt(x, y, 1);
                            }
                        }
                        bits.repeat(true, std::uint64_t(width - common));
                        if (common < width)
                            changedAt(common, y, std::uint64_t(width - common));
                    }
                    if (!stopAtFirstZero)
                        return true;
                    const void *zero = std::memchr(text.data() + searched, 0, text.size() - searched);
                    if (!zero) {
                        searched = text.size();
                        return true;
                    }
                    text.resize(std::size_t(static_cast<const char *>(zero) - text.data()));
                    zeroFound = true;
                    return false;
                });
    if (changes)
        *changes = found;
    return zeroFound;
}

void ExtractMessage(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text)
{
    extractMessageBits(original.bitmap(), target, progress, text);
}

void revealMessage(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text,
                   RevealExtent extent, const std::function<void()> &onComparisonError, PixelChanges *changes)
{
    progress.setPosition(0);
    const TBitmap &originalBitmap = original.bitmap();
    progress.setMaximum(originalBitmap.height());
    try {
        extractMessageBits(originalBitmap, target, progress, text, extent == RevealExtent::ToFirstZero, changes);
    } catch (...) {
        if (!onComparisonError)
            throw;
        onComparisonError();
    }
    progress.setPosition(0);
}

std::uint64_t messageCapacity(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return std::uint64_t(width) * std::uint64_t(height) / 8;
}

std::uint64_t messageCapacity(const TBitmap &bitmap)
{
    return bitmap.empty() ? 0 : messageCapacity(bitmap.width(), bitmap.height());
}

int rowsReached(std::uint64_t length, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // 8 * length cannot overflow for a message held in memory; the clamp keeps any
    // larger count at the height.
    if (length > UINT64_MAX / 8)
        return height;
    const std::uint64_t bits = length * 8;
    return int(std::min<std::uint64_t>(std::uint64_t(height), (bits + std::uint64_t(width) - 1) / std::uint64_t(width)));
}

} // namespace tamvid
