#pragma once

#include "picture/metafile/MetafileFormat.h"

#include <cstdint>
#include <vector>

namespace tamvid::metafile {

struct IntRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct IntSize {
    std::int32_t cx = 0, cy = 0;
};

// The header values that sizing and playback use.
struct EmfHeader {
    IntRect bounds; // device pixels of the reference device
    IntRect frame;  // 0.01 mm, inclusive
    IntSize devicePixels;
    IntSize deviceMillimetres;
    std::uint32_t handleCount = 0;
};

struct EmfRecordRef {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// An enhanced metafile as a checked list of records over its own bytes. Every record of
// the list lies inside the bytes, is at least 8 bytes long and a multiple of 4.
class EmfDocument {
public:
    // Takes the bytes of an enhanced metafile (a recognised one: type 1 and signature).
    // Raises "Stream read error" when the bytes end before the size the header gives,
    // "Metafile is not valid" when the header itself is impossible. The record list
    // ends at the end-of-file record, or before the first record that does not fit:
    // what follows such a break is never read.
    static EmfDocument fromBytes(ByteView bytes);

    const std::vector<std::uint8_t> &bytes() const { return m_bytes; }
    const std::vector<EmfRecordRef> &records() const { return m_records; }
    const EmfHeader &header() const { return m_header; }
    RecordView record(const EmfRecordRef &ref) const
    {
        return RecordView(ByteView(m_bytes.data() + ref.offset, ref.size));
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<EmfRecordRef> m_records;
    EmfHeader m_header;
};

// Recognition by content: more than 100 bytes, first record of type 1, and the
// signature at byte offset 40.
bool looksLikeEmf(ByteView bytes);

// Builds enhanced-metafile bytes record by record; used by the Windows metafile
// converter.
class EmfWriter {
public:
    EmfWriter();
    // Starts a record; fields follow with put*; end() pads to 4 and fixes the size.
    void begin(std::uint32_t type);
    void putU32(std::uint32_t v);
    void putI32(std::int32_t v) { putU32(std::uint32_t(v)); }
    void putU16(std::uint16_t v);
    void putBytes(ByteView bytes);
    void putF32(float v);
    void end();
    std::size_t recordOffset() const { return m_recordStart; }
    std::size_t currentSize() const { return m_bytes.size(); }
    // Overwrites 4 bytes of the open record at offset (relative to its start).
    void patchU32(std::size_t offsetInRecord, std::uint32_t v);

    void record(std::uint32_t type, std::initializer_list<std::int32_t> fields);
    // The records finished so far, the header and the end-of-file record not counted.
    std::uint32_t recordCount() const { return m_recordCount; }

    // Writes the header and the end-of-file record and returns the finished bytes.
    std::vector<std::uint8_t> finish(const EmfHeader &header);

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_recordStart = 0;
    std::uint32_t m_recordCount = 0;
};

} // namespace tamvid::metafile
