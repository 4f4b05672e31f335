#pragma once

#include "base/WriteRoad.h"
#include "base/WriterSupport.h"

namespace tamvid {

// A regular file rewritten in place: every name and the owner, group, mode and ACL stay.
// The new bytes are made whole first, in memory while they fit the writer's buffer and
// in an unnamed scratch file after that (in the target's folder where the user may write
// there, so that the file system can share its blocks with the target; else in the
// folder for temporary files). Then, under an exclusive lock on the target, they are
// copied over the old ones (rewriteInPlace).
class InPlaceRoad : public WriteRoad {
public:
    InPlaceRoad(OwnedFd target, OwnedFd folder);

    int bytesFd() override;
    bool keepsSmallFilesInMemory() const override { return true; }
    void finish(const NewBytes &bytes) override;
    void commit(const NewBytes &bytes) override;

private:
    OwnedFd m_target;
    OwnedFd m_folder;
    OwnedFd m_scratch;
};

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
