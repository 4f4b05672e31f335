/*
 * Holds a row reader to the answer of a whole-picture decoder run on the same input. The input
 * becomes an in-memory file, the reader is opened on it, and where the reader declines the file
 * the run ends before the whole decode. Otherwise the whole answer is taken first, then the rows
 * are checked against it. Both steps collect notes through the one short-data observer, so they
 * must run one after the other.
 */
#include "RowDifferential.h"

#include "FuzzSupport.h"

#include "base/ByteReader.h"
#include "base/ShortData.h"
#include "picture/modules/Modules.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tamvid::fuzz {
namespace {

// Collects the short-data notes told while it lives.
class NoteScope {
public:
    // The observer keeps a reference, so the vector must outlive this object.
    explicit NoteScope(std::vector<std::string> &notes)
    {
        setShortDataObserver([&notes](const std::string &text) { notes.push_back(text); });
    }
    // Clears the observer instead of restoring an earlier one, so two scopes must not be nested.
    ~NoteScope() { setShortDataObserver({}); }
    NoteScope(const NoteScope &) = delete;
    NoteScope &operator=(const NoteScope &) = delete;
};

} // namespace

WholeAnswer wholeAnswer(const std::function<TBitmap()> &decode)
{
    WholeAnswer whole;
    NoteScope notes(whole.notes);
    try {
        // Conversion sits inside the try, so its PictureError counts as a refusal too; the bitmap
        // is stored last and is set only when both steps succeeded.
        TBitmap bitmap = decode();
        bitmap.convertTo32();
        whole.bitmap = std::move(bitmap);
    } catch (const PictureError &e) {
        whole.text = e.what();
        whole.detail = e.detail();
        whole.code = e.code();
    }
    return whole;
}

int batchFor(std::size_t inputSize)
{
    static const int kBatches[] = {1, 2, 3, 7, 16, 64, 0};
    // A size of 9 gives 9 % 7 = 2, so batches of 3; 13 gives index 6, the 0 that means all rows at
    // once. The same input thus repeats the same batches.
    return kBatches[inputSize % (sizeof kBatches / sizeof kBatches[0])];
}

void compareRows(PictureRows &rows, const WholeAnswer &whole, int batch, RowRefusal refusal)
{
    const int width = rows.width();
    const int height = rows.height();
    if (width <= 0 || height <= 0)
        fail("a row reader of an empty picture");
    // Null when the whole decoder refused. The rows are still read then, since the reader has to
    // refuse as well.
    const TBitmap *picture = whole.bitmap ? &*whole.bitmap : nullptr;
    if (picture && (picture->width() != width || picture->height() != height))
        fail("the rows' size is not the whole picture's");
    if (picture && rows.palette() != picture->palette())
        fail("the rows' palette is not the whole picture's");
    const std::size_t rowBytes = std::size_t(width) * 4;
    std::vector<std::string> notes;
    NoteScope noteScope(notes);
    int y = 0;
    try {
        while (y < height) {
            // The last batch may be short: 10 rows in batches of 7 are read as 7, then 3.
            const int count = batch > 0 ? std::min(batch, height - y) : height - y;
            const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[rowBytes * std::size_t(count)]);
            rows.readRows(count, out.get());
            if (picture) {
                for (int k = 0; k < count; ++k)
                    if (std::memcmp(out.get() + rowBytes * std::size_t(k), picture->scanLine(y + k), rowBytes) != 0)
                        fail("a row is not the whole picture's");
            }
            y += count;
        }
    } catch (const WholePictureNeeded &) {
        // Allowed under either refusal rule and after any number of rows; the notes so far are not
        // compared.
        return; // the whole decoder's answer stands
    } catch (const PictureError &e) {
        if (refusal == RowRefusal::WholeOnly)
            fail("the rows raised an error of their own instead of leaving the file whole");
        if (picture)
            fail("the rows raised an error where the whole picture decodes");
        if (e.what() != whole.text || e.detail() != whole.detail || e.code() != whole.code)
            fail("the rows raised another error than the whole decoder");
        return;
    }
    // Reached only when every row was read without an exception.
    if (!picture)
        fail("every row given where the whole decoder refuses");
    if (notes != whole.notes)
        fail("the rows told other short-data notes than the whole decoder");
}

int compareWithWhole(const std::uint8_t *data, std::size_t size, const OpenRows &openRows,
                     const std::function<TBitmap(const std::string &fileName)> &decodeWhole, RowRefusal refusal)
{
    // Declared before the reader, so the file is destroyed after it.
    MemoryFile file(data, size);
    std::unique_ptr<PictureRows> rows = openRows(file.path());
    if (!rows)
        return 0;
    const WholeAnswer whole = wholeAnswer([&] { return decodeWhole(file.path()); });
    compareRows(*rows, whole, batchFor(size), refusal);
    return 0;
}

int compareWithRaster(const std::uint8_t *data, std::size_t size, RasterFormat format, const OpenRows &openRows,
                      RowRefusal refusal)
{
    return compareWithWhole(
        data, size, openRows, [&](const std::string &) { return decodeRaster(format, ByteView(data, size)); },
        refusal);
}

} // namespace tamvid::fuzz
