#pragma once

// The message as tamvid-cli reads it for hide (the Message button's rules, then the
// encoding and the picture's capacity) and writes it for reveal.

#include "message/MessageText.h"

#include <cstdint>
#include <string>

namespace tamvid {

class Progress;
struct Options;

// The message file, or standard input for "-": opened before the picture is read, so a
// missing file is reported first, and read once the picture's capacity is known.
MessageFile openMessage(const std::string &fileName);

// The message to hide, and whether --truncate dropped characters of it (the warning
// that says so).
struct FittingMessage {
    ByteString text;
    bool dropped = false;
    std::string droppedWarning;
};

// Reads the message as the Message button loads a file, but no further than one byte
// past what the picture holds: a longer message is refused, or with --truncate cut to
// what fits with a warning (warnAboutMessage). How much longer it is stays unknown: the rest of the file
// (a huge file, a device, an endless pipe) is never read. heldKind: what an original
// opened by its extension holds instead of a bitmap, which the refusal names. Its
// errors (its encoding, its length) name the message file.
FittingMessage readFittingMessage(MessageFile &file, std::uint64_t capacity, const char *heldKind,
                                  const Options &options, Progress &progress);

// Characters dropped by --truncate, or an empty message that hides nothing: said once
// the target is written, so that a failure (a picture whose data fails part-way while it
// is read a batch of rows at a time) stays the one line.
void warnAboutMessage(const FittingMessage &message);

// The revealed bytes as reveal writes them: as they are, or converted to UTF-8.
std::string revealedText(const ByteString &bytes, bool utf8);

} // namespace tamvid
