#pragma once

#include "base/ByteReader.h"
#include "base/Interrupted.h"
#include "base/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

struct iovec;

namespace tamvid {

// After a vectored read or write moved `done` bytes: drops the buffers it filled or
// emptied and starts the first partly done one after its done part.
void skipTransferred(iovec *&iov, int &count, std::size_t done);
// Writes every byte the buffers hold, however the system splits the work; false when
// the system refuses (errno says why).
bool writeAllGathered(int fd, iovec *iov, int count);
// The same at a position of the file (pwritev), which does not move its offset.
bool writeAllGatheredAt(int fd, iovec *iov, int count, std::uint64_t offset);

// The whole content of a file, read in one piece.
class FileBytes {
public:
    ByteView view() const { return ByteView(m_buffer.data(), m_buffer.size()); }
    std::size_t size() const { return m_buffer.size(); }
    LargeBuffer &buffer() { return m_buffer; }

private:
    LargeBuffer m_buffer;
};

// Opens a file to read, as every reader opens its file: raises "Cannot open file %s"
// (with the name as given) and the system's reason when it cannot be opened or is a
// folder. Returns the descriptor, which the caller closes, and fills `status`.
int openForReading(const std::string &fileName, struct stat &status);

// Reads every byte of the file. Raises "Cannot open file %s" (with the name as given)
// when it cannot be opened, and "Stream read error" when reading fails part-way.
FileBytes readWholeFile(const std::string &fileName);
// The same over a descriptor already open (standard input): a regular file from its
// current position in one allocation, a pipe or device until its end. Raises "Stream
// read error".
FileBytes readAll(int fd);
// A pipe or device read until its end, after the bytes already read from it (start),
// which come first. Raises "Stream read error". With a bound, no further than the
// bytes it allows: it is asked again, with all the bytes so far, before every read, and
// reading stops once they reach its answer (what comes after is left unread).
using StreamBound = std::function<std::uint64_t(ByteView bytesSoFar)>;
FileBytes readRest(int fd, ByteView start, const StreamBound &bound = {});

// Where a writer puts its bytes.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void *data, std::size_t size) = 0;
    // The same as writing each of count rows of rowBytes bytes in turn; a file writer
    // hands them to the system together, without copying them first.
    virtual void writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes);
    // Whether rows may be placed anywhere in the output (placeRows): a file, or memory,
    // but not a stream, whose bytes are gone once written.
    virtual bool placesRows() const { return false; }
    // Puts count rows of rowBytes bytes one after the other at the output's byte offset,
    // which the bytes written before need not have reached; the output is as long as the
    // farthest byte written or placed, and writing goes on after what write() wrote.
    // Raises "Stream write error" where rows cannot be placed.
    virtual void placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                           std::size_t rowBytes);
    void writeU16(std::uint16_t v);
    void writeU32(std::uint32_t v);
};

class MemorySink : public ByteSink {
public:
    void write(const void *data, std::size_t size) override;
    bool placesRows() const override { return true; }
    void placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                   std::size_t rowBytes) override;
    std::vector<std::uint8_t> bytes;

private:
    std::size_t m_written = 0; // where write() goes on

};

} // namespace tamvid
