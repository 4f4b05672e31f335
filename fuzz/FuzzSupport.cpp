/*
 * Gives fuzz targets process setup, in-memory input as a buffer or as a path to open, and a fatal
 * exit for when the harness itself cannot go on.
 */
#include "FuzzSupport.h"

#include "base/Limits.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace tamvid::fuzz {

void initialize(bool withGui)
{
    limits::setMaxBitmapPixels(kFuzzMaxBitmapPixels);
    if (!withGui)
        return;
    // Must be set before the application is constructed, which is when Qt picks its platform
    // plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps pointers to argc and argv for the application's whole life.
    static int argc = 1;
    static char name[] = "tamvid-fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    (void)app;
}

FileBytes fileBytes(const std::uint8_t *data, std::size_t size)
{
    FileBytes bytes;
    // An empty input skips both allocation and memcpy, so data may then be null.
    if (size > 0) {
        if (!bytes.buffer().allocate(size))
            fail("allocating the input");
        std::memcpy(bytes.buffer().data(), data, size);
    }
    return bytes;
}

MemoryFile::MemoryFile(const std::uint8_t *data, std::size_t size) : m_fd(memfd_create("fuzz-input", MFD_CLOEXEC))
{
    if (m_fd < 0)
        fail("memfd_create");
    std::size_t done = 0;
    while (done < size) {
        // A write may be short, so each pass resumes at done.
        ssize_t n = ::write(m_fd, data + done, size - done);
        if (n <= 0)
            fail("writing the input file");
        done += std::size_t(n);
    }
    // Names this process's own descriptor, so the path works only until the destructor closes it.
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile()
{
    ::close(m_fd);
}

void fail(const char *what)
{
    std::fprintf(stderr, "tamvid-fuzz: %s\n", what);
    std::fflush(stderr);
    // Dies by a signal, not an exit status, after the message is flushed.
    __builtin_trap();
}

} // namespace tamvid::fuzz
