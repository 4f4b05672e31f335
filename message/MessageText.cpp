#include "message/MessageText.h"

#include "base/Errors.h"
#include "base/Interrupted.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Appends bytes with their line breaks made CR LF, as NormalizeLineBreaks does, for a
// text that arrives in pieces: afterCR says the previous piece ended with a CR, so an LF
// at the start of this one belongs to it.
void appendNormalized(ByteString &text, const char *data, std::size_t size, bool &afterCR)
{
    const char *p = data;
    const char *end = data + size;
    if (afterCR && p < end && *p == kLF)
        ++p;
    afterCR = false;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != kCR && *p != kLF)
            ++p;
        text.append(run, std::size_t(p - run));
        if (p == end)
            break;
        text.append("\r\n", 2);
        if (*p == kCR && p + 1 < end && p[1] == kLF) {
            p += 2;
        } else {
            afterCR = *p == kCR && p + 1 == end;
            ++p;
        }
    }
}

} // namespace

MessageFile::MessageFile(const std::string &path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        raiseCannotOpenFile(path, errno);
    m_owned = true;
    struct stat st;
    const int error = ::fstat(m_fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error) {
        ::close(m_fd);
        m_fd = -1;
        raiseCannotOpenFile(path, error);
    }
}

MessageFile MessageFile::standardInput()
{
    return MessageFile(STDIN_FILENO, false);
}

MessageFile::MessageFile(MessageFile &&other) noexcept : m_fd(other.m_fd), m_owned(other.m_owned)
{
    other.m_fd = -1;
    other.m_owned = false;
}

MessageFile::~MessageFile()
{
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

MessageRead MessageFile::read(std::size_t limit)
{
    MessageRead result;
    char chunk[65536];
    bool afterCR = false;
    while (result.text.size() <= limit) {
        // Never ask for more than would make the text one byte longer than the limit:
        // every byte read adds at least one byte of text, except an LF that completes a
        // CR LF (whose two bytes the CR already added).
        const std::size_t room = limit - result.text.size();
        const std::size_t want = room < sizeof chunk ? room + 1 : sizeof chunk;
        const ssize_t n = retryInterrupted([&] { return ::read(m_fd, chunk, want); });
        if (n < 0)
            raiseSystem(errtext::kStreamRead, errno);
        if (n == 0)
            break;
        const void *zero = std::memchr(chunk, 0, std::size_t(n));
        const std::size_t before = zero ? std::size_t(static_cast<const char *>(zero) - chunk) : std::size_t(n);
        appendNormalized(result.text, chunk, before, afterCR);
        if (zero) {
            result.endedAtZero = true;
            break;
        }
    }
    if (result.text.size() > limit) {
        result.tooLong = true;
        result.text.resize(limit + 1);
    }
    return result;
}

MessageRead readMessageFile(const std::string &path, std::size_t limit)
{
    return MessageFile(path).read(limit);
}

ByteString readMessageFile(const std::string &path)
{
    return MessageFile(path).read(std::numeric_limits<std::size_t>::max() - 1).text;
}

} // namespace tamvid
