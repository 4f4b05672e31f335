#include "MessageText.h"

#include "FileIO.h"

#include <cstring>

namespace tamvid {
namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

} // namespace

ByteString NormalizeLineBreaks(const ByteString &bytes)
{
    return NormalizeLineBreaks(bytes.data(), bytes.size());
}

ByteString NormalizeLineBreaks(const char *data, std::size_t size)
{
    const char *end = data + size;
    // Count first so the result is allocated once: multi-megabyte files are common.
    std::size_t added = 0;
    for (const char *p = data; p < end; ++p) {
        if (*p == kCR) {
            if (p + 1 < end && p[1] == kLF)
                ++p;
            else
                ++added;
        } else if (*p == kLF) {
            ++added;
        }
    }
    if (added == 0)
        return ByteString(data, size);

    ByteString result(size + added, '\0');
    char *out = result.data();
    const char *p = data;
    while (p < end) {
        // Copy the run up to the next line-break byte in one piece.
        const char *run = p;
        while (p < end && *p != kCR && *p != kLF)
            ++p;
        std::memcpy(out, run, std::size_t(p - run));
        out += p - run;
        if (p == end)
            break;
        *out++ = kCR;
        *out++ = kLF;
        if (*p == kCR && p + 1 < end && p[1] == kLF)
            p += 2;
        else
            ++p;
    }
    return result;
}

ByteString cutAtFirstZero(const ByteString &bytes)
{
    std::size_t zero = bytes.find('\0');
    return zero == ByteString::npos ? bytes : bytes.substr(0, zero);
}

ByteString readMessageFile(const std::string &path)
{
    FileBytes file = readWholeFile(path);
    ByteView view = file.view();
    return NormalizeLineBreaks(reinterpret_cast<const char *>(view.data()), view.size());
}

} // namespace tamvid
