#pragma once

#include "base/FileIO.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

struct iovec;

namespace tamvid {

// Writes a file the way careful Unix tools do: whole or unchanged, under every name.
// The name is opened as the system opens it for this user, links followed by the kernel
// (its protected_symlinks rule included), and then:
// - nothing there: the bytes go to an unnamed temporary file in the folder, named by
//   commit() once they are written whole;
// - a regular file the user may write: the same, and the temporary file takes the old
//   file's mode, owner and group (where the process may set them), its POSIX ACL and
//   every extended attribute the process may copy, then replaces it; the temporary file
//   never has wider permissions than the old file;
// - a regular file with several hard links, or in a folder the user cannot write (or
//   whose sticky bit forbids replacing it): rewritten in place, so every name sees the
//   new bytes, but only once they are complete elsewhere and their space is reserved;
// - a file the user may not write: "Cannot create file %s" with "Permission denied",
//   as a shell redirection says it (root is not refused by mode bits);
// - a dangling link: the file it names is created, unless the kernel's protected_symlinks
//   rule forbids following it;
// - a FIFO, a device or another file that is not regular: written into, never replaced;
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
    bool placesRows() const override { return m_mode != Mode::Stream; }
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
    bool streams() const { return m_mode == Mode::Stream; }

private:
    enum class Mode { Replace, InPlace, Stream };
    AtomicFileWriter() = default;
    void openTarget();
    void makeTemporary();
    void makeScratch();
    void flushBuffer();
    void sendToFile(iovec *iov, int count);
    void commitInPlace();
    void commitReplacement();

    std::string m_fileName;
    Mode m_mode = Mode::Replace;
    int m_fd = -1;           // where the bytes go: the temporary file, or the stream
    int m_targetFd = -1;     // the existing file, open for writing
    int m_folderFd = -1;     // the target's folder (Replace)
    std::string m_base;      // the target's name in that folder
    std::string m_tempName;  // a named temporary file in the folder (no unnamed ones)
    bool m_exists = false;   // a regular file is replaced
    bool m_ownsFd = true;
    bool m_finished = false;
    int m_slot = -1;         // where a signal handler finds m_tempName
    struct stat m_old{};     // the replaced file
    std::uint64_t m_written = 0;   // the new file's length: the farthest byte written or placed
    std::uint64_t m_sequential = 0; // where write() goes on
    std::vector<std::uint8_t> m_buffer;
};

// Holds back the signals that end the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) while
// it lives, so that the commits of several outputs happen together or not at all.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
    sigset_t m_old;
};

// The name of the file a name finally refers to: symbolic links followed one by one,
// a relative link taken from the link's own folder. A dangling link gives the name it
// points to, which does not exist; a loop (more than 40 links) raises
// "Cannot create file %s".
std::string followLinks(const std::string &fileName);

// The file behind a name, links followed; none when it does not exist.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    bool operator==(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
};
std::optional<FileIdentity> fileIdentity(const std::string &fileName);
std::optional<FileIdentity> descriptorIdentity(int fd);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary files of the
// writers open at that moment before the process ends by the signal as it would have
// (the shell sees 128+n); a signal the process was started with ignored stays ignored.
// SIGXFSZ is ignored, so that a file size limit makes the write fail with an error.
void removeTemporaryFilesOnSignals();

} // namespace tamvid
