#pragma once

#include "base/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace tamvid {

// A regular file mapped read-only, for walks over its structure and readers that take
// the file from memory: the bytes not read are never loaded. Anything but a regular
// file of at least one byte (a pipe, a device, an empty file), or a file the system will
// not map, gives no bytes.
class MappedFile {
public:
    // Raises "Cannot open file %s" with the system's reason when the file cannot be
    // opened.
    explicit MappedFile(const std::string &fileName);
    // The same, except that a file that cannot be opened gives no bytes: for a reader
    // that then leaves the file to another, which reports the failure itself.
    MappedFile(const std::string &fileName, std::nothrow_t);
    // The regular file open on fd, which stays the caller's (the mapping outlives it):
    // for a reader handed the one descriptor an input was opened and identified with.
    explicit MappedFile(int fd);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    ByteView bytes() const { return ByteView(m_data, m_size); }
    // The pages read so far leave the process; read again, they come back from the file.
    // A reader of a large file calls it after each part, so that it holds no more of
    // the file than the part it reads.
    void release() const;

private:
    void map(int fd);

    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace tamvid
