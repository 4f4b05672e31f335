// The message loader on hostile files: reading a whole file, the line-break rules, the
// cut at the first zero byte and the Windows-1252 round trip, each checked against the
// rules themselves.
#include "FuzzSupport.h"

#include "base/Errors.h"
#include "message/MessageText.h"
#include "app/Windows1252.h"

#include <cstdint>
#include <string>

using namespace tamvid;

namespace {

// Every CR and LF of the result stands in a CR LF pair.
bool onlyPairs(const ByteString &s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))
            return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ByteString raw(reinterpret_cast<const char *>(data), size);
    const ByteString normalized = NormalizeLineBreaks(raw);

    // One byte more for every lone CR and every LF that no CR stands before.
    std::size_t added = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (raw[i] == '\r' && (i + 1 >= size || raw[i + 1] != '\n'))
            ++added;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            ++added;
    }
    if (normalized.size() != size + added)
        fuzz::fail("normalized length is not input plus one per lone break");
    if (!onlyPairs(normalized))
        fuzz::fail("a lone CR or LF survived normalization");
    if (NormalizeLineBreaks(normalized) != normalized)
        fuzz::fail("normalization is not idempotent");
    if (NormalizeLineBreaks(raw.data(), raw.size()) != normalized)
        fuzz::fail("the two normalizations disagree");

    const ByteString message = cutAtFirstZero(normalized);
    if (message.find('\0') != ByteString::npos || normalized.compare(0, message.size(), message) != 0)
        fuzz::fail("cut at the first zero byte is wrong");

    // The file read as it arrives, whole and with a limit inside the text, equals the
    // text normalized whole and cut.
    fuzz::MemoryFile file(data, size);
    const std::size_t limit = size / 2;
    ByteString loaded;
    MessageRead bounded;
    try {
        loaded = readMessageFile(file.path());
        bounded = readMessageFile(file.path(), limit);
    } catch (const PictureError &) {
        fuzz::fail("a readable message file was refused");
    }
    if (loaded != message)
        fuzz::fail("the loaded message is not the normalized file cut at its first zero byte");
    if (bounded.tooLong != (message.size() > limit) || bounded.text != message.substr(0, limit + 1))
        fuzz::fail("the message read up to a limit is not the whole message cut there");
    if (toWindows1252(fromWindows1252(message)) != message)
        fuzz::fail("Windows-1252 round trip changed the message");
    return 0;
}
