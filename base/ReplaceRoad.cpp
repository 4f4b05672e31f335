#include "base/ReplaceRoad.h"

#include "base/EndingSignals.h"
#include "base/FileMetadata.h"
#include "base/InPlaceRoad.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tamvid {

namespace {

// Whether unnamed temporary files can be named through /proc/self/fd (linkat with
// AT_SYMLINK_FOLLOW, the way open(2) documents it).
bool canNameUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool refused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

std::unique_ptr<ReplaceRoad> ReplaceRoad::make(WriteTarget &target, const std::string &fileName)
{
    std::unique_ptr<ReplaceRoad> road(new ReplaceRoad());
    road->m_exists = target.road == WriteRoadKind::Replace;
    road->m_folder = std::move(target.folder);
    road->m_base = target.base;
    road->m_old = target.old;
    if (!road->makeTemporary(road->m_exists, fileName)) {
        target.folder = std::move(road->m_folder);
        return nullptr;
    }
    road->m_existing = std::move(target.file);
    return road;
}

// Read and write: a target that cannot be renamed over is rewritten from it.
bool ReplaceRoad::makeTemporary(bool exists, const std::string &fileName)
{
    if (canNameUnnamedFiles()) {
        m_temp.reset(::openat(m_folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, exists ? 0 : 0666));
        if (m_temp.valid())
            return true;
        if (refused(errno) && exists)
            return false;
        if (refused(errno))
            cannotCreate(fileName, errno);
        // Otherwise the file system makes no unnamed files: a named one stands in.
    }
    EndingSignalsHeld held;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = temporaryName(m_base);
        m_temp.reset(::openat(m_folder.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, exists ? 0 : 0600));
        if (m_temp.valid()) {
            m_tempName = name;
            m_slot = recordTemporary(m_folder.get(), name);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    if (refused(errno) && exists)
        return false;
    cannotCreate(fileName, errno);
}

ReplaceRoad::~ReplaceRoad()
{
    m_temp.reset();
    forgetName();
}

void ReplaceRoad::forgetName()
{
    if (m_tempName.empty())
        return;
    ::unlinkat(m_folder.get(), m_tempName.c_str(), 0);
    forgetTemporary(m_slot);
    m_slot = -1;
    m_tempName.clear();
}

void ReplaceRoad::finish(const NewBytes &)
{
    if (m_exists) {
        copyMetadata(m_existing.get(), m_old, m_temp.get());
    } else if (!m_tempName.empty()) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_temp.get(), 0666 & ~mask);
    }
    // The bytes reach the disk before the name does: after a crash of the machine the
    // name holds the old file or the new one, never an empty one.
    if (::fsync(m_temp.get()) != 0)
        writeFailed(errno);
}

// An unnamed file is given a temporary name, which is then renamed over the target.
void ReplaceRoad::nameTemporary()
{
    const std::string self = "/proc/self/fd/" + std::to_string(m_temp.get());
    for (int tries = 0; tries < 100 && m_tempName.empty(); ++tries) {
        const std::string name = temporaryName(m_base);
        if (::linkat(AT_FDCWD, self.c_str(), m_folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_tempName = name;
            m_slot = recordTemporary(m_folder.get(), name);
        } else if (errno != EEXIST) {
            writeFailed(errno);
        }
    }
    if (m_tempName.empty())
        writeFailed(EEXIST);
}

void ReplaceRoad::commit(const NewBytes &bytes)
{
    if (!m_temp.valid())
        return;
    EndingSignalsHeld held;
    if (m_tempName.empty() && !m_exists) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_temp.get());
        if (::linkat(AT_FDCWD, self.c_str(), m_folder.get(), m_base.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_temp.reset();
            return;
        }
        if (errno != EEXIST)
            writeFailed(errno);
    }
    if (m_tempName.empty())
        nameTemporary();
    if (::renameat(m_folder.get(), m_tempName.c_str(), m_folder.get(), m_base.c_str()) != 0) {
        const int error = errno;
        forgetName();
        if (error != EBUSY || !m_existing.valid())
            writeFailed(error);
        // A mount point: the file mounted there is rewritten in place.
        reserveInPlace(m_existing.get(), bytes.length);
        rewriteInPlace(m_existing.get(), NewBytes{m_temp.get(), nullptr, bytes.length});
        if (!m_existing.close())
            writeFailed(errno);
    }
    // Forgotten only now: a signal before the rename removes the file, one after it
    // finds the name gone.
    forgetTemporary(m_slot);
    m_slot = -1;
    m_tempName.clear();
    m_temp.reset();
}

} // namespace tamvid
