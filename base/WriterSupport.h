#pragma once

// What the file writer's parts share: its errors, descriptors that close themselves,
// names split into folder and last part, and the names of temporary files.

#include <cstdint>
#include <cstddef>
#include <string>
#include <sys/types.h>

struct stat;

namespace tamvid {

// "Cannot create file %s" with the name as given and the system's reason (an errno
// value, 0 for none) as the detail, which the command line prints and the window does not.
[[noreturn]] void cannotCreate(const std::string &fileName, int error = 0);
// "Stream write error" with the system's reason.
[[noreturn]] void writeFailed(int error);

// A descriptor closed when it goes; -1 holds none.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : m_fd(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd &&other) noexcept : m_fd(other.release()) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes it and says whether the system saw the bytes written through it
    // safely (close(2) reports a late write error on some file systems).
    bool close();

private:
    int m_fd = -1;
};

// Splits a name into its folder ("." when it has none) and its last part.
void splitName(const std::string &name, std::string &folder, std::string &base);

bool sameFile(const struct stat &a, const struct stat &b);

// ".stem.XXXXXX": the start of the target's name and six random letters or digits.
std::string temporaryName(const std::string &base);

// Writes every byte at the offset; false when the system refuses (errno says why).
bool writeAllAt(int fd, const std::uint8_t *data, std::size_t size, off_t offset);

} // namespace tamvid
