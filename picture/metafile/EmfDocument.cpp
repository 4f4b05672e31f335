/*
 * Reads enhanced metafiles into a list of record positions and builds new ones. Reading checks the
 * header, copies the declared bytes and walks the records by their size fields. Writing appends
 * each record between begin and end, and finish fills in the header last, since the total size and
 * record count are known only then.
 */
#include "picture/metafile/EmfDocument.h"

#include "base/Errors.h"

namespace tamvid::metafile {

bool looksLikeEmf(ByteView bytes)
{
    return bytes.size() > 100 && loadLE32(bytes.data()) == emr::kHeader && loadLE32(bytes.data() + 40) == kEmfSignature;
}

EmfDocument EmfDocument::fromBytes(ByteView bytes)
{
    RecordView head(bytes);
    std::uint32_t headerSize = head.u32(4);
    std::uint32_t totalBytes = head.u32(48);
    if (!head.ok())
        raise(errtext::kStreamRead);
    // The file must hold as many bytes as the header says; bytes after them are not part
    // of the metafile.
    if (totalBytes > bytes.size())
        raise(errtext::kStreamRead);
    if (headerSize < kEmfMinHeaderSize || headerSize % 4 != 0 || headerSize > totalBytes)
        raise(errtext::kMetafileNotValid);

    EmfDocument doc;
    // Only the declared length is copied, so the record walk below cannot reach trailing bytes.
    doc.m_bytes.assign(bytes.begin(), bytes.begin() + totalBytes);
    EmfHeader &h = doc.m_header;
    auto rect = [&](std::size_t at) {
        return IntRect{head.i32(at), head.i32(at + 4), head.i32(at + 8), head.i32(at + 12)};
    };
    h.bounds = rect(8);
    h.frame = rect(24);
    h.handleCount = head.u16(56);
    h.devicePixels = IntSize{head.i32(72), head.i32(76)};
    h.deviceMillimetres = IntSize{head.i32(80), head.i32(84)};

    std::size_t pos = 0;
    const std::size_t end = totalBytes;
    while (end - pos >= 8) {
        std::uint32_t type = loadLE32(doc.m_bytes.data() + pos);
        std::uint32_t size = loadLE32(doc.m_bytes.data() + pos + 4);
        // A size below 8 could stall the walk or split a record's own type and size fields.
        // Comparing with end - pos also keeps the loop's subtraction from wrapping.
        if (size < 8 || size % 4 != 0 || size > end - pos)
            break;
        // Only the first record may be the header.
        if (pos > 0 && type == emr::kHeader)
            break;
        // The end-of-file record is listed too, as the loop stops only after adding it.
        doc.m_records.push_back(EmfRecordRef{type, std::uint32_t(pos), size});
        pos += size;
        if (type == emr::kEof)
            break;
    }
    return doc;
}

EmfWriter::EmfWriter()
{
    // Room for the header record, written by finish().
    m_bytes.resize(108, 0);
}

// The size field is written as 0 and filled in by end(), so records cannot be nested: a second
// begin would move m_recordStart.
void EmfWriter::begin(std::uint32_t type)
{
    m_recordStart = m_bytes.size();
    putU32(type);
    putU32(0);
}

void EmfWriter::putU32(std::uint32_t v)
{
    std::uint8_t b[4];
    storeLE32(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 4);
}

void EmfWriter::putU16(std::uint16_t v)
{
    std::uint8_t b[2];
    storeLE16(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 2);
}

void EmfWriter::putF32(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(u);
}

void EmfWriter::putBytes(ByteView bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

// Padding is counted from the record's start and included in its size: 10 bytes written become 12.
void EmfWriter::end()
{
    while ((m_bytes.size() - m_recordStart) % 4 != 0)
        m_bytes.push_back(0);
    storeLE32(m_bytes.data() + m_recordStart + 4, std::uint32_t(m_bytes.size() - m_recordStart));
    ++m_recordCount;
}

// The four bytes must already have been written, as this overwrites and never extends the record.
void EmfWriter::patchU32(std::size_t offsetInRecord, std::uint32_t v)
{
    storeLE32(m_bytes.data() + m_recordStart + offsetInRecord, v);
}

void EmfWriter::record(std::uint32_t type, std::initializer_list<std::int32_t> fields)
{
    begin(type);
    for (std::int32_t f : fields)
        putI32(f);
    end();
}

std::vector<std::uint8_t> EmfWriter::finish(const EmfHeader &h)
{
    // Goes through end(), so it is included in m_recordCount and in the size stored below.
    record(emr::kEof, {0, 16, 20}); // no palette entries; offPalEntries; nSizeLast
    std::vector<std::uint8_t> out = std::move(m_bytes);
    std::uint8_t *p = out.data();
    auto put = [&](std::size_t at, std::int32_t v) { storeLE32(p + at, std::uint32_t(v)); };
    put(0, std::int32_t(emr::kHeader));
    put(4, 108);
    put(8, h.bounds.left);
    put(12, h.bounds.top);
    put(16, h.bounds.right);
    put(20, h.bounds.bottom);
    put(24, h.frame.left);
    put(28, h.frame.top);
    put(32, h.frame.right);
    put(36, h.frame.bottom);
    put(40, std::int32_t(kEmfSignature));
    put(44, 0x10000);
    put(48, std::int32_t(out.size()));
    // The extra one is the header: three records and the end-of-file record make 4, stored as 5.
    put(52, std::int32_t(m_recordCount + 1));
    storeLE16(p + 56, std::uint16_t(h.handleCount));
    put(72, h.devicePixels.cx);
    put(76, h.devicePixels.cy);
    put(80, h.deviceMillimetres.cx);
    put(84, h.deviceMillimetres.cy);
    // The same size in micrometres: 320 mm is stored as 320000.
    put(100, h.deviceMillimetres.cx * 1000);
    put(104, h.deviceMillimetres.cy * 1000);
    // Moving the bytes out emptied the writer, so room for a header is laid out again and the next
    // metafile can start.
    m_bytes.assign(108, 0);
    m_recordCount = 0;
    return out;
}

} // namespace tamvid::metafile
