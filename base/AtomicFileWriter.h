#pragma once

#include "base/FileIO.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvid {

// Writes a file the way careful Unix tools do, by what the name holds when the writer
// is made:
// - nothing, or a regular file with one link: the bytes go to a temporary file in the
//   same folder, which replaces the file only when commit() has written it whole (the
//   old file's mode, and its owner and group where the process may set them, are kept);
// - a symbolic link, or a chain of them: followed; the file the last link names is
//   written by these rules in its own folder, so the link stays a link (a dangling
//   link's file is created);
// - a regular file with several hard links: rewritten in place, so that every name
//   sees the new bytes (the constructor says what that costs on failure);
// - a FIFO, a device or another file that is not regular: written into, never replaced;
// - a folder: the error "Cannot create file %s: Is a directory".
// A writer destroyed without commit() removes its temporary file; so does a signal that
// ends the process (removeTemporaryFilesOnSignals). A failed save leaves no partial file
// and a replaced file as it was.
// Raises "Cannot create file %s" (the name as given) when the file cannot be made or
// opened, and "Stream write error" when writing, closing or the final rename fails.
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
    // Writes out what is buffered and closes the file, without replacing anything yet:
    // a command with several outputs finishes them all before it commits any.
    void finish();
    // finish(), then the temporary file replaces the target.
    void commit();
    // Whether the target is replaced by commit() (false: the bytes go straight into it).
    bool replaces() const { return !m_tempName.empty(); }

private:
    enum class Mode { Replace, InPlace, Stream };
    AtomicFileWriter() = default;
    void flushBuffer();

    std::string m_fileName;
    std::string m_finalName; // the file that is written, links followed
    std::string m_tempName;
    int m_fd = -1;
    int m_slot = -1; // where a signal handler finds m_tempName
    bool m_ownsFd = true;
    bool m_finished = false;
    Mode m_mode = Mode::Replace;
    std::uint64_t m_written = 0;
    std::vector<std::uint8_t> m_buffer;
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
