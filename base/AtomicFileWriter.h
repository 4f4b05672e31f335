#pragma once

#include "base/EndingSignals.h"
#include "base/FileIO.h"
#include "base/FileIdentity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct iovec;

namespace tamvid {

class WriteRoad;
struct NewBytes;

// Writes a file the way careful Unix tools do: whole or unchanged, under every name.
// The name is opened as a shell redirection opens it for this user (O_CREAT without
// O_TRUNC), links followed by the kernel and its protected_symlinks, protected_regular
// and protected_fifos rules applied (WriteTarget.h), and then:
// - nothing there: the bytes go to an unnamed temporary file in the folder, named by
//   commit() once they are written whole;
// - a regular file the user may write, of which the process can keep owner and group:
//   the same, and the temporary file takes the old file's mode, owner and group, its
//   POSIX ACL and every extended attribute the process may copy, then replaces it; the
//   temporary file never has wider permissions than the old file (ReplaceRoad.h);
// - a regular file with several hard links, on a mount point (a bind-mounted file), of
//   another owner (or of a group the owner's process is not in), or in a folder the user
//   cannot write: rewritten in place, so every name, the owner, group, mode and ACL stay,
//   but only once the new bytes are complete elsewhere and their space is reserved, and
//   under an exclusive lock, one writer at a time (InPlaceRoad.h);
// - a file the user may not write, or one the kernel's rules forbid: "Cannot create
//   file %s" with the system's reason, as a shell redirection says it;
// - a dangling link: the file it names is created, unless the kernel's protected_symlinks
//   rule forbids following it;
// - a FIFO, a device or another file that is not regular: written into, never replaced;
// - a name of one of the process's descriptors (/dev/stdout, /dev/fd/N,
//   /proc/self/fd/N): written into that descriptor, as standard output is for "-";
// - a folder: the error "Cannot create file %s: Is a directory".
// All work in the folder goes through one descriptor of it, so a folder swapped during
// the write cannot strand a file. A writer destroyed without commit() leaves every file
// as it was; where the file system has no unnamed temporary files, the named one that
// stands in is removed by the writer or by a signal that ends the process
// (removeTemporaryFilesOnSignals).
// Raises "Cannot create file %s" (the name as given) when the file cannot be made or
// opened, and "Stream write error" when writing, reserving or the final rename fails,
// each with the system's reason as the detail.
class AtomicFileWriter : public ByteSink {
public:
    explicit AtomicFileWriter(const std::string &fileName);
    // Writes into a descriptor that stays open (standard output): written into as a
    // FIFO is.
    static std::unique_ptr<AtomicFileWriter> intoDescriptor(int fd);
    ~AtomicFileWriter() override;
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    void write(const void *data, std::size_t size) override;
    void writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes) override;
    // Every output but a stream (streams()) places rows; a rewrite in place then keeps
    // its new bytes in its unnamed scratch file from the first placed row on.
    bool placesRows() const override { return !streams(); }
    void placeRows(std::uint64_t offset, const std::uint8_t *const *rows, std::size_t count,
                   std::size_t rowBytes) override;
    // Completes the new file without changing any old one: the bytes written whole and
    // on the disk, the metadata set, the space of a rewrite in place reserved. A command
    // with several outputs finishes them all before it commits any.
    void finish();
    // finish(), then the new bytes take the target's place.
    void commit();
    // Whether the bytes go straight into the target as they are written (a FIFO, a
    // device, standard output), so that nothing waits for commit().
    bool streams() const;

private:
    explicit AtomicFileWriter(std::unique_ptr<WriteRoad> road);
    int bytesFd();
    void flushBuffer();
    void sendToFile(iovec *iov, int count);
    NewBytes newBytes() const;

    std::string m_fileName;
    std::unique_ptr<WriteRoad> m_road;
    int m_fd = -1; // where the bytes go (the road's), once asked for
    bool m_finished = false;
    std::uint64_t m_written = 0;    // the new file's length: the farthest byte written or placed
    std::uint64_t m_sequential = 0; // where write() goes on
    std::vector<std::uint8_t> m_buffer;
};

} // namespace tamvid
