/*
 * Measures how many bytes of a picture file are coded image data, and how far a picture arriving
 * through a stream may reach, by walking each format's structure without decoding pixels. The
 * counting functions in picturebytes work on a file in memory and clip declared lengths to what is
 * there. The bounding side begins at readPictureFile: a regular file is read whole, anything else
 * through a callback in which streamByteBound picks the format's function and turns the first
 * bytes into a limit. For HEIC and AVIF the boxes are first gathered into IsoItems, where
 * excessive counts raise an error, and item references are resolved afterwards.
 */
#include "picture/model/PictureBytes.h"

#include "base/ByteRanges.h"
#include "base/Errors.h"
#include "base/Limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tamvid {

namespace {

// Checks no bounds itself, like the readers that follow: the caller must have made sure that the
// last byte read lies inside b.
std::uint32_t be16(ByteView b, std::size_t at)
{
    return std::uint32_t(b[at]) << 8 | b[at + 1];
}

std::uint32_t be32(ByteView b, std::size_t at)
{
    // Each high byte is widened before its shift, since as a plain int a byte of 0x80 or more
    // would be shifted into the sign bit.
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::uint64_t be64(ByteView b, std::size_t at)
{
    return std::uint64_t(be32(b, at)) << 32 | be32(b, at + 4);
}

std::uint32_t le16(ByteView b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8;
}

std::uint32_t le32(ByteView b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// The bytes of [at, at + length) that the file holds.
std::uint64_t held(ByteView b, std::uint64_t at, std::uint64_t length)
{
    // Testing the start first keeps the subtraction below from wrapping. In a file of 100 bytes,
    // 20 bytes declared at 90 give 10.
    if (at >= b.size())
        return 0;
    return std::min<std::uint64_t>(length, b.size() - at);
}

// Gives false when fewer than four bytes remain at `at`, so the chunk walkers can ask near the end
// of the data.
bool typeIs(ByteView b, std::size_t at, const char *type)
{
    return at + 4 <= b.size() && std::memcmp(b.data() + at, type, 4) == 0;
}

// ---- ISO base media files (HEIC, AVIF) ----

struct Box {
    std::uint64_t payload = 0; // where the box's content starts
    std::uint64_t end = 0;     // where the box ends (within its parent)
    char type[5] = {};
};

// The box at `at`, inside a parent ending at `limit`; nothing when its header is not
// whole or its size is impossible.
std::optional<Box> boxAt(ByteView b, std::uint64_t at, std::uint64_t limit)
{
    if (at + 8 > limit || at + 8 > b.size())
        return std::nullopt;
    Box box;
    std::memcpy(box.type, b.data() + at + 4, 4);
    std::uint64_t size = be32(b, std::size_t(at));
    box.payload = at + 8;
    // A size of 1 means that a 64-bit size follows the type, which moves the content 8 bytes on; a
    // size of 0 means that the box runs to the end of its parent.
    if (size == 1) {
        if (at + 16 > limit || at + 16 > b.size())
            return std::nullopt;
        size = be64(b, std::size_t(at + 8));
        box.payload = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    // The size includes the header, so it cannot be below 8 or 16 bytes; this also guarantees that
    // forEachBox moves forward. Comparing with limit - at, not adding first, keeps a huge 64-bit
    // size from overflowing.
    if (size < box.payload - at || size > limit - at)
        return std::nullopt;
    box.end = at + size;
    return box;
}

// Calls f with each box from `at` on inside a parent ending at `end`, in order, until
// one is not whole.
template <typename F>
void forEachBox(ByteView b, std::uint64_t at, std::uint64_t end, F f)
{
    while (const std::optional<Box> box = boxAt(b, at, end)) {
        at = box->end;
        f(*box);
    }
}

// One run of an item's bytes. The construction method says what the offset counts from: 0 the
// start of the file, 1 the start of the idat payload; iso() passes over the others.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int construction = 0;
};

// What one pass over the boxes gathers. The boxes may come in any order, so ids and offsets are
// stored as declared, and are matched and clipped only when iso() and checkAv1Sizes use them.
struct IsoItems {
    bool hasMeta = false;
    std::optional<std::uint32_t> primary;
    std::map<std::uint32_t, std::vector<Extent>> locations;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom; // dimg: item -> its sources
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliary;  // auxl: (auxiliary, main)
    // Both stay 0 without an idat box, which leaves extents of construction 1 an empty range, so
    // they count nothing.
    std::uint64_t idatStart = 0, idatEnd = 0;
    std::uint64_t mediaData = 0; // the payloads of mdat boxes
    // Boxes of every type are kept, also those not used here, because dropping one would shift the
    // indices of all that follow.
    std::vector<Box> properties;  // ipco's boxes; property index i is properties[i - 1]
    std::map<std::uint32_t, std::vector<std::uint32_t>> itemProperties; // ipma
};

// Refuses the whole file instead of cutting the list short. Callers test the declared count before
// the loop that would store that many entries.
[[noreturn]] void tooMany(const char *what, std::uint64_t count, std::uint64_t ceiling)
{
    raise(errtext::kBitmapNotValid, "the file declares " + std::to_string(count) + " " + what + "; at most "
                                        + std::to_string(ceiling) + " are read");
}

// A bounded big-endian reader over a box's payload.
class BoxReader {
public:
    // The end is cut to the data, so no read passes b whatever the box declares.
    BoxReader(ByteView b, std::uint64_t at, std::uint64_t end) : m_b(b), m_at(at), m_end(std::min<std::uint64_t>(end, b.size())) {}
    bool ok() const { return m_ok; }
    std::uint64_t position() const { return m_at; }
    std::uint64_t remaining() const { return m_at < m_end ? m_end - m_at : 0; }
    // Reads 0 to 8 bytes. Zero bytes give 0 without failing, which the optional fields of iloc
    // rely on. A read past the end clears ok() for good and moves to the end, so a caller may read
    // several fields and test once.
    std::uint64_t uint(int bytes)
    {
        if (bytes < 0 || bytes > 8 || remaining() < std::uint64_t(bytes)) {
            m_ok = false;
            m_at = m_end;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | m_b[std::size_t(m_at++)];
        return v;
    }

private:
    ByteView m_b;
    std::uint64_t m_at;
    std::uint64_t m_end;
    bool m_ok = true;
};

void readIloc(ByteView b, const Box &box, IsoItems &items)
{
    BoxReader r(b, box.payload, box.end);
    const int version = int(r.uint(1));
    r.uint(3);
    const int sizes = int(r.uint(1));
    // Two field widths in bytes share one byte: 0x44 means offsets and lengths of 4 bytes each. A
    // width of 0 marks an absent field, read as 0; one above 8 makes the reader fail and ends the
    // loops.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const int sizes2 = int(r.uint(1));
    const int baseOffsetSize = sizes2 >> 4;
    // Only versions 1 and 2 have an index field; in the others these four bits are ignored.
    const int indexSize = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
    const std::uint64_t count = r.uint(version < 2 ? 2 : 4);
    if (count > limits::kMaxHeifItems)
        tooMany("locations of items", count, limits::kMaxHeifItems);
    // Summed over all the items, so that many items of many extents each are held to one ceiling
    // together.
    std::uint64_t extents = 0;
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        const auto id = std::uint32_t(r.uint(version < 2 ? 2 : 4));
        int construction = 0;
        if (version == 1 || version == 2)
            construction = int(r.uint(2) & 15);
        r.uint(2); // data reference index
        const std::uint64_t base = r.uint(baseOffsetSize);
        const std::uint64_t extentCount = r.uint(2);
        extents += extentCount;
        if (extents > limits::kMaxHeifExtents)
            tooMany("extents of items", extents, limits::kMaxHeifExtents);
        // An item without extents still gets its empty list, and an id that occurs twice adds to
        // the same one.
        std::vector<Extent> &list = items.locations[id];
        for (std::uint64_t e = 0; e < extentCount && r.ok(); ++e) {
            r.uint(indexSize);
            Extent extent;
            extent.offset = base + r.uint(offsetSize); // both below 2^64 / 2 in any file that has them
            extent.length = r.uint(lengthSize);
            extent.construction = construction;
            // An extent cut off by the end of the box is dropped whole, since its offset or length
            // would be a false 0.
            if (r.ok())
                list.push_back(extent);
        }
    }
}

void readIref(ByteView b, const Box &box, IsoItems &items)
{
    // This reader takes only the version and flags; what follows them are boxes of their own, so
    // the walk goes on from its position.
    BoxReader head(b, box.payload, box.end);
    const int version = int(head.uint(1));
    head.uint(3);
    const int idSize = version == 0 ? 2 : 4;
    std::uint64_t references = 0;
    forEachBox(b, head.position(), box.end, [&](const Box &child) {
        BoxReader r(b, child.payload, child.end);
        const auto from = std::uint32_t(r.uint(idSize));
        const std::uint64_t count = r.uint(2);
        // Counted for every type of reference, though only dimg and auxl are stored below.
        references += count;
        if (references > limits::kMaxHeifReferences)
            tooMany("item references", references, limits::kMaxHeifReferences);
        const bool dimg = std::memcmp(child.type, "dimg", 4) == 0;
        const bool auxl = std::memcmp(child.type, "auxl", 4) == 0;
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
            const auto to = std::uint32_t(r.uint(idSize));
            if (!r.ok())
                break;
            if (dimg)
                items.derivedFrom[from].push_back(to);
            else if (auxl)
                items.auxiliary.emplace_back(from, to);
        }
    });
}

// Checks the declared count and stores nothing: the ids that matter here come from the pitm, iloc,
// iref and ipma boxes.
void readIinf(ByteView b, const Box &box)
{
    BoxReader r(b, box.payload, box.end);
    const int version = int(r.uint(1));
    r.uint(3);
    const std::uint64_t count = r.uint(version == 0 ? 2 : 4);
    if (count > limits::kMaxHeifItems)
        tooMany("items", count, limits::kMaxHeifItems);
}

void readIprp(ByteView b, const Box &box, IsoItems &items)
{
    forEachBox(b, box.payload, box.end, [&](const Box &child) {
        if (std::memcmp(child.type, "ipco", 4) == 0) {
            forEachBox(b, child.payload, child.end, [&](const Box &property) {
                // An index has at most 15 bits, so a property beyond this number could not be
                // named by any item.
                if (items.properties.size() < 32768)
                    items.properties.push_back(property);
            });
            return;
        }
        if (std::memcmp(child.type, "ipma", 4) != 0)
            return;
        BoxReader r(b, child.payload, child.end);
        const int version = int(r.uint(1));
        // The lowest bit of the flags selects associations of two bytes instead of one.
        const bool wide = (r.uint(3) & 1) != 0;
        const std::uint64_t count = r.uint(4);
        if (count > limits::kMaxHeifItems)
            tooMany("items with properties", count, limits::kMaxHeifItems);
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
            const auto id = std::uint32_t(r.uint(version < 1 ? 2 : 4));
            const std::uint64_t associations = r.uint(1);
            std::vector<std::uint32_t> &list = items.itemProperties[id];
            // The top bit marks a property as essential and is masked off, leaving the index: 0x83
            // in the short form is property 3.
            for (std::uint64_t k = 0; k < associations && r.ok(); ++k)
                list.push_back(std::uint32_t(wide ? r.uint(2) & 0x7FFF : r.uint(1) & 0x7F));
        }
    });
}

void readMeta(ByteView b, const Box &meta, IsoItems &items)
{
    items.hasMeta = true;
    // Four bytes of version and flags come before the child boxes of meta.
    forEachBox(b, meta.payload + 4, meta.end, [&](const Box &child) {
        const Box *box = &child;
        const std::string type(box->type, 4);
        if (type == "pitm") {
            BoxReader r(b, box->payload, box->end);
            const int version = int(r.uint(1));
            r.uint(3);
            const auto id = std::uint32_t(r.uint(version == 0 ? 2 : 4));
            if (r.ok())
                items.primary = id;
        } else if (type == "iinf") {
            readIinf(b, *box);
        } else if (type == "iloc") {
            readIloc(b, *box, items);
        } else if (type == "iref") {
            readIref(b, *box, items);
        } else if (type == "iprp") {
            readIprp(b, *box, items);
        } else if (type == "idat") {
            // Only the bounds are noted, because iloc may come before or after idat; iso() adds
            // its offsets to them later.
            items.idatStart = box->payload;
            items.idatEnd = box->end;
        }
    });
}

IsoItems readIso(ByteView b)
{
    IsoItems items;
    forEachBox(b, 0, b.size(), [&](const Box &box) {
        // The first meta box at the top level is the one used. The mdat payloads are summed for
        // the case that no primary item can be located.
        if (std::memcmp(box.type, "meta", 4) == 0 && !items.hasMeta)
            readMeta(b, box, items);
        else if (std::memcmp(box.type, "mdat", 4) == 0)
            items.mediaData += box.end - box.payload;
    });
    return items;
}

// A most-significant-bit-first reader of an AV1 sequence header.
class BitReader {
public:
    explicit BitReader(ByteView b) : m_b(b) {}
    bool ok() const { return m_ok; }
    // A read that runs past the end gives 0 as a whole and clears ok() for good, so a run of
    // fields can be read with one test at the end.
    std::uint64_t bits(int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_at >= m_b.size() * 8) {
                m_ok = false;
                return 0;
            }
            v = v << 1 | ((m_b[m_at / 8] >> (7 - m_at % 8)) & 1);
            ++m_at;
        }
        return v;
    }
    // A variable-length number: n zero bits, a one, then n more bits. The caller drops the value
    // and needs only the position moved: 001 and the two bits after it take five.
    std::uint64_t uvlc()
    {
        int zeros = 0;
        while (m_ok && bits(1) == 0 && zeros < 32)
            ++zeros;
        return zeros >= 32 ? 0 : bits(zeros);
    }

private:
    ByteView m_b;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// The frame size an AV1 sequence header OBU among `obus` declares (its largest frame,
// which a still picture is), or nothing when they hold none that reads.
std::optional<std::pair<std::uint64_t, std::uint64_t>> av1FrameSize(ByteView obus)
{
    std::size_t at = 0;
    while (at < obus.size()) {
        const std::uint8_t header = obus[at];
        // Type 1 is the sequence header; every other type is stepped over. A header byte of 0x0A
        // is type 1 with a size field and no extension byte.
        const int type = (header >> 3) & 15;
        std::size_t p = at + 1 + ((header & 4) ? 1 : 0); // the extension byte
        std::uint64_t size = obus.size() > p ? obus.size() - p : 0;
        if (header & 2) { // a size field (LEB128)
            size = 0;
            // Seven bits a byte, the lowest first, in at most eight bytes: 0x8A 0x01 gives 10 +
            // 128 = 138.
            for (int i = 0; i < 8; ++i, ++p) {
                if (p >= obus.size())
                    return std::nullopt;
                size |= std::uint64_t(obus[p] & 0x7F) << (7 * i);
                if (!(obus[p] & 0x80)) {
                    ++p;
                    break;
                }
            }
        }
        // The first test keeps the subtraction in the second from wrapping when the header itself
        // ran past the end.
        if (p > obus.size() || size > obus.size() - p)
            return std::nullopt;
        if (type != 1) {
            at = p + std::size_t(size);
            if (size == 0 && !(header & 2))
                return std::nullopt;
            continue;
        }
        // Most fields below are read only to get past them. Each width and condition must match
        // the sequence header's layout, or the frame size is taken from the wrong bits.
        BitReader r(obus.subspan(p, std::size_t(size)));
        r.bits(3); // profile
        r.bits(1); // still picture
        if (r.bits(1)) {
            r.bits(5); // the one level of a reduced header
        } else {
            bool decoderModel = false;
            int delayLength = 0;
            if (r.bits(1)) { // timing info
                r.bits(32);
                r.bits(32);
                if (r.bits(1))
                    r.uvlc();
                decoderModel = r.bits(1) != 0;
                if (decoderModel) {
                    // Stored less one, and kept because it is the width in bits of two delay
                    // fields in each operating point below.
                    delayLength = int(r.bits(5)) + 1;
                    r.bits(32);
                    r.bits(5);
                    r.bits(5);
                }
            }
            const bool initialDelay = r.bits(1) != 0;
            const int points = int(r.bits(5)) + 1;
            for (int i = 0; i < points && r.ok(); ++i) {
                r.bits(12);
                // A level above 7 is followed by one more bit, the tier.
                if (r.bits(5) > 7)
                    r.bits(1);
                if (decoderModel && r.bits(1)) {
                    r.bits(delayLength);
                    r.bits(delayLength);
                    r.bits(1);
                }
                if (initialDelay && r.bits(1))
                    r.bits(4);
            }
        }
        // The field widths and the sizes are both stored less one: a 9 here means a field of 10
        // bits, and 799 in that field means 800 pixels.
        const int widthBits = int(r.bits(4)) + 1;
        const int heightBits = int(r.bits(4)) + 1;
        const std::uint64_t width = r.bits(widthBits) + 1;
        const std::uint64_t height = r.bits(heightBits) + 1;
        // One test is enough for all the reads above, since a failure stays set.
        if (!r.ok())
            return std::nullopt;
        return std::make_pair(width, height);
    }
    return std::nullopt;
}

// An AV1 item whose declared size (ispe) differs from the frame its data codes would be
// decoded and stretched to the declared size by libavif: such a file holds a picture of
// another size than it says, and is refused.
void checkAv1Sizes(ByteView b, const IsoItems &items, const std::vector<std::uint32_t> &shown)
{
    for (std::uint32_t id : shown) {
        auto found = items.itemProperties.find(id);
        if (found == items.itemProperties.end())
            continue;
        const Box *ispe = nullptr, *av1c = nullptr;
        for (std::uint32_t index : found->second) {
            // Indices count from 1, and 0 names no property; numbers beyond the list are passed
            // over too.
            if (index == 0 || index > items.properties.size())
                continue;
            const Box &p = items.properties[index - 1];
            if (std::memcmp(p.type, "ispe", 4) == 0)
                ispe = &p;
            else if (std::memcmp(p.type, "av1C", 4) == 0)
                av1c = &p;
        }
        // ispe holds four bytes of version and flags, then width and height of four bytes each, 12
        // in all. An item that lacks either box has nothing to compare.
        if (!ispe || !av1c || ispe->payload + 12 > ispe->end || ispe->end > b.size())
            continue;
        const std::uint64_t declaredWidth = be32(b, std::size_t(ispe->payload + 4));
        const std::uint64_t declaredHeight = be32(b, std::size_t(ispe->payload + 8));
        // The sequence header in the configuration record, else at the data's start.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> coded;
        // The configuration record has four bytes of its own before its OBUs.
        if (av1c->end <= b.size() && av1c->payload + 4 < av1c->end)
            coded = av1FrameSize(b.subspan(std::size_t(av1c->payload + 4), std::size_t(av1c->end - av1c->payload - 4)));
        if (!coded) {
            auto location = items.locations.find(id);
            if (location != items.locations.end() && !location->second.empty()) {
                const Extent &e = location->second.front();
                // Tries only the first extent, and only one that counts from the start of the
                // file; a length of 0 stands for the rest of the file.
                if (e.construction == 0 && e.offset < b.size())
                    coded = av1FrameSize(b.subspan(std::size_t(e.offset),
                                                   std::size_t(std::min<std::uint64_t>(e.length ? e.length : b.size(), b.size() - e.offset))));
            }
        }
        // A coded size that could not be read is no error here: only two known sizes that differ
        // refuse the file.
        if (coded && (coded->first != declaredWidth || coded->second != declaredHeight))
            raise(errtext::kBitmapNotValid, "the item declares " + std::to_string(declaredWidth) + " x "
                                                + std::to_string(declaredHeight) + " pixels but codes "
                                                + std::to_string(coded->first) + " x " + std::to_string(coded->second));
    }
}

// ---- stream bounds ----

std::uint64_t capped(std::uint64_t bytes)
{
    // Lowers a computed bound to the ceiling for streamed pictures and raises nothing.
    return std::min(bytes, limits::kMaxStreamPictureBytes);
}

// Like the bounds after it, tells from the first bytes how far the picture may reach. A start too
// short for the header gets the metadata allowance, room for the header to arrive; a header that
// describes no usable picture gets b.size(), no more than is already there.
std::uint64_t bitmapBound(ByteView b)
{
    if (b.size() < 30)
        return limits::kMaxStreamMetadataBytes;
    const std::uint32_t infoSize = le32(b, 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    // The 12-byte header has unsigned 16-bit sides. The longer ones have signed 32-bit sides,
    // where a negative height means that the rows run from the top down.
    if (infoSize == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
        bits = le16(b, 24);
    } else if (infoSize >= 16 && b.size() >= 34) {
        width = std::int32_t(le32(b, 18));
        height = std::int32_t(le32(b, 22));
        bits = le16(b, 28);
        compression = le32(b, 30);
    } else {
        return b.size(); // no header the reader takes
    }
    // The height is held in 64 bits, so even -2147483648 can be negated.
    height = height < 0 ? -height : height;
    // Headers, colour masks and a full colour table; the pixels where the file header
    // says, when that is near.
    const std::uint64_t headers = 14 + std::uint64_t(infoSize) + 16 + 256 * 4;
    const std::uint64_t offset = le32(b, 10);
    // The declared offset may move the pixels later only within the metadata allowance; a larger
    // one is ignored, or that field alone could raise the bound by gigabytes.
    const std::uint64_t pixelStart = offset <= headers + limits::kMaxStreamMetadataBytes ? std::max(offset, headers) : headers;
    if (width <= 0 || height <= 0 || bits == 0 || bits > 64)
        return pixelStart;
    if (!limits::bitmapSizeAllowed(width, height))
        return b.size();
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which round up to 8 words,
    // 32 bytes.
    const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
    std::uint64_t data = std::uint64_t(height) * stride;
    // The 2 added to each row is its end code, and the last 2 the end of the bitmap.
    if (compression == 1 || compression == 2) // run-length: a code of two bytes at worst per pixel
        data = std::uint64_t(height) * (2 * std::uint64_t(width) + 2) + 2;
    return capped(pixelStart + data);
}

// Steps from segment to segment up to the first frame header, whose dimensions give the bound.
// Until that has arrived, the result reaches just far enough to see more of the segments.
std::uint64_t jpegBound(ByteView b)
{
    std::uint64_t at = 2;
    while (at < limits::kMaxStreamMetadataBytes) {
        // A length field has 16 bits, so the margin of 65536 bytes is enough for the largest
        // segment.
        if (at + 4 > b.size())
            return at + 4 + 65536; // the next segment first
        if (b[at] != 0xFF)
            return at; // no marker where one must be: the decoder stops here
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        // Start of image, TEM and the restart markers stand alone, with no length after them.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return at + 2; // no frame before the end or the first scan
        // The length counts its own two bytes but not the marker, so less than 2 is impossible and
        // the next segment lies at + 2 + length.
        const std::uint64_t length = be16(b, std::size_t(at + 2));
        if (length < 2)
            return at + 4;
        // C0 to CF are frame headers except for three: C4 defines Huffman tables, C8 is reserved
        // and CC sets arithmetic conditioning.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 10 > b.size())
                return at + 2 + length;
            // After the marker, the length and a byte of precision come the height, then the
            // width, then the number of components.
            const std::uint64_t height = be16(b, std::size_t(at + 5));
            const std::uint64_t width = be16(b, std::size_t(at + 7));
            const std::uint64_t components = b[std::size_t(at + 9)];
            // Every 8 x 8 block of a component at its worst coding, a few bits a
            // coefficient: three bytes a sample is more than any encoder writes.
            return capped(at + width * height * std::max<std::uint64_t>(components, 1) * 3 + limits::kMaxStreamMetadataBytes);
        }
        at += 2 + length;
    }
    return at;
}

std::uint64_t pngBound(ByteView b)
{
    // The 8 bytes of signature and the whole IHDR chunk of 25 make 33, so the chunk's type lies at
    // 12 and its data starts at 16.
    if (b.size() < 33)
        return limits::kMaxStreamMetadataBytes;
    if (!typeIs(b, 12, "IHDR"))
        return b.size();
    const std::uint32_t width = be32(b, 16), height = be32(b, 20);
    if (width == 0 || height == 0 || !limits::bitmapSizeAllowed(width, height))
        return b.size();
    const std::uint64_t inflated = picturebytes::pngInflatedBytes(width, height, b[24], b[25], b[28] != 0);
    // Stored deflate blocks add 5 bytes in 65535, chunk headers 12 bytes a chunk (chunks
    // of at least a kilobyte).
    return capped(33 + inflated + inflated / 64 + 4096 + limits::kMaxStreamMetadataBytes);
}

std::uint64_t gifBound(ByteView b)
{
    if (b.size() < 13)
        return limits::kMaxStreamMetadataBytes;
    // Both sides have 16 bits and are multiplied in 64. The 768 below leaves room for a colour
    // table of 256 entries of 3 bytes.
    const std::uint64_t pixels = std::uint64_t(le16(b, 6)) * le16(b, 8);
    // Twelve-bit codes for every pixel, in sub-blocks of 255 bytes.
    return capped(13 + 768 + pixels * 2 + limits::kMaxStreamMetadataBytes);
}

std::uint64_t webpBound(ByteView b)
{
    if (b.size() < 12)
        return limits::kMaxStreamMetadataBytes;
    // The RIFF size leaves out the 8 bytes of the tag and of the size itself.
    return capped(8 + std::uint64_t(le32(b, 4)) + 1);
}

std::uint64_t tiffBound(ByteView b)
{
    if (b.size() < 8)
        return limits::kMaxStreamMetadataBytes;
    const bool little = b[0] == 'I';
    auto u16 = [&](std::uint64_t at) { return little ? le16(b, std::size_t(at)) : be16(b, std::size_t(at)); };
    auto u32 = [&](std::uint64_t at) { return little ? le32(b, std::size_t(at)) : be32(b, std::size_t(at)); };
    if (u16(2) == 43)
        return limits::kMaxStreamPictureBytes; // BigTIFF: its offsets are not followed here
    const std::uint64_t ifd = u32(4);
    // A directory cannot begin inside the 8-byte header.
    if (ifd < 8)
        return b.size();
    // The directory may lie after the pixels. The bound therefore grows in steps as more bytes are
    // given: first to the entry count, then to the directory's end, and last to the computed size.
    if (ifd + 2 > b.size())
        return capped(ifd + 2 + 65536);
    const std::uint64_t entries = u16(ifd);
    // Two bytes of count, 12 for each entry and 4 for the next directory's offset: 10 entries at 8
    // end at 8 + 2 + 120 + 4 = 134.
    const std::uint64_t end = ifd + 2 + entries * 12 + 4;
    if (end > b.size())
        return capped(end);
    std::uint64_t width = 0, height = 0, samples = 1, bits = 8;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t e = ifd + 2 + i * 12;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        // A 16-bit value (type 3) sits in the first two bytes of its field. In a big-endian file
        // these are the upper half, so reading all four would turn 800 into 800 x 65536.
        const std::uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
        else if (tag == 277)
            samples = std::clamp<std::uint64_t>(value, 1, 16);
        else if (tag == 258 && u32(e + 4) == 1)
            bits = std::clamp<std::uint64_t>(value, 1, 64);
    }
    if (!limits::bitmapSizeAllowed(std::int64_t(width), std::int64_t(height)))
        return b.size();
    // The samples at their worst coding (twelve-bit codes a byte), wherever they lie.
    const std::uint64_t raw = width * height * samples * bits / 8;
    return capped(end + raw * 3 / 2 + limits::kMaxStreamMetadataBytes);
}

// Follows the sizes of the top-level boxes without looking inside them. While the next header has
// not arrived, the bound ends just behind it.
std::uint64_t isoBound(ByteView b)
{
    std::uint64_t at = 0;
    while (at + 16 <= b.size()) {
        for (int i = 4; i < 8; ++i) {
            if (b[std::size_t(at + i)] < 0x20 || b[std::size_t(at + i)] > 0x7E)
                return at; // not a box: the file's structure ends here
        }
        std::uint64_t size = be32(b, std::size_t(at));
        if (size == 1)
            size = be64(b, std::size_t(at + 8));
        else if (size == 0)
            return limits::kMaxStreamPictureBytes; // to the end of the file
        if (size < 8)
            return at;
        // Also keeps `at` from ever passing the ceiling, so neither this subtraction nor the
        // addition below can wrap.
        if (size > limits::kMaxStreamPictureBytes - at)
            return limits::kMaxStreamPictureBytes;
        at += size;
    }
    // 16 bytes hold a box header with its 64-bit size, the longest form read here.
    return capped(at + 16);
}

std::uint64_t metafileBound(ByteView b)
{
    // An enhanced metafile begins with a record of type 1 and gives its total size in bytes at 48;
    // at least its 88-byte header is allowed for.
    if (b.size() >= 52 && b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0)
        return capped(std::max<std::uint64_t>(le32(b, 48), 88));
    // A placeable metafile has 22 bytes in front of the standard header, whose size field lies 6
    // bytes further on, at 28, and counts 16-bit words.
    if (b.size() >= 32 && b[0] == 0xD7)
        return capped(22 + 2 * std::uint64_t(le32(b, 28)));
    return limits::kMaxStreamMetadataBytes;
}

std::uint64_t iconBound(ByteView b)
{
    if (b.size() < 6)
        return limits::kMaxStreamMetadataBytes;
    const std::uint64_t count = le16(b, 4);
    const std::uint64_t directory = 6 + 16 * count;
    // The directory has to arrive first, since its entries say where the images lie.
    if (directory > b.size())
        return directory;
    std::uint64_t end = directory;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t e = std::size_t(6 + 16 * i);
        // An entry holds its image's length at 8 and its offset at 12. The farthest end counts,
        // added in 64 bits so that two large values do not wrap.
        end = std::max(end, std::uint64_t(le32(b, e + 12)) + le32(b, e + 8));
    }
    // An icon image is at most kMaxIconSide on a side: 32 bits a pixel and its mask.
    const std::uint64_t largest = std::uint64_t(limits::kMaxIconSide) * limits::kMaxIconSide * 5 + 4096;
    // The second term keeps false offsets in the entries from raising the bound: after the
    // directory, no more than count images of the largest size can be needed.
    return std::min(end, directory + count * largest);
}

} // namespace

namespace picturebytes {

std::uint64_t png(ByteView b)
{
    std::uint64_t total = 0;
    // Starts after the signature. A walk that meets the end of the data or IEND returns what it
    // has summed so far.
    for (std::uint64_t at = 8; at + 8 <= b.size();) {
        const std::uint64_t length = be32(b, std::size_t(at));
        // A PNG chunk's length is limited to 31 bits, so a larger one cannot be followed to a next
        // chunk.
        if (length > 0x7FFFFFFFu)
            break;
        if (typeIs(b, std::size_t(at + 4), "IDAT"))
            total += held(b, at + 8, length);
        if (typeIs(b, std::size_t(at + 4), "IEND"))
            break;
        // The 12 bytes are the length, the type and the checksum around the data.
        at += 12 + length;
    }
    return total;
}

std::uint64_t pngInflatedBytes(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    // Grey and palette pictures have one channel, and so does a colour type not known here.
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t bits = std::uint64_t(std::clamp(bitDepth, 1, 16)) * std::uint64_t(channels);
    // Each row has a filter byte before its packed pixels: 10 pixels of 1 bit take 2 bytes, 3 with
    // the filter. A pass without columns has no rows, and so no filter bytes either.
    auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
    if (!interlaced)
        return rows(width, height);
    // The seven interlacing passes, each as first column, first row, column step and row step.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto &p : kPass) {
        // Counts the pass's columns, rounded up: at width 10 the fourth pass has columns 2 and 6,
        // (10 - 2 + 3) / 4 = 2. The comparison comes first because a width of 3 less 4 would wrap.
        const std::uint64_t w = width > std::uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint64_t h = height > std::uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(w, h);
    }
    return total;
}

std::uint64_t jpeg(ByteView b)
{
    // The bytes in memory, read as countJpegScans reads them.
    struct InMemory {
        ByteView b;
        std::uint64_t size() const { return b.size(); }
        bool byteAt(std::uint64_t pos, std::uint8_t &value) const
        {
            value = b[std::size_t(pos)];
            return true;
        }
        // Gives size() when no 0xFF is left, so the result is a position in either case; pos must
        // not lie beyond the end.
        std::uint64_t findFF(std::uint64_t pos) const
        {
            const void *ff = std::memchr(b.data() + pos, 0xFF, std::size_t(b.size() - pos));
            return ff ? std::uint64_t(static_cast<const std::uint8_t *>(ff) - b.data()) : b.size();
        }
    } bytes{b};
    return countJpegScans(bytes, [](std::uint64_t) { return false; });
}

std::uint64_t gif(ByteView b)
{
    if (b.size() < 13)
        return 0;
    // A global colour table, present when bit 7 is set, has 2 to the power n + 1 entries of 3
    // bytes: n = 7 gives 256 entries, 768 bytes.
    std::size_t at = 13;
    if (b[10] & 0x80)
        at += 3 * (std::size_t(2) << (b[10] & 7));
    // Moves p over sub-blocks, each led by its length, to behind the empty one that ends them.
    // With sum set, it adds the bytes that the file really holds.
    auto skipBlocks = [&](std::size_t &p, std::uint64_t *sum) {
        while (p < b.size()) {
            const std::size_t length = b[p++];
            if (length == 0)
                return;
            if (sum)
                *sum += held(b, p, length);
            p += length;
        }
    };
    while (at < b.size()) {
        const std::uint8_t kind = b[at++];
        if (kind == 0x21) {
            ++at; // the label
            skipBlocks(at, nullptr);
        } else if (kind == 0x2C) {
            if (at + 9 > b.size())
                return 0;
            // The image descriptor has 9 bytes after its separator, and the last of them holds the
            // flags of a local colour table.
            const std::uint8_t flags = b[at + 8];
            at += 9;
            if (flags & 0x80)
                at += 3 * (std::size_t(2) << (flags & 7));
            ++at; // the smallest code size
            // The first image ends the walk, since only the first frame is decoded.
            std::uint64_t total = 0;
            skipBlocks(at, &total);
            return total;
        } else {
            return 0;
        }
    }
    return 0;
}

std::uint64_t webp(ByteView b)
{
    if (b.size() < 12)
        return 0;
    // Bytes behind the size that the RIFF header declares are not counted, even when the file
    // holds them.
    const std::uint64_t riffEnd = std::min<std::uint64_t>(b.size(), 8 + std::uint64_t(le32(b, 4)));
    std::uint64_t total = 0;
    // The lambda receives itself as a parameter so that it can descend into a frame. With `top`
    // false inside, it goes no deeper than one level.
    auto walk = [&](std::uint64_t at, std::uint64_t end, bool top, auto &self) -> void {
        while (at + 8 <= end) {
            const std::uint64_t size = le32(b, std::size_t(at + 4));
            if (typeIs(b, std::size_t(at), "VP8 ") || typeIs(b, std::size_t(at), "VP8L") || typeIs(b, std::size_t(at), "ALPH"))
                total += std::min(held(b, at + 8, size), end - at - 8);
            if (top && typeIs(b, std::size_t(at), "ANMF")) {
                // A frame chunk has 16 bytes of position, size, duration and flags before its own
                // chunks.
                self(at + 8 + 16, std::min(end, at + 8 + size), false, self);
                return; // the first frame only
            }
            // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
    };
    walk(12, riffEnd, true, walk);
    return total;
}

void checkIsoCounts(ByteView file)
{
    // Run only for the error it raises when a declared count passes its ceiling; the items are
    // dropped.
    readIso(file);
}

std::uint64_t iso(ByteView b)
{
    const IsoItems items = readIso(b);
    // Without a located primary item nothing tells which items are shown, so all the media data
    // counts.
    if (!items.primary || items.locations.find(*items.primary) == items.locations.end())
        return items.mediaData;
    // The primary item, the items it is derived from (a grid's tiles, at any depth), and
    // the auxiliary items (alpha) of any of them; each once.
    std::vector<std::uint32_t> shown{*items.primary};
    // Items still to be followed. `shown` doubles as the visited set, so items that refer to each
    // other in a circle do not loop.
    std::vector<std::uint32_t> pending{*items.primary};
    auto add = [&](std::uint32_t id) {
        if (std::find(shown.begin(), shown.end(), id) == shown.end()) {
            shown.push_back(id);
            pending.push_back(id);
        }
    };
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (auto it = items.derivedFrom.find(id); it != items.derivedFrom.end())
            for (std::uint32_t source : it->second)
                add(source);
        // These pairs run from the auxiliary item to its main one, the opposite way to
        // derivedFrom, so the list is searched for those that point at id.
        for (const auto &[auxiliary, main] : items.auxiliary)
            if (main == id)
                add(auxiliary);
    }
    // Raises before anything is counted. Items without an av1C property, such as HEVC ones, are
    // passed over.
    checkAv1Sizes(b, items, shown);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint32_t id : shown) {
        auto it = items.locations.find(id);
        if (it == items.locations.end())
            continue;
        for (const Extent &e : it->second) {
            std::uint64_t begin = 0, end = 0;
            // The end is first set to the widest the source allows; a declared length can only
            // shorten it, and a length of 0 leaves it.
            if (e.construction == 0) {
                begin = e.offset;
                end = b.size();
            } else if (e.construction == 1) {
                if (e.offset > items.idatEnd - items.idatStart)
                    continue;
                begin = items.idatStart + e.offset;
                end = items.idatEnd;
            } else {
                continue;
            }
            if (begin >= end)
                continue;
            // The length is cut to the room left before it is added, so begin plus a huge length
            // cannot wrap.
            if (e.length != 0)
                end = std::min(end, begin + std::min(e.length, end - begin));
            ranges.emplace_back(begin, end);
        }
    }
    // Items may share bytes, so the ranges go to unionBytes together instead of being added up
    // here.
    return unionBytes(std::move(ranges));
}

// Finds where the run-length codes end without expanding them: behind the end code, or behind the
// code that moves past the last row.
std::uint64_t bitmapRunLength(ByteView pixels, std::int64_t height, bool rle4)
{
    std::size_t at = 0;
    std::int64_t row = 0;
    const std::size_t n = pixels.size();
    while (at + 2 <= n) {
        const std::uint8_t count = pixels[at], code = pixels[at + 1];
        at += 2;
        if (count != 0)
            continue; // a run of count pixels
        // After a count of 0 the code is an escape: 0 ends the row, 1 ends the bitmap, 2 moves on
        // by a column and a row step, and a larger one is a number of literal pixels.
        if (code == 0) {
            if (++row >= height)
                return at;
        } else if (code == 1) {
            return at;
        } else if (code == 2) {
            if (at + 2 > n)
                return n;
            row += pixels[at + 1];
            at += 2;
            if (row >= height)
                return at;
        } else {
            // Literal pixels are padded to an even number of bytes: with rle4, 5 pixels fill 3
            // bytes and take 4.
            const std::size_t bytes = rle4 ? (std::size_t(code) + 1) / 2 : code;
            at += (bytes + 1) & ~std::size_t(1);
        }
    }
    // A literal run may claim more than is there, which leaves `at` beyond the end.
    return std::min(at, n);
}

std::uint64_t ofRaster(RasterFormat format, ByteView file)
{
    switch (format) {
    case RasterFormat::Png: return png(file);
    case RasterFormat::Webp: return webp(file);
    case RasterFormat::Gif: return gif(file);
    case RasterFormat::Heic:
    case RasterFormat::Avif: return iso(file);
    // TIFF data is not walked, so the whole file counts.
    case RasterFormat::Tiff: break;
    }
    return file.size();
}

} // namespace picturebytes

MappedFile::MappedFile(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseCannotOpenFile(fileName, errno);
    struct stat st;
    // Only a failed open raises. For a pipe, an empty file or a failed mapping the members keep
    // their initial values.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // The mapping stays valid after the descriptor is closed below, and lasts until the
        // destructor.
        void *p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            m_data = static_cast<const std::uint8_t *>(p);
            m_size = std::size_t(st.st_size);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t *>(m_data), m_size);
}

std::uint64_t streamByteBound(ExtensionKind kind, std::optional<RasterFormat> raster, ByteView start)
{
    // Stands for an unknown kind, and for a raster kind given without its format: nothing beyond
    // the start is allowed for.
    std::uint64_t bound = start.size();
    switch (kind) {
    case ExtensionKind::Bitmap: bound = bitmapBound(start); break;
    case ExtensionKind::Jpeg: bound = jpegBound(start); break;
    case ExtensionKind::Metafile: bound = metafileBound(start); break;
    case ExtensionKind::Icon: bound = iconBound(start); break;
    case ExtensionKind::Raster:
        if (!raster)
            break;
        switch (*raster) {
        case RasterFormat::Png: bound = pngBound(start); break;
        case RasterFormat::Gif: bound = gifBound(start); break;
        case RasterFormat::Webp: bound = webpBound(start); break;
        case RasterFormat::Tiff: bound = tiffBound(start); break;
        case RasterFormat::Heic:
        case RasterFormat::Avif: bound = isoBound(start); break;
        }
        break;
    case ExtensionKind::Unknown: break;
    }
    // A format's bound may fall short of what is already there, as when a JPEG walk stops early;
    // the result is never less than the given bytes.
    return std::max<std::uint64_t>(bound, start.size());
}

StreamBound streamBoundFor(ExtensionKind kind, std::optional<RasterFormat> raster)
{
    // Captured by value, so the callback can be used after this call has returned.
    return [kind, raster](ByteView bytes) { return streamByteBound(kind, raster, bytes); };
}

FileBytes readPictureFile(const std::string &fileName, ExtensionKind kind, std::optional<RasterFormat> raster)
{
    struct stat st;
    const int fd = openForReading(fileName, st);
    // Closes the descriptor on every way out, also when reading raises.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A regular file has an end of its own; a pipe or device may have none, so it is read under
    // the format's bound.
    if (S_ISREG(st.st_mode))
        return readAll(fd);
    return readRest(fd, ByteView(), streamBoundFor(kind, raster));
}

} // namespace tamvid
