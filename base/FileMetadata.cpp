#include "base/FileMetadata.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tamvid {

namespace {

constexpr const char *kAccessAcl = "system.posix_acl_access";
// The tags of an ACL entry for the owning group and for the mask (<linux/posix_acl.h>).
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclMask = 0x10;

bool inOwnGroups(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(std::size_t(count) + 1);
    const int got = ::getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[std::size_t(i)] == group)
            return true;
    }
    return false;
}

// The permission of the ACL entry with this tag (system.posix_acl_access: a 4-byte
// version, then entries of a 2-byte tag, a 2-byte permission and a 4-byte id, all
// little-endian); -1 where the value holds no such entry or is not an ACL.
int aclPermission(const std::vector<char> &acl, std::uint16_t tag)
{
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0)
        return -1;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto *entry = reinterpret_cast<const unsigned char *>(acl.data() + at);
        if (std::uint16_t(entry[0] | entry[1] << 8) == tag)
            return (entry[2] | entry[3] << 8) & 7;
    }
    return -1;
}

// Every extended attribute's name, or none when they cannot be listed.
std::vector<std::string> attributeNames(int fd)
{
    std::vector<char> list;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        list.resize(std::size_t(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE)
            return {};
        list.clear();
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t length = strnlen(list.data() + at, list.size() - at);
        if (length)
            names.emplace_back(list.data() + at, length);
        at += length + 1;
    }
    return names;
}

bool attributeValue(int fd, const std::string &name, std::vector<char> &value)
{
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(std::size_t(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

} // namespace

bool mayKeepOwnerAndGroup(const struct stat &old)
{
    const uid_t user = ::geteuid();
    return user == 0 || (old.st_uid == user && inOwnGroups(old.st_gid));
}

void copyMetadata(int from, const struct stat &old, int to)
{
    mode_t mode = old.st_mode & 07777;
    // The owner first: changing it clears the set-ID bits and file capabilities.
    if (::fchown(to, old.st_uid, old.st_gid) != 0) {
        ::fchown(to, uid_t(-1), old.st_gid); // a group the process belongs to
        mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    struct stat now{};
    if (::fstat(to, &now) != 0 || now.st_gid != old.st_gid)
        mode &= ~mode_t(S_IRWXG);

    bool hadAcl = false;
    std::vector<char> value;
    for (const std::string &name : attributeNames(from)) {
        if (!attributeValue(from, name, value))
            continue;
        const bool ok = ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
        if (name == kAccessAcl) {
            hadAcl = true;
            if (!ok) {
                const int group = aclPermission(value, kAclGroupObj);
                const int mask = aclPermission(value, kAclMask);
                const mode_t groupBits = group < 0 ? 0 : mode_t(mask < 0 ? group : group & mask) << 3;
                mode = (mode & ~mode_t(S_IRWXG)) | (mode & groupBits);
            }
        }
    }
    // An ACL the folder's default gave the new file goes: the old file had none.
    if (!hadAcl)
        ::fremovexattr(to, kAccessAcl);
    // Last: with an ACL in place the group bits are its mask, which the copied ACL
    // already holds; the set-ID bits come back after the change of owner cleared them.
    ::fchmod(to, mode);
}

} // namespace tamvid
