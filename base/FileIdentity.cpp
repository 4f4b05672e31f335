#include "base/FileIdentity.h"

#include "base/WriterSupport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {

namespace {

// As many links as the system itself follows in one name before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
// Descriptor numbers beyond this are not the process's (the system's own ceiling on
// open files is far below it).
constexpr std::size_t kMaxDescriptorDigits = 9;

std::optional<FileIdentity> identityOf(const struct stat &st)
{
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), S_ISREG(st.st_mode)};
}

// The target of the link `path`, a relative one taken from the link's folder; empty
// when it cannot be read.
std::string linkTarget(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target)
        return {};
    const std::string to(target, std::size_t(n));
    const std::size_t slash = path.rfind('/');
    if (to[0] == '/' || slash == std::string::npos)
        return to;
    return path.substr(0, slash + 1) + to;
}

bool isNumber(const std::string &text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "/proc/PID/fd" or "/proc/PID/task/TID/fd" of this process, as realpath gives them.
bool isOwnDescriptorFolder(const std::string &folder)
{
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    if (folder.compare(0, own.size(), own) != 0)
        return false;
    const std::string rest = folder.substr(own.size());
    if (rest == "fd")
        return true;
    const std::string task = "task/";
    if (rest.compare(0, task.size(), task) != 0 || rest.size() < 3 || rest.compare(rest.size() - 3, 3, "/fd") != 0)
        return false;
    return isNumber(rest.substr(task.size(), rest.size() - task.size() - 3), kMaxDescriptorDigits);
}

} // namespace

std::string followLinks(const std::string &fileName)
{
    std::string path = fileName;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        const std::string to = linkTarget(path);
        if (to.empty())
            return path; // let opening the name report it
        path = to;
    }
    cannotCreate(fileName, ELOOP);
}

std::optional<FileIdentity> fileIdentity(const std::string &fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> descriptorIdentity(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<int> descriptorNamed(const std::string &fileName)
{
    std::string path = fileName;
    for (int links = 0; links <= kMaxLinks; ++links) {
        std::string folder;
        std::string base;
        splitName(path, folder, base);
        if (isNumber(base, kMaxDescriptorDigits)) {
            char real[PATH_MAX];
            if (::realpath(folder.c_str(), real) && isOwnDescriptorFolder(real))
                return std::atoi(base.c_str());
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return std::nullopt;
        path = linkTarget(path);
        if (path.empty())
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tamvid
