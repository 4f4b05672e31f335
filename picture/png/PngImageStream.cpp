/*
 * Presents the payloads of consecutive IDAT chunks to zlib as one continuous stream and inflates
 * filtered rows from it. The input position, idatLeft and the running crc advance together with
 * each piece taken, and nextIdat steps over a chunk boundary only when more data is asked for.
 * Chunks or data that cannot be continued raise WholePictureNeeded.
 */
#include "picture/png/PngImageStream.h"

#include "base/ByteReader.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tamvid::png {

std::uint32_t crcOf(std::uint32_t crc, const std::uint8_t *p, std::size_t n)
{
    return n ? crc32_gzip_refl(crc, p, n) : crc;
}

bool lettersOnly(const std::uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z')))
            return false;
    return true;
}

bool ImageStream::readChunkHeader(std::uint32_t &length, std::uint32_t &type)
{
    if (!in.want(8))
        return false;
    // The header is only looked at, not consumed, so nextIdat can still take the type bytes for
    // the CRC.
    length = loadBE32(in.data());
    type = loadBE32(in.data() + 4);
    if (length > 0x7FFFFFFFu || !lettersOnly(in.data() + 4))
        return false;
    return true;
}

bool ImageStream::checkCrc(std::uint32_t expected)
{
    if (!in.want(4))
        return false;
    // The four bytes are consumed even when checking is off, to keep the position right.
    const bool ok = !checksChunks || loadBE32(in.data()) == expected;
    in.consume(4);
    return ok;
}

// Moves to the next IDAT chunk once the current one is consumed (checking its CRC).
void ImageStream::nextIdat()
{
    // A loop, since a chunk may be empty: with lengths 100, 0, 50, the call after the first 100
    // bytes passes the empty chunk and stops with idatLeft at 50.
    while (idatLeft == 0) {
        if (!checkCrc(crc))
            throw WholePictureNeeded();
        std::uint32_t length = 0, type = 0;
        if (!readChunkHeader(length, type) || type != kIDAT)
            throw WholePictureNeeded();
        if (length > idatLimit)
            throw WholePictureNeeded();
        // A PNG chunk's CRC covers its type and data but not its length, so it starts from the
        // type bytes, before they are consumed.
        crc = checksChunks ? crcOf(0, in.data() + 4, 4) : 0;
        idatLeft = length;
        in.consume(8);
    }
}

// Inflates exactly `bytes` bytes of filtered rows into `to`.
void ImageStream::inflateRows(std::uint8_t *to, std::size_t bytes)
{
    z.next_out = to;
    z.avail_out = uInt(bytes);
    while (z.avail_out > 0) {
        if (streamEnded)
            throw WholePictureNeeded(); // fewer rows than the header's
        nextIdat();
        if (!in.more())
            throw WholePictureNeeded();
        // Capped at the chunk's end, or zlib would take the CRC and next header for data: 1000
        // bytes available with idatLeft 300 gives 300.
        const std::size_t given = std::min<std::size_t>(in.available(), idatLeft);
        z.next_in = const_cast<Bytef *>(in.data());
        z.avail_in = uInt(given);
        const int ret = inflate(&z, Z_NO_FLUSH);
        // inflate stops early once the output is full. If 40 of 300 bytes remain, 260 are consumed
        // and the 40 wait for the next call.
        const std::size_t used = given - z.avail_in;
        if (checksChunks)
            crc = crcOf(crc, in.data(), used);
        in.consume(used);
        idatLeft -= std::uint32_t(used);
        // Ending exactly as the output fills is fine; if bytes are still wanted, the next turn
        // throws.
        if (ret == Z_STREAM_END)
            streamEnded = true;
        else if (ret != Z_OK)
            throw WholePictureNeeded();
    }
}

// Reads n bytes of the IDAT data that are not deflate data (the zlib header and check
// value), across chunks.
void ImageStream::readStreamBytes(std::uint8_t *to, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        nextIdat();
        if (!in.more())
            throw WholePictureNeeded();
        const std::size_t k = std::min<std::size_t>({in.available(), idatLeft, n - got});
        std::memcpy(to + got, in.data(), k);
        if (checksChunks)
            crc = crcOf(crc, in.data(), k);
        in.consume(k);
        idatLeft -= std::uint32_t(k);
        got += k;
    }
}

std::unique_ptr<ImageStream> ImageStream::copyHere(std::size_t capacity)
{
    // The copy reads the same descriptor from the current position with its own buffer and zlib
    // state, so both can go on inflating separately.
    auto copy = std::make_unique<ImageStream>(in.descriptor(), capacity, in.position(), false);
    if (inflateCopy(&copy->z, &z) != Z_OK)
        throw std::bad_alloc();
    copy->zlibReady = true;
    copy->streamEnded = streamEnded;
    // The running crc is not carried over, so a copy made in mid-chunk could not verify that
    // chunk.
    copy->checksChunks = false;
    copy->idatLimit = idatLimit;
    copy->idatLeft = idatLeft;
    return copy;
}

} // namespace tamvid::png
