/*
 * Checks a path with stat before opening it, raising errno's reason when either step fails.
 */
#include "picture/formats/ProbeFile.h"

#include "base/Errors.h"

#include <cerrno>
#include <sys/stat.h>

namespace tamvid {

std::uint64_t fileSizeOf(const std::string &fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        raiseCannotOpenFile(fileName, errno);
    // fopen can open a directory for reading; only the reads then fail.
    if (S_ISDIR(st.st_mode))
        raiseCannotOpenFile(fileName, EISDIR);
    return S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
}

ProbeFile::ProbeFile(const std::string &fileName) : m_size(fileSizeOf(fileName))
{
    m_file = std::fopen(fileName.c_str(), "rbe");
    if (!m_file)
        raiseCannotOpenFile(fileName, errno);
}

ProbeFile::~ProbeFile()
{
    // Not null here: a constructor that raises runs no destructor.
    std::fclose(m_file);
}

} // namespace tamvid
