/*
 * Small helpers for writing a file under a temporary name and moving it into place: raising
 * errors, owning descriptors, splitting paths, making names and writing at an offset. writeAllAt()
 * reports failure by its result, whereas cannotCreate() and writeFailed() raise.
 */
#include "base/WriterSupport.h"

#include "base/Errors.h"
#include "base/Interrupted.h"

#include <atomic>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {

namespace {

// A named temporary file's name keeps this much of the target's name
// (".photo.bmp.a1B2c3"), so that a name of any valid length still leaves room for it.
constexpr std::size_t kTempNameStem = 32;

// The first bytes of a name, not cut inside a UTF-8 sequence.
std::string stemOf(const std::string &base)
{
    if (base.size() <= kTempNameStem)
        return base;
    std::size_t end = kTempNameStem;
    // Steps back while the first byte left out is a continuation byte. With a two-byte character
    // at bytes 31 and 32, end drops to 31 and the whole character goes.
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80)
        --end;
    return base.substr(0, end);
}

} // namespace

void cannotCreate(const std::string &fileName, int error)
{
    raiseSystem(ErrorCode::CannotCreateFile, formatError(errtext::kCannotCreateFile, fileName), error);
}

void writeFailed(int error)
{
    raiseStreamWrite(error);
}

void OwnedFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool OwnedFd::close()
{
    // Ownership is given up before closing, so the descriptor is not closed twice. Holding none
    // counts as success; unlike reset(), a failed close is reported.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

void splitName(const std::string &name, std::string &folder, std::string &base)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = name;
    } else {
        // A slash in first place is the root itself: "/a" gives "/" and "a", while "d/a" gives "d"
        // and "a". A trailing slash leaves base empty.
        folder = slash == 0 ? "/" : name.substr(0, slash);
        base = name.substr(slash + 1);
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string temporaryName(const std::string &base)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    // GRND_NONBLOCK makes the call fail rather than wait for the system's randomness. The process
    // id and a counter then vary the name; uniqueness still rests on the caller's exclusive create
    // and retry.
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        static std::atomic<unsigned> counter{0};
        const unsigned value = unsigned(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u;
        for (int i = 0; i < 6; ++i)
            random[i] = static_cast<unsigned char>(value >> (i * 5));
    }
    std::string name = "." + stemOf(base) + ".";
    // The terminating null is not counted, leaving 62 letters: a byte of 200 gives index 14, "o".
    for (unsigned char r : random)
        name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

bool writeAllAt(int fd, const std::uint8_t *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = retryInterrupted([&] { return ::pwrite(fd, data, size, offset); });
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

} // namespace tamvid
