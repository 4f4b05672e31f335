#include "base/WriteTarget.h"

#include "base/FileIdentity.h"
#include "base/FileMetadata.h"
#include "base/Interrupted.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000 // <linux/stat.h> since Linux 5.8
#endif

namespace tamvid {

namespace {

constexpr int kMaxLinks = 40;

// The kernel's protected_symlinks rule, for the one link the writer follows itself (a
// dangling link, whose file the kernel cannot open without creating it): in a sticky
// world-writable folder a link is followed only by its owner or when the folder's owner
// owns it. The setting is read each time; where it cannot be read, the rule holds, as
// it does by default.
bool mayFollowLink(const struct stat &folder, const struct stat &link)
{
    if (int fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char value = '1';
        const ssize_t n = retryInterrupted([&] { return ::read(fd, &value, 1); });
        ::close(fd);
        if (n == 1 && value == '0')
            return true;
    }
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Opens an existing file as `cat > name` does: O_CREAT, so that the kernel's rules for
// such an open apply, but neither O_TRUNC nor O_EXCL, so that nothing changes yet.
// O_NONBLOCK first: a FIFO without a reader answers at once, and is then opened to wait
// for one. -1 with errno ENOENT when nothing is there (no file, or a dangling link),
// which is looked at before the open so that the open never makes a file: a name that
// goes between the look and the open is made empty, as a redirection would make it.
int openAsRedirection(const std::string &name, struct stat &opened)
{
    struct stat seen;
    if (::stat(name.c_str(), &seen) != 0)
        return -1;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.c_str(), kFlags | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(seen.st_mode))
        fd = ::open(name.c_str(), kFlags, 0666); // waits for a reader
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Where nothing could be opened: the folder of a new file (target.folder, none
// returned), or the name a dangling link leads to, or the name again when it was made
// meanwhile.
std::optional<std::string> nextName(const std::string &fileName, const std::string &name, WriteTarget &target)
{
    std::string folder;
    splitName(name, folder, target.base);
    if (target.base.empty() || target.base == "." || target.base == "..")
        cannotCreate(fileName, EISDIR);
    target.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder.valid())
        cannotCreate(fileName, errno);
    struct stat link;
    if (::fstatat(target.folder.get(), target.base.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt; // a new file
        cannotCreate(fileName, errno);
    }
    std::string next = name;
    if (S_ISLNK(link.st_mode)) {
        struct stat folderStatus;
        if (::fstat(target.folder.get(), &folderStatus) != 0)
            cannotCreate(fileName, errno);
        if (!mayFollowLink(folderStatus, link))
            cannotCreate(fileName, EACCES);
        char to[PATH_MAX];
        const ssize_t n = ::readlinkat(target.folder.get(), target.base.c_str(), to, sizeof to);
        if (n <= 0 || std::size_t(n) >= sizeof to)
            cannotCreate(fileName, n < 0 ? errno : ENAMETOOLONG);
        next.assign(to, std::size_t(n));
        if (next[0] != '/')
            next = folder + "/" + next;
    }
    target.folder.reset();
    return next;
}

// The folder of an open regular file, as the kernel found it: the path /proc gives for
// the descriptor, or failing that the links followed by hand; either only when the
// folder holds this very file under that name.
void findFolder(const std::string &fileName, WriteTarget &target)
{
    std::string path;
    char buffer[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(target.file.get());
    if (const ssize_t n = ::readlink(self.c_str(), buffer, sizeof buffer); n > 0 && std::size_t(n) < sizeof buffer)
        path.assign(buffer, std::size_t(n));
    for (const std::string &candidate : {path, followLinks(fileName)}) {
        if (candidate.empty())
            continue;
        std::string folder;
        splitName(candidate, folder, target.base);
        target.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat named;
        if (target.folder.valid()
            && ::fstatat(target.folder.get(), target.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(named, target.old))
            return;
        target.folder.reset();
    }
}

// A file mounted over a name (a bind-mounted file): no rename replaces it.
bool isMountPoint(int fd)
{
    struct statx status{};
    if (::statx(fd, "", AT_EMPTY_PATH, 0, &status) != 0)
        return false;
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// A mount point's path in /proc/self/mountinfo, its octal escapes (\040 for a space)
// decoded.
std::string unescapeMountPath(const std::string &field)
{
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                path += char(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

// Whether the file is also mounted over another name (the source of a bind mount of a
// file): a replacement would leave that name with the old file. Read from this
// process's mount table: a mount of the file's device whose root is not the file
// system's, and whose mount point is this very file.
bool isMountedElsewhere(const struct stat &file)
{
    std::FILE *table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return false;
    bool mounted = false;
    char *line = nullptr;
    std::size_t capacity = 0;
    while (!mounted && ::getline(&line, &capacity, table) > 0) {
        unsigned major = 0;
        unsigned minor = 0;
        char root[PATH_MAX];
        char point[PATH_MAX];
        if (std::sscanf(line, "%*d %*d %u:%u %4095s %4095s", &major, &minor, root, point) != 4)
            continue;
        if (makedev(major, minor) != file.st_dev || std::strcmp(root, "/") == 0)
            continue;
        struct stat there;
        mounted = ::stat(unescapeMountPath(point).c_str(), &there) == 0 && sameFile(there, file);
    }
    std::free(line);
    std::fclose(table);
    return mounted;
}

// A replacement is a new file: it splits a file with several names (hard links, or a
// bind mount of it) off from the others, cannot take a mount point's place, and is the process's own where the process
// cannot give it the old owner and group (nor may it replace another user's file in a
// sticky folder). Those are rewritten in place; so is a file whose folder is not found.
WriteRoadKind roadForExisting(const WriteTarget &target)
{
    if (target.old.st_nlink > 1 || !target.folder.valid() || isMountPoint(target.file.get())
        || !mayKeepOwnerAndGroup(target.old) || isMountedElsewhere(target.old))
        return WriteRoadKind::InPlace;
    return WriteRoadKind::Replace;
}

} // namespace

WriteTarget openWriteTarget(const std::string &fileName)
{
    WriteTarget target;
    std::string name = fileName;
    for (int links = 0; links <= kMaxLinks; ++links) {
        const int fd = openAsRedirection(name, target.old);
        if (fd >= 0) {
            target.file.reset(fd);
            if (!S_ISREG(target.old.st_mode)) {
                target.road = WriteRoadKind::Stream;
                return target;
            }
            findFolder(fileName, target);
            target.road = roadForExisting(target);
            return target;
        }
        if (errno != ENOENT)
            cannotCreate(fileName, errno);
        std::optional<std::string> next = nextName(fileName, name, target);
        if (!next)
            return target;
        name = *next;
    }
    cannotCreate(fileName, ELOOP);
}

} // namespace tamvid
