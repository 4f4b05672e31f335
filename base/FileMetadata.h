#pragma once

struct stat;

namespace tamvid {

// Whether a new file made by this process can be given the old file's owner and group:
// as root, or as the owner when the group is one of the process's. Where it cannot, a
// replacement would hand the file to this user, so the file is rewritten in place.
bool mayKeepOwnerAndGroup(const struct stat &old);

// Gives the new file `to` the metadata of the old file `from`: the owner and group where
// the process may set them, every extended attribute it may copy (the POSIX ACL among
// them) and the mode. Never wider than the old file: the set-user-ID and set-group-ID
// bits go when the owner or group cannot be kept, the group's rights when the group
// cannot, and an ACL that cannot be copied leaves the group only the rights both its
// entry and its mask give.
void copyMetadata(int from, const struct stat &old, int to);

} // namespace tamvid
