// The smallest inputs with which fuzzing found faults in the metafile reader and
// player, kept so that the faults stay fixed. Under the sanitizer build (scripts/
// sanitize.sh) each one that regresses stops with a report; otherwise it must at least
// load and play without a crash.
#include "base/Errors.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "TestSupport.h"
#include "picture/metafile/TMetafile.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace tamvid;
using namespace tamvid::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An enhanced metafile: the 88-byte header (frame 0,0 - 2540,2540: one inch square),
// the given records (type, then the words after the type and size), and end of file.
Bytes emfWith(const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> &records)
{
    Bytes body;
    for (const auto &[type, words] : records) {
        put32(body, type);
        put32(body, std::uint32_t(8 + 4 * words.size()));
        for (std::uint32_t w : words)
            put32(body, w);
    }
    const std::uint32_t total = std::uint32_t(88 + body.size() + 20);
    Bytes b;
    for (std::uint32_t w : {1u, 88u, 0u, 0u, 96u, 96u, 0u, 0u, 2540u, 2540u, 0x464D4520u, 0x10000u, total,
                            std::uint32_t(records.size() + 2), 1u, 0u, 0u, 0u, 1024u, 768u, 320u, 240u})
        put32(b, w);
    b.insert(b.end(), body.begin(), body.end());
    for (std::uint32_t w : {14u, 20u, 0u, 16u, 20u}) // end of file
        put32(b, w);
    return b;
}

FileBytes asFile(const Bytes &bytes)
{
    FileBytes f;
    EXPECT_TRUE(f.buffer().allocate(bytes.size()));
    std::memcpy(f.buffer().data(), bytes.data(), bytes.size());
    return f;
}

// Loads, plays at its own size and saves as a Windows metafile (which plays it again
// through a recording device).
void loadPlayAndSave(const Bytes &bytes)
{
    TMetafile m;
    m.loadFromBytes(asFile(bytes));
    ASSERT_GT(m.width(), 0);
    TBitmap target = TBitmap::create(PixelFormat::Device, m.width(), m.height());
    target.draw(0, 0, m);
    MemorySink sink;
    m.saveTo(sink, "saved.wmf");
}

// A blit whose source position and extent add past the int range: the source
// rectangle was built as QRect(x, y, w, h), whose x + w - 1 overflowed.
TEST(MetafileFuzzRegressions, BlitSourceBeyondIntRange)
{
    constexpr std::uint32_t kSrcCopy = 0x00CC0020;
    // BitBlt: the source extent is the destination's, added to a source position near
    // 2^31.
    loadPlayAndSave(emfWith({{76, {0, 0, 96, 96,                       // bounds
                                   0, 0, 0x100, 0x100,                 // destination x, y, cx, cy
                                   kSrcCopy,                           // raster operation
                                   0x7FFFFFF0, 0x7FFFFFF0,             // source x, y
                                   0x3F800000, 0, 0, 0x3F800000, 0, 0, // source transform
                                   0,                                  // background colour
                                   0, 0, 0, 0, 0}}}));                 // usage; no bitmap
    // StretchBlt: a source position and extent both near -2^31.
    loadPlayAndSave(emfWith({{77, {0, 0, 96, 96, 0, 0, 0x100, 0x100, kSrcCopy,
                                   0x80E6A0FF, 0x80E6A0FF,             // source x, y
                                   0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0x83000000, 0x83000000}}}));        // source cx, cy
}

} // namespace
