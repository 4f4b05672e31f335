#pragma once

#include "base/WriteRoad.h"
#include "base/WriteTarget.h"

#include <memory>
#include <string>

namespace tamvid {

// A new file, or a regular file replaced: the bytes go to a temporary file in the
// folder, unnamed where the file system makes such files and named otherwise, which
// takes the target's name once it is whole (linked, or renamed over the old file). A
// replacement starts with no permissions at all and gets the old file's mode, owner,
// group, ACL and extended attributes at finish(); a new file gets the mode (or the
// folder's default ACL) a new file gets. A target that turns out to be a mount point
// (the rename fails with EBUSY) is rewritten in place from the temporary file.
class ReplaceRoad : public WriteRoad {
public:
    // None where the folder refuses the temporary file of an existing file (a folder the
    // user cannot write): such a file is rewritten in place. Raises "Cannot create file
    // %s" where it refuses a new file's.
    static std::unique_ptr<ReplaceRoad> make(WriteTarget &target, const std::string &fileName);
    ~ReplaceRoad() override;

    int bytesFd() override { return m_temp.get(); }
    void finish(const NewBytes &bytes) override;
    void commit(const NewBytes &bytes) override;

private:
    ReplaceRoad() = default;
    bool makeTemporary(bool exists, const std::string &fileName);
    void nameTemporary();
    void forgetName();

    OwnedFd m_existing;
    OwnedFd m_folder;
    std::string m_base;
    struct stat m_old{};
    bool m_exists = false;
    OwnedFd m_temp;
    std::string m_tempName; // a named temporary file in the folder
    int m_slot = -1;        // where a signal handler finds m_tempName
};

} // namespace tamvid
