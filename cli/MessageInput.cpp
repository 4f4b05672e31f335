#include "cli/MessageInput.h"

#include "cli/Arguments.h"
#include "cli/Reporting.h"
#include "base/Errors.h"
#include "message/CodePage1252.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tamvid {

namespace {

// The length of the first bytes of text, at most limit, that do not end inside a UTF-8
// sequence.
std::size_t completeUtf8Prefix(const ByteString &text, std::size_t limit)
{
    std::size_t end = std::min(limit, text.size());
    std::size_t start = end;
    // Back over continuation bytes to the lead byte of the last sequence.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return end;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return end - (start - 1) < length ? start - 1 : end;
}

FittingMessage fitMessage(MessageFile &file, std::uint64_t capacity, const std::string &noBitmap,
                          const Options &options, Progress &progress)
{
    // A character takes at most 4 bytes of UTF-8: the file is read as far as the most
    // characters that fit can reach, then made Windows-1252 bytes and measured.
    const std::uint64_t bytesLimit = options.utf8 ? capacity * 4 : capacity;
    const std::size_t limit = std::size_t(std::min<std::uint64_t>(bytesLimit, SIZE_MAX - 1));
    MessageRead read = file.read(limit);
    ByteString text = std::move(read.text);
    bool tooLong = read.tooLong;
    if (options.utf8) {
        if (read.tooLong)
            text.resize(completeUtf8Prefix(text, limit)); // a character cut by the limit is not one
        text = utf8ToWindows1252(text);
        if (text.size() > capacity)
            tooLong = true;
    }
    if (!tooLong)
        return {std::move(text), false, {}};
    const std::string longer =
        "the message is longer than the " + std::to_string(capacity) + " characters the picture holds" + noBitmap;
    progress.clear();
    if (!options.truncate)
        raise(longer + "; --truncate hides the part that fits");
    std::string warning = std::string(kProgram) + ": warning: characters dropped: " + longer + "; the first "
        + std::to_string(capacity) + " are hidden\n";
    text.resize(std::size_t(std::min<std::uint64_t>(capacity, text.size())));
    return {std::move(text), true, std::move(warning)};
}

} // namespace

MessageFile openMessage(const std::string &fileName)
{
    return fileName == "-" ? MessageFile::standardInput() : MessageFile(fileName);
}

FittingMessage readFittingMessage(MessageFile &file, std::uint64_t capacity, const char *heldKind,
                                  const Options &options, Progress &progress)
{
    std::string noBitmap;
    if (heldKind) {
        noBitmap = std::string(" (opened by its extension as a ") + heldKind
            + ", it holds no bitmap; --route jpeg or --route metafile renders it)";
    }
    return readingInput(options.files[1], [&] { return fitMessage(file, capacity, noBitmap, options, progress); });
}

void warnAboutMessage(const FittingMessage &message)
{
    if (message.dropped)
        std::fputs(message.droppedWarning.c_str(), stderr);
    else if (message.text.empty())
        std::fprintf(stderr, "%s: warning: the message is empty; nothing was hidden\n", kProgram);
}

std::string revealedText(const ByteString &bytes, bool utf8)
{
    return utf8 ? windows1252ToUtf8(bytes) : bytes;
}

} // namespace tamvid
