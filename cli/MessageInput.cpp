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

// A UTF-8 byte-order mark: EF BB BF.
constexpr std::uint64_t kByteOrderMarkBytes = 3;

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

FittingMessage fitMessage(MessageFile &file, std::uint64_t capacity, const Options &options, Progress &progress)
{
    // A character takes at most 4 bytes of UTF-8, and a byte-order mark 3 more: the file
    // is read as far as the most characters that fit can reach, then made Windows-1252
    // bytes and measured.
    const std::uint64_t bytesLimit = options.utf8 ? capacity * 4 + kByteOrderMarkBytes : capacity;
    const std::size_t limit = std::size_t(std::min<std::uint64_t>(bytesLimit, SIZE_MAX - 1));
    MessageRead read = file.read(limit);
    ByteString text = std::move(read.text);
    bool tooLong = read.tooLong;
    std::size_t replaced = 0;
    if (options.utf8) {
        if (read.tooLong)
            text.resize(completeUtf8Prefix(text, limit)); // a character cut by the limit is not one
        Utf8Reading how;
        how.skipByteOrderMark = true;
        how.replaceWithoutForm = options.replace;
        how.refusalAdvice = "--replace hides such characters as \"?\"";
        how.countedBytes = std::size_t(std::min<std::uint64_t>(capacity, SIZE_MAX));
        text = utf8ToWindows1252(text, how, &replaced);
        if (text.size() > capacity)
            tooLong = true;
    }
    FittingMessage fitting;
    fitting.shownName = shownInput(options.files[1]);
    fitting.replaced = replaced;
    if (!tooLong) {
        fitting.text = std::move(text);
        return fitting;
    }
    const std::string longer =
        "the message is longer than the " + std::to_string(capacity) + " characters the picture holds";
    progress.clear();
    if (!options.truncate)
        raise(longer + "; --truncate hides the part that fits");
    fitting.droppedWarning = "characters dropped: " + longer + "; the first " + std::to_string(capacity) + " are hidden";
    text.resize(std::size_t(std::min<std::uint64_t>(capacity, text.size())));
    fitting.text = std::move(text);
    fitting.dropped = true;
    return fitting;
}

// The refusal of an original opened by its extension that holds a JPEG image, a
// metafile or an icon instead of a bitmap, with the route that reads it as one.
std::string heldKindRefusal(const char *heldKind)
{
    const std::string kind = heldKind;
    std::string held, wayOut;
    if (kind == "jpeg") {
        held = "a JPEG image";
        wayOut = "--route auto or --route jpeg decodes it";
    } else if (kind == "metafile") {
        held = "a metafile";
        wayOut = "--route metafile renders it";
    } else {
        held = "an icon";
        wayOut = "--route auto draws it on white";
    }
    return "opened by its extension, the picture is held as " + held
        + ", not as a bitmap: it has no pixels to hide a message in or read one from; " + wayOut;
}

} // namespace

MessageFile openMessage(const std::string &fileName)
{
    return fileName == "-" ? MessageFile::standardInput() : MessageFile(fileName);
}

bool holdsNoBitmap(const char *heldKind)
{
    return heldKind && std::string(heldKind) != "empty";
}

void refuseHeldKind(const char *heldKind)
{
    raise(heldKindRefusal(heldKind));
}

FittingMessage readFittingMessage(MessageFile &file, std::uint64_t capacity, const char *heldKind,
                                  const Options &options, Progress &progress)
{
    if (holdsNoBitmap(heldKind)) {
        // Nothing fits: a message is refused for the picture's sake, not the message's
        // (--truncate would hide nothing). The error concerns the original.
        const MessageRead read = readingInput(options.files[1], [&] { return file.read(0); });
        if (read.tooLong)
            refuseHeldKind(heldKind);
        FittingMessage empty;
        empty.shownName = shownInput(options.files[1]);
        return empty;
    }
    return readingInput(options.files[1], [&] { return fitMessage(file, capacity, options, progress); });
}

void warnAboutMessage(const FittingMessage &message)
{
    if (message.replaced == 1)
        warn(message.shownName, "1 character of the message has no Windows-1252 form and was hidden as \"?\"");
    else if (message.replaced > 1)
        warn(message.shownName, std::to_string(message.replaced)
                 + " characters of the message have no Windows-1252 form and were hidden as \"?\"");
    if (message.dropped)
        warn(message.shownName, message.droppedWarning);
    else if (message.text.empty())
        warn(message.shownName, "the message is empty; nothing was hidden");
}

std::string revealedText(const ByteString &bytes, bool utf8)
{
    return utf8 ? windows1252ToUtf8(bytes) : bytes;
}

} // namespace tamvid
