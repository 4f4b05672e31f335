#pragma once

#include "base/WriteRoad.h"
#include "base/WriterSupport.h"

#include <functional>
#include <string>

namespace tamvid {

// A regular file rewritten in place: every name and the owner, group, mode and ACL stay.
// The new bytes are made whole first, in memory while they fit the writer's buffer and
// in an unnamed scratch file after that (in the target's folder where the user may write
// there, so that the file system can share its blocks with the target; else in the
// folder for temporary files). Then, under an exclusive lock on the target, they are
// copied over the old ones (rewriteInPlace). While another writer holds the lock, the
// wait is told to the lock-wait observer and ends at a signal that ends the process
// (Ctrl-C), unless the caller holds those signals: nothing of the target has changed
// then, and the scratch file has no name.
class InPlaceRoad : public WriteRoad {
public:
    InPlaceRoad(OwnedFd target, OwnedFd folder, std::string fileName);

    int bytesFd() override;
    bool keepsSmallFilesInMemory() const override { return true; }
    void finish(const NewBytes &bytes) override;
    void commit(const NewBytes &bytes) override;

private:
    OwnedFd m_target;
    OwnedFd m_folder;
    OwnedFd m_scratch;
    std::string m_fileName; // as the writer was given it, for the lock-wait observer
};

// Told, once for each rewrite, the name of a target whose lock another writer holds,
// before the rewrite waits for it: tamvid-cli says on standard error which file it waits
// for; the window says nothing. None by default; an empty one removes it.
void setLockWaitObserver(std::function<void(const std::string &fileName)> observer);

// Everything that can fail before the first byte of the file changes fails here: the
// file size limit allows the new length, and the file system has reserved its space
// (FALLOC_FL_KEEP_SIZE: the file's length and bytes stay as they are). A file system
// that cannot reserve space says so and is written without. Raises "Stream write error".
void reserveInPlace(int target, std::uint64_t length);

// Rewrites the target with the new bytes, holding an exclusive lock on it (an open file
// description lock, or flock where the system has none) from the first byte to the
// last, so that a second writer waits and then writes its own whole result. The first
// bytes (up to 512, one disk sector) are written last: they are first overwritten by a
// mark and put on the disk, then the rest is copied (shared blocks where the file
// system can share them, else copied in the kernel), cut to length and put on the
// disk, and then the real first bytes are written. A kill or a power cut part-way thus
// leaves the old file, the new file, or a file that begins with the mark (a zero byte
// and "tamvid: ...interrupted"), which no reader takes for a picture; never a picture
// that is partly old and partly new. Raises "Stream write error".
void rewriteInPlace(int target, const NewBytes &bytes);

} // namespace tamvid
