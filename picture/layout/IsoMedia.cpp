/*
 * Parses ISO base media boxes far enough to tell which bytes of a HEIC or AVIF file carry its
 * picture, without decoding pixels. readIso walks the top-level boxes and fills an IsoItems,
 * passing the first meta box to readMeta, which hands its children on by type. The records hold
 * offsets into the same byte view, so they mean nothing without it. iso() then starts from the
 * primary item, gathers the items it depends on, compares coded with declared AV1 sizes, and
 * counts the union of their extents. Counts above a ceiling raise during parsing, while a
 * truncated box just ends the reading of that box.
 */
#include "picture/layout/PictureBytes.h"

#include "base/ByteRanges.h"
#include "base/Errors.h"
#include "base/Limits.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ISO base media files (HEIC, AVIF): their boxes, the items of their meta box, and the
// frame size an AV1 item's sequence header codes.

namespace tamvid {

namespace {

// Offsets count from the start of the file view, not from the parent, so a nested box can be read
// without knowing where its parent lies. The type has a fifth byte that stays zero, though
// comparisons look at four.
struct Box {
    std::uint64_t payload = 0; // where the box's content starts
    std::uint64_t end = 0;     // where the box ends (within its parent)
    char type[5] = {};
};

// The box at `at`, inside a parent ending at `limit`; nothing when its header is not
// whole or its size is impossible.
std::optional<Box> boxAt(ByteView b, std::uint64_t at, std::uint64_t limit)
{
    // Both ends are tested because the parent's limit is the caller's word, while b.size() is what
    // can be read. Passing this also means limit - at cannot wrap below.
    if (at + 8 > limit || at + 8 > b.size())
        return std::nullopt;
    Box box;
    std::memcpy(box.type, b.data() + at + 4, 4);
    std::uint64_t size = loadBE32(b.data() + std::size_t(at));
    box.payload = at + 8;
    // A 32-bit size of 1 announces a 64-bit size after the type, so the header grows from 8 to 16
    // bytes and the payload moves with it.
    if (size == 1) {
        if (at + 16 > limit || at + 16 > b.size())
            return std::nullopt;
        size = loadBE64(b.data() + std::size_t(at + 8));
        box.payload = at + 16;
    } else if (size == 0) {
        // Size 0 means the box runs to the end of its parent; at 100 in a parent ending at 500 it
        // becomes 400.
        size = limit - at;
    }
    // A box must at least cover its own header, which makes each accepted box move the walk on by
    // 8 bytes or more. Comparing with limit - at instead of adding first keeps a huge 64-bit size
    // from wrapping.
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
        // Stepping before the call leaves the walk independent of what f does with the box; a box
        // that ends at the parent's end makes the next boxAt fail and stops the loop.
        at = box->end;
        f(*box);
    }
}

// One stretch of an item's data as iloc gives it, not yet checked against the file. Construction 0
// counts the offset from the file's start and 1 from the idat payload; iso() skips other values. A
// length of 0 means up to the end of that source.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int construction = 0;
};

// Filled in whatever order the boxes come, so cross-references between items, properties and
// locations are resolved only after readIso has finished. Ids and indices are kept as read and may
// name things that do not exist.
struct IsoItems {
    bool hasMeta = false;
    // Stays empty when no pitm box reads whole, which sends iso() to its mdat count.
    std::optional<std::uint32_t> primary;
    std::map<std::uint32_t, std::vector<Extent>> locations;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom; // dimg: item -> its sources
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliary;  // auxl: (auxiliary, main)
    // File offsets of the idat payload. Both stay 0 without such a box, which makes the range
    // empty, so extents built on it contribute nothing.
    std::uint64_t idatStart = 0, idatEnd = 0;
    std::uint64_t mediaData = 0; // the payloads of mdat boxes
    std::vector<Box> properties;  // ipco's boxes; property index i is properties[i - 1]
    // Property indices per item, counted from 1, with the flag bit already removed. Zero and
    // indices past the end of properties can occur and must be tested before use.
    std::map<std::uint32_t, std::vector<std::uint32_t>> itemProperties; // ipma
};

// Does not return, so code after a check may rely on the count being within its ceiling.
[[noreturn]] void tooMany(const char *what, std::uint64_t count, std::uint64_t ceiling)
{
    raise(errtext::kBitmapNotValid, "the file declares " + std::to_string(count) + " " + what + "; at most "
                                        + std::to_string(ceiling) + " are read");
}

// A bounded big-endian reader over a box's payload.
class BoxReader {
public:
    // The end is cut to the view, so a box claiming more than the bytes present cannot lead a read
    // past them.
    BoxReader(ByteView b, std::uint64_t at, std::uint64_t end) : m_b(b), m_at(at), m_end(std::min<std::uint64_t>(end, b.size())) {}
    bool ok() const { return m_ok; }
    std::uint64_t position() const { return m_at; }
    std::uint64_t remaining() const { return m_at < m_end ? m_end - m_at : 0; }
    // Reads a number of 0 to 8 bytes, high byte first: 01 02 gives 258. Zero bytes give 0 without
    // failing, which suits iloc fields whose declared size is 0.
    std::uint64_t uint(int bytes)
    {
        if (bytes < 0 || bytes > 8 || remaining() < std::uint64_t(bytes)) {
            // Failure sticks and the position jumps to the end, so later reads of one byte or more
            // fail too. Callers can read several fields in a row and test ok() once, before they
            // store anything.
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
    // Two field sizes share one byte, the high half for offsets and the low half for lengths: 0x48
    // means 4-byte offsets and 8-byte lengths. Sizes 9 to 15 make uint fail, which ends the loop.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const int sizes2 = int(r.uint(1));
    const int baseOffsetSize = sizes2 >> 4;
    // Only versions 1 and 2 have an index size in the low half; elsewhere those bits are ignored
    // and no index is read.
    const int indexSize = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
    const std::uint64_t count = r.uint(version < 2 ? 2 : 4);
    // Tested before the loop, so an excessive count is refused before a map entry is made for it.
    if (count > limits::kMaxHeifItems)
        tooMany("locations of items", count, limits::kMaxHeifItems);
    std::uint64_t extents = 0;
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        const auto id = std::uint32_t(r.uint(version < 2 ? 2 : 4));
        int construction = 0;
        if (version == 1 || version == 2)
            construction = int(r.uint(2) & 15);
        r.uint(2); // data reference index
        const std::uint64_t base = r.uint(baseOffsetSize);
        const std::uint64_t extentCount = r.uint(2);
        // The sum runs over the whole box, because many items with a moderate number of extents
        // each would pass a limit applied per item.
        extents += extentCount;
        if (extents > limits::kMaxHeifExtents)
            tooMany("extents of items", extents, limits::kMaxHeifExtents);
        // The entry is made even when the item has no extents, so iso() still finds it. An id
        // listed twice collects its extents in one list.
        std::vector<Extent> &list = items.locations[id];
        for (std::uint64_t e = 0; e < extentCount && r.ok(); ++e) {
            // The extent index is read to step over it; it takes no bytes when indexSize is 0.
            r.uint(indexSize);
            Extent extent;
            extent.offset = base + r.uint(offsetSize); // both below 2^64 / 2 in any file that has them
            extent.length = r.uint(lengthSize);
            extent.construction = construction;
            // A truncated extent is dropped, since its failed fields would read as 0 and a length
            // of 0 would claim everything up to the end.
            if (r.ok())
                list.push_back(extent);
        }
    }
}

void readIref(ByteView b, const Box &box, IsoItems &items)
{
    BoxReader head(b, box.payload, box.end);
    const int version = int(head.uint(1));
    head.uint(3);
    // Version 0 has 2-byte item ids and the later ones 4-byte ids, both for the source of a
    // reference and for its targets.
    const int idSize = version == 0 ? 2 : 4;
    std::uint64_t references = 0;
    // The children begin after the version and flags, where head now stands. Each child is one
    // reference list whose box type says what kind of reference it is.
    forEachBox(b, head.position(), box.end, [&](const Box &child) {
        BoxReader r(b, child.payload, child.end);
        const auto from = std::uint32_t(r.uint(idSize));
        const std::uint64_t count = r.uint(2);
        // References of every kind count towards the ceiling, including those not stored below.
        references += count;
        if (references > limits::kMaxHeifReferences)
            tooMany("item references", references, limits::kMaxHeifReferences);
        const bool dimg = std::memcmp(child.type, "dimg", 4) == 0;
        const bool auxl = std::memcmp(child.type, "auxl", 4) == 0;
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
            const auto to = std::uint32_t(r.uint(idSize));
            if (!r.ok())
                break;
            // The direction differs in use: for dimg, from is the derived item and to one of its
            // sources; for auxl, from is the auxiliary item and to the picture it belongs to.
            if (dimg)
                items.derivedFrom[from].push_back(to);
            else if (auxl)
                items.auxiliary.emplace_back(from, to);
        }
    });
}

void readIinf(ByteView b, const Box &box)
{
    // Only the declared number of items is wanted here. The entries themselves are not read, since
    // item ids reach the other tables through iloc, iref and ipma.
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
                // An ipma index has at most 15 bits, so the highest that can be named is 32767 and
                // storing further boxes would serve nothing.
                if (items.properties.size() < 32768)
                    items.properties.push_back(property);
            });
            return;
        }
        if (std::memcmp(child.type, "ipma", 4) != 0)
            return;
        BoxReader r(b, child.payload, child.end);
        const int version = int(r.uint(1));
        // The lowest flag bit chooses between 2-byte and 1-byte associations for the whole box.
        const bool wide = (r.uint(3) & 1) != 0;
        const std::uint64_t count = r.uint(4);
        if (count > limits::kMaxHeifItems)
            tooMany("items with properties", count, limits::kMaxHeifItems);
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
            const auto id = std::uint32_t(r.uint(version < 1 ? 2 : 4));
            const std::uint64_t associations = r.uint(1);
            std::vector<std::uint32_t> &list = items.itemProperties[id];
            // The top bit of an association is a flag and not part of the index, so it is masked
            // off: 0x83 in the narrow form and 0x8003 in the wide form both give 3. A failed read
            // adds a 0, which checkAv1Sizes skips as no property.
            for (std::uint64_t k = 0; k < associations && r.ok(); ++k)
                list.push_back(std::uint32_t(wide ? r.uint(2) & 0x7FFF : r.uint(1) & 0x7F));
        }
    });
}

void readMeta(ByteView b, const Box &meta, IsoItems &items)
{
    items.hasMeta = true;
    // The meta payload opens with 4 bytes of version and flags; starting without skipping them
    // would read the first child's header out of place.
    forEachBox(b, meta.payload + 4, meta.end, [&](const Box &child) {
        const Box *box = &child;
        const std::string type(box->type, 4);
        if (type == "pitm") {
            BoxReader r(b, box->payload, box->end);
            const int version = int(r.uint(1));
            r.uint(3);
            const auto id = std::uint32_t(r.uint(version == 0 ? 2 : 4));
            // Without this test a cut-off pitm would make item 0 the primary.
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
            items.idatStart = box->payload;
            items.idatEnd = box->end;
        }
    });
}

IsoItems readIso(ByteView b)
{
    IsoItems items;
    forEachBox(b, 0, b.size(), [&](const Box &box) {
        // Later meta boxes are ignored, so tables from two of them do not mix under the same item
        // ids.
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
    std::uint64_t bits(int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Running out of bits sets the flag for good and returns 0, so av1FrameSize can read a
            // whole header and test ok() at its end.
            if (m_at >= m_b.size() * 8) {
                m_ok = false;
                return 0;
            }
            // Takes the bit at m_at, counting from the top of each byte: bit 10 is in byte 1,
            // shifted down by 7 - 2 = 5.
            v = v << 1 | ((m_b[m_at / 8] >> (7 - m_at % 8)) & 1);
            ++m_at;
        }
        return v;
    }
    std::uint64_t uvlc()
    {
        // The number of zeros before the first one bit is the number of bits that follow it: 00101
        // is two zeros, the one, then 01. The caller discards the value and needs only the
        // position after it.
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
        // The type sits in bits 3 to 6, and bits 1 and 2 tell of a size field and an extension
        // byte. For example, 0x0A is type 1, a sequence header, with a size and no extension.
        const std::uint8_t header = obus[at];
        const int type = (header >> 3) & 15;
        std::size_t p = at + 1 + ((header & 4) ? 1 : 0); // the extension byte
        // Without a size field the unit takes all the remaining bytes, so nothing can follow it.
        std::uint64_t size = obus.size() > p ? obus.size() - p : 0;
        if (header & 2) { // a size field (LEB128)
            size = 0;
            for (int i = 0; i < 8; ++i, ++p) {
                if (p >= obus.size())
                    return std::nullopt;
                // Seven bits a byte, lowest group first: AC 02 is 44 + 2 * 128 = 300. A clear top
                // bit marks the last byte, and eight bytes is the longest form read.
                size |= std::uint64_t(obus[p] & 0x7F) << (7 * i);
                if (!(obus[p] & 0x80)) {
                    ++p;
                    break;
                }
            }
        }
        // The position is tested first, so the subtraction cannot wrap when the header itself ran
        // past the end.
        if (p > obus.size() || size > obus.size() - p)
            return std::nullopt;
        if (type != 1) {
            at = p + std::size_t(size);
            if (size == 0 && !(header & 2))
                return std::nullopt;
            continue;
        }
        BitReader r(obus.subspan(p, std::size_t(size)));
        r.bits(3); // profile
        r.bits(1); // still picture
        // Set for the reduced still picture header, which leaves out timing and operating points.
        // The other branch must step over each optional field exactly, as one bit too many or too
        // few would garble the size read afterwards.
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
                    // The width in bits of the two delay fields of each operating point, stored
                    // less one; it has to be kept for the loop below.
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
                // The tier bit is present only for levels above 7.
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
        // First come the widths of the two size fields, then the sizes, each stored less one. A
        // width of 1920 can come as 10, giving 11 bits, and then 1919.
        const int widthBits = int(r.bits(4)) + 1;
        const int heightBits = int(r.bits(4)) + 1;
        const std::uint64_t width = r.bits(widthBits) + 1;
        const std::uint64_t height = r.bits(heightBits) + 1;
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
            // Indices count from 1, so 0 names no property; a number past the list is passed over
            // as well.
            if (index == 0 || index > items.properties.size())
                continue;
            const Box &p = items.properties[index - 1];
            if (std::memcmp(p.type, "ispe", 4) == 0)
                ispe = &p;
            else if (std::memcmp(p.type, "av1C", 4) == 0)
                av1c = &p;
        }
        // Both properties are needed for a comparison, so an item lacking either, such as a grid
        // made of tiles, is left alone. The 12 bytes are version and flags, width and height.
        if (!ispe || !av1c || ispe->payload + 12 > ispe->end || ispe->end > b.size())
            continue;
        const std::uint64_t declaredWidth = loadBE32(b.data() + std::size_t(ispe->payload + 4));
        const std::uint64_t declaredHeight = loadBE32(b.data() + std::size_t(ispe->payload + 8));
        // The sequence header in the configuration record, else at the data's start.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> coded;
        // Four bytes of configuration come before the OBUs in av1C, and there must be something
        // after them to read.
        if (av1c->end <= b.size() && av1c->payload + 4 < av1c->end)
            coded = av1FrameSize(b.subspan(std::size_t(av1c->payload + 4), std::size_t(av1c->end - av1c->payload - 4)));
        if (!coded) {
            auto location = items.locations.find(id);
            if (location != items.locations.end() && !location->second.empty()) {
                const Extent &e = location->second.front();
                // Only the first extent is tried, and only when it counts from the file's start.
                // The length is cut to what the file holds, with 0 standing for the rest of the
                // file.
                if (e.construction == 0 && e.offset < b.size())
                    coded = av1FrameSize(b.subspan(std::size_t(e.offset),
                                                   std::size_t(std::min<std::uint64_t>(e.length ? e.length : b.size(), b.size() - e.offset))));
            }
        }
        // When neither place yields a size there is nothing to compare, and the item passes.
        if (coded && (coded->first != declaredWidth || coded->second != declaredHeight))
            raise(errtext::kBitmapNotValid, "the item declares " + std::to_string(declaredWidth) + " x "
                                                + std::to_string(declaredHeight) + " pixels but codes "
                                                + std::to_string(coded->first) + " x " + std::to_string(coded->second));
    }
}

} // namespace

namespace picturebytes {

// The parsed tables are thrown away, as the point is that tooMany raises while they are built.
// Coded and declared sizes are not compared here; iso() does that.
void checkIsoCounts(ByteView file)
{
    readIso(file);
}

std::uint64_t iso(ByteView b)
{
    const IsoItems items = readIso(b);
    if (!items.primary || items.locations.find(*items.primary) == items.locations.end())
        return items.mediaData;
    // The primary item, the items it is derived from (a grid's tiles, at any depth), and
    // the auxiliary items (alpha) of any of them; each once.
    std::vector<std::uint32_t> shown{*items.primary};
    // Items whose own references are still to be followed. An id enters only when it is new to
    // shown, so references in a circle end. With 1 derived from 2 and 3, and 4 auxiliary to 1,
    // shown becomes 1, 2, 3, 4.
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
        for (const auto &[auxiliary, main] : items.auxiliary)
            if (main == id)
                add(auxiliary);
    }
    // Comes after the gathering, so tiles and alpha items are compared too and not just the
    // primary.
    checkAv1Sizes(b, items, shown);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint32_t id : shown) {
        auto it = items.locations.find(id);
        if (it == items.locations.end())
            continue;
        for (const Extent &e : it->second) {
            std::uint64_t begin = 0, end = 0;
            if (e.construction == 0) {
                begin = e.offset;
                end = b.size();
            } else if (e.construction == 1) {
                // A start beyond the idat payload is dropped before the addition, which therefore
                // cannot wrap.
                if (e.offset > items.idatEnd - items.idatStart)
                    continue;
                begin = items.idatStart + e.offset;
                end = items.idatEnd;
            } else {
                continue;
            }
            if (begin >= end)
                continue;
            // The length is cut to the room left before it is added, so a huge one cannot wrap.
            // From 100 in a source ending at 1000, a length of 200 ends at 300 and one of 5000 at
            // 1000.
            if (e.length != 0)
                end = std::min(end, begin + std::min(e.length, end - begin));
            ranges.emplace_back(begin, end);
        }
    }
    // Idat extents were turned into file offsets above, so both constructions can merge: [0, 100)
    // and [50, 150) count 150 bytes.
    return unionBytes(std::move(ranges));
}

} // namespace picturebytes

} // namespace tamvid
