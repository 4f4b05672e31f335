#include "FuzzSupport.h"

#include "Limits.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamvid::fuzz {

void initialize(bool withGui)
{
    limits::setMaxBitmapPixels(kFuzzMaxBitmapPixels);
    if (!withGui)
        return;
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
    if (size > 0) {
        if (!bytes.buffer().allocate(size))
            fail("allocating the input");
        std::memcpy(bytes.buffer().data(), data, size);
    }
    return bytes;
}

void fail(const char *what)
{
    std::fprintf(stderr, "tamvid-fuzz: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace tamvid::fuzz
