/*
 * Finds the drawing and format function tables once per process and forwards the format calls
 * through the second. Each table comes from a weak symbol when the program has it linked in, and
 * otherwise from a shared module opened with dlopen. The outcome, table or failure text, stays in
 * a function-local static, so a failed load is not tried again and later calls raise the same
 * error.
 */
#include "picture/modules/Modules.h"

#include "base/Errors.h"
#include "picture/model/TBitmap.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

// Weak: null in a program that neither links picturedraw nor loads the module yet.
extern "C" __attribute__((weak)) const tamvid::DrawingFunctions *tamvid_drawing_functions();
extern "C" __attribute__((weak)) const tamvid::FormatFunctions *tamvid_format_functions();

namespace tamvid {
namespace {

constexpr const char *kModuleName = "tamvid-draw.so";
constexpr const char *kFormatModuleName = "tamvid-formats.so";

std::string executableFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink neither adds a terminator nor reports truncation, so a result that fills the whole
    // buffer (4096) may be cut short and counts as failure.
    if (n <= 0 || std::size_t(n) >= path.size())
        return std::string();
    path.resize(std::size_t(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

template <class Functions>
struct Loaded {
    // Stays null when loadModule fails; failure then holds the reason for the error message.
    const Functions *functions = nullptr;
    std::string failure;
};

template <class Functions>
Loaded<Functions> loadModule(const char *kModuleName, const char *entryName)
{
    Loaded<Functions> result;
    const std::string folder = executableFolder();
    if (folder.empty()) {
        result.failure = "the program's own folder is unknown";
        return result;
    }
    // Beside the executable in the build tree; in the library folder once installed.
    const std::string candidates[] = {
        folder + "/" + kModuleName,
        folder + "/" TAMVID_DRAW_MODULE_FROM_BINDIR "/" + kModuleName,
    };
    void *handle = nullptr;
    for (const std::string &candidate : candidates) {
        // Only an absent file moves the search on. A file that exists but does not load ends it
        // below with the loader's own reason, which would otherwise be lost behind "not found".
        if (access(candidate.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes a module with unresolved functions fail here, where the reason can be
        // reported, instead of at a later call. RTLD_LOCAL keeps its symbols out of the lookups of
        // modules loaded later.
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *reason = dlerror();
            result.failure = reason ? reason : candidate;
            return result;
        }
        break;
    }
    if (!handle) {
        result.failure = std::string(kModuleName) + " not found beside " + folder;
        return result;
    }
    using Entry = const Functions *(*)();
    // dlsym returns an untyped address, so nothing checks that entryName really returns a
    // Functions table; the caller must pass a matching pair.
    auto entry = reinterpret_cast<Entry>(dlsym(handle, entryName));
    if (!entry) {
        result.failure = "no entry point in " + std::string(kModuleName);
        return result;
    }
    // The handle is not closed, because the table and the functions it points to lie inside the
    // module and must stay mapped.
    result.functions = entry();
    return result;
}

} // namespace

const DrawingFunctions &drawing()
{
    static const Loaded<DrawingFunctions> loaded = [] {
        // Tests the address of the weak function without calling it; null means the program has no
        // built-in table.
        if (tamvid_drawing_functions) {
            Loaded<DrawingFunctions> builtIn;
            builtIn.functions = tamvid_drawing_functions();
            return builtIn;
        }
        Loaded<DrawingFunctions> module = loadModule<DrawingFunctions>(kModuleName, "tamvid_drawing_functions");
        if (module.functions && module.functions->quietDiagnostics)
            module.functions->quietDiagnostics(program_invocation_short_name);
        return module;
    }();
    // Raised outside the initialiser on purpose of the static: an exception thrown inside would
    // leave it uninitialised, and the next call would load the module again.
    if (!loaded.functions)
        raise(formatError(errtext::kDrawingModule, loaded.failure));
    return *loaded.functions;
}

const FormatFunctions &formatFunctions()
{
    static const Loaded<FormatFunctions> loaded = [] {
        if (tamvid_format_functions) {
            Loaded<FormatFunctions> builtIn;
            builtIn.functions = tamvid_format_functions();
            return builtIn;
        }
        return loadModule<FormatFunctions>(kFormatModuleName, "tamvid_format_functions");
    }();
    if (!loaded.functions)
        raise(formatError(errtext::kFormatModule, loaded.failure));
    return *loaded.functions;
}

TBitmap decodeRaster(RasterFormat format, ByteView bytes)
{
    return formatFunctions().decodeRaster(format, bytes);
}

std::unique_ptr<PictureRows> openRasterRows(RasterFormat format, int fd)
{
    return formatFunctions().openRasterRows(format, fd);
}

std::unique_ptr<PictureRows> openRasterRows(RasterFormat format, const std::string &fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Closes the descriptor on return and on an exception alike. The returned rows outlive it, so
    // they cannot count on this descriptor number staying open.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return openRasterRows(format, fd);
}

TBitmap decodePngWithAlpha(ByteView bytes)
{
    return formatFunctions().decodePngWithAlpha(bytes);
}

ProbedSize probeRasterFile(RasterFormat format, const std::string &fileName)
{
    return formatFunctions().probeRasterFile(format, fileName);
}

} // namespace tamvid
