/*
 * Maps a regular file read-only and keeps its address and length; the constructors differ in who
 * opens the descriptor and what a failed open does. When map() fails, both fields stay null and
 * zero, which the destructor and release() test.
 */
#include "base/MappedFile.h"

#include "base/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {

MappedFile::MappedFile(const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseCannotOpenFile(fileName, errno);
    map(fd);
    ::close(fd);
}

MappedFile::MappedFile(const std::string &fileName, std::nothrow_t)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        map(fd);
        ::close(fd);
    }
}

MappedFile::MappedFile(int fd)
{
    map(fd);
}

void MappedFile::map(int fd)
{
    struct stat st {};
    // A zero length is ruled out first because mmap rejects it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void *p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            m_data = static_cast<const std::uint8_t *>(p);
            m_size = std::size_t(st.st_size);
        }
    }
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t *>(m_data), m_size);
}

void MappedFile::release() const
{
    // Nothing is written through this mapping, so dropping its pages loses no data.
    if (m_data)
        ::madvise(const_cast<std::uint8_t *>(m_data), m_size, MADV_DONTNEED);
}

} // namespace tamvid
