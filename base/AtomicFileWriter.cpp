#include "base/AtomicFileWriter.h"

#include "base/Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tamvid {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t(1) << 20;
// As many links as the system itself follows in one name before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
// The temporary file's name keeps this much of the target's name (".photo.bmp.a1B2c3"),
// so that a name of any valid length still leaves room for it.
constexpr std::size_t kTempNameStem = 32;
constexpr const char *kTempSuffix = ".XXXXXX";

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary files open at this moment, for the signal handler: fixed storage, as a
// handler may neither allocate nor lock. A slot is taken in turn, so that one freed
// while a handler reads it is not written again at once.
constexpr int kSlots = 16;
struct TemporarySlot {
    std::atomic<bool> used{false};
    char name[PATH_MAX];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the slots");
TemporarySlot g_temporaries[kSlots];
std::atomic<unsigned> g_nextSlot{0};

extern "C" void removeTemporariesAndEnd(int signal)
{
    for (TemporarySlot &slot : g_temporaries) {
        if (slot.used.load(std::memory_order_acquire))
            ::unlink(slot.name);
    }
    // End by the signal itself, as the process would have without the handler: a shell
    // then stops a script on Ctrl-C and reports 128+n. The signal is blocked while the
    // handler runs and arrives again when it returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Blocks the signals that remove temporary files while a temporary file is made and
// recorded, so that none is made and left unrecorded.
class FatalSignalsBlocked {
public:
    FatalSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kFatalSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~FatalSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    FatalSignalsBlocked(const FatalSignalsBlocked &) = delete;
    FatalSignalsBlocked &operator=(const FatalSignalsBlocked &) = delete;

private:
    sigset_t m_old;
};

int recordTemporary(const std::string &name)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int tries = 0; tries < kSlots; ++tries) {
        const int index = int(g_nextSlot.fetch_add(1) % kSlots);
        TemporarySlot &slot = g_temporaries[index];
        if (slot.used.load(std::memory_order_acquire))
            continue;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return index;
    }
    return -1; // more writers open than slots: this file is only removed by its writer
}

void forgetTemporary(int index)
{
    if (index >= 0)
        g_temporaries[index].used.store(false, std::memory_order_release);
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    iovec iov{const_cast<std::uint8_t *>(data), size};
    return writeAllGathered(fd, &iov, 1);
}

// The first bytes of a name, not cut inside a UTF-8 sequence.
std::string stemOf(const std::string &base)
{
    if (base.size() <= kTempNameStem)
        return base;
    std::size_t end = kTempNameStem;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80)
        --end;
    return base.substr(0, end);
}

// The text names the file; the system's reason (an errno value, 0 for none) goes with it
// as the error's detail, which the command line prints and the window does not.
[[noreturn]] void cannotCreate(const std::string &fileName, int error = 0)
{
    const std::string text = formatError(errtext::kCannotCreateFile, fileName);
    if (error)
        raiseSystem(text, error);
    raise(text);
}

} // namespace

std::string followLinks(const std::string &fileName)
{
    std::string path = fileName;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || std::size_t(n) >= sizeof target)
            return path; // let opening the name report it
        const std::string to(target, std::size_t(n));
        const std::size_t slash = path.rfind('/');
        if (to[0] == '/' || slash == std::string::npos)
            path = to;
        else
            path = path.substr(0, slash + 1) + to;
    }
    cannotCreate(fileName, ELOOP);
}

std::optional<FileIdentity> fileIdentity(const std::string &fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), S_ISREG(st.st_mode)};
}

std::optional<FileIdentity> descriptorIdentity(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), S_ISREG(st.st_mode)};
}

void removeTemporaryFilesOnSignals()
{
    ::signal(SIGXFSZ, SIG_IGN);
    for (int s : kFatalSignals) {
        struct sigaction old{};
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue; // started under nohup or with a closed pipe ignored: keep it so
        struct sigaction action{};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (int other : kFatalSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(s, &action, nullptr);
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string &fileName) : m_fileName(fileName)
{
    if (fileName.empty())
        cannotCreate(fileName);
    m_finalName = followLinks(fileName);
    struct stat st;
    const bool exists = ::stat(m_finalName.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        cannotCreate(fileName, EISDIR);

    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        // A FIFO or device is written into, and so is a file with several names, which
        // a replacement would split off from its other names. Such a file is not
        // emptied first, only cut to the new length at the end, so an error before the
        // first byte leaves it as it was; an error part-way (a full disk, a signal)
        // leaves it partly new under every name, which replacing would have avoided.
        m_mode = S_ISREG(st.st_mode) ? Mode::InPlace : Mode::Stream;
        m_fd = ::open(m_finalName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0)
            cannotCreate(fileName, errno);
        m_buffer.reserve(kWriteBuffer);
        return;
    }

    std::string folder;
    std::string base = m_finalName;
    if (auto slash = m_finalName.rfind('/'); slash != std::string::npos) {
        folder = m_finalName.substr(0, slash + 1);
        base = m_finalName.substr(slash + 1);
    }
    if (base.empty())
        cannotCreate(fileName);
    std::string pattern = folder + "." + stemOf(base) + kTempSuffix;
    {
        FatalSignalsBlocked blocked;
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd < 0)
            cannotCreate(fileName, errno);
        m_tempName = pattern;
        m_slot = recordTemporary(m_tempName);
    }

    // mkstemp makes the file private; give it the mode a newly created file would get,
    // or the owner, group and mode of the file it replaces. The owner first: changing
    // it clears the set-user-ID and set-group-ID bits, which are dropped anyway when
    // the replacement cannot keep the owner and group they refer to.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
        if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
            ::fchown(m_fd, uid_t(-1), st.st_gid); // a group the process belongs to
            mode &= ~mode_t(S_ISUID | S_ISGID);
        }
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
    m_buffer.reserve(kWriteBuffer);
}

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::intoDescriptor(int fd)
{
    std::unique_ptr<AtomicFileWriter> writer(new AtomicFileWriter());
    writer->m_fd = fd;
    writer->m_ownsFd = false;
    writer->m_mode = Mode::Stream;
    writer->m_buffer.reserve(kWriteBuffer);
    return writer;
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0 && m_ownsFd)
        ::close(m_fd);
    if (!m_tempName.empty()) {
        ::unlink(m_tempName.c_str());
        forgetTemporary(m_slot);
    }
}

void AtomicFileWriter::flushBuffer()
{
    if (m_buffer.empty())
        return;
    if (!writeAll(m_fd, m_buffer.data(), m_buffer.size()))
        raiseSystem(errtext::kStreamWrite, errno);
    m_written += m_buffer.size();
    m_buffer.clear();
}

void AtomicFileWriter::write(const void *data, std::size_t size)
{
    if (m_fd < 0 || m_finished)
        raise(errtext::kStreamWrite);
    auto p = static_cast<const std::uint8_t *>(data);
    if (m_buffer.size() + size > kWriteBuffer) {
        flushBuffer();
        if (size >= kWriteBuffer) {
            if (!writeAll(m_fd, p, size))
                raiseSystem(errtext::kStreamWrite, errno);
            m_written += size;
            return;
        }
    }
    m_buffer.insert(m_buffer.end(), p, p + size);
}

void AtomicFileWriter::writeRows(const std::uint8_t *const *rows, std::size_t count, std::size_t rowBytes)
{
    if (m_fd < 0 || m_finished)
        raise(errtext::kStreamWrite);
    // Small rows are cheaper through the buffer than as one system call entry each.
    if (rowBytes < 4096) {
        ByteSink::writeRows(rows, count, rowBytes);
        return;
    }
    flushBuffer();
    iovec iov[std::min(IOV_MAX, 1024)];
    const std::size_t batch = sizeof iov / sizeof iov[0];
    for (std::size_t i = 0; i < count; i += batch) {
        const std::size_t n = std::min(batch, count - i);
        for (std::size_t k = 0; k < n; ++k)
            iov[k] = iovec{const_cast<std::uint8_t *>(rows[i + k]), rowBytes};
        if (!writeAllGathered(m_fd, iov, int(n)))
            raiseSystem(errtext::kStreamWrite, errno);
        m_written += n * rowBytes;
    }
}

void AtomicFileWriter::finish()
{
    if (m_finished)
        return;
    if (m_fd < 0)
        raise(errtext::kStreamWrite);
    flushBuffer();
    const int fd = m_fd;
    if (!m_ownsFd) {
        m_finished = true;
        return;
    }
    m_fd = -1;
    bool ok = true;
    if (m_mode == Mode::InPlace)
        ok = ::ftruncate(fd, off_t(m_written)) == 0;
    // The bytes reach the disk before the rename does: after a crash of the machine
    // the name holds the old file or the new one, never an empty one.
    if (m_mode == Mode::Replace)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        raise(errtext::kStreamWrite);
    m_finished = true;
}

void AtomicFileWriter::commit()
{
    finish();
    if (m_tempName.empty())
        return;
    if (::rename(m_tempName.c_str(), m_finalName.c_str()) != 0)
        raiseSystem(errtext::kStreamWrite, errno);
    // Forgotten only now: a signal before the rename removes the file, one after it
    // finds the name gone.
    forgetTemporary(m_slot);
    m_tempName.clear();
}

} // namespace tamvid
