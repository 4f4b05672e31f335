#pragma once

// The message as tamvid-cli reads it for hide (the Message button's rules, then the
// encoding and the picture's capacity) and writes it for reveal.

#include "message/MessageText.h"

#include <cstddef>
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
    std::string shownName; // the message file as warnings name it
    bool dropped = false;
    std::string droppedWarning;
    // Characters hidden as "?" for want of a Windows-1252 form (--replace).
    std::size_t replaced = 0;
};

// Reads the message as the Message button loads a file, but no further than one byte
// past what the picture holds: a longer message is refused, or with --truncate cut to
// what fits with a warning (warnAboutMessage). How much longer it is stays unknown: the
// rest of the file (a huge file, a device, an endless pipe) is never read. Its errors
// (its encoding, its length) name the message file. heldKind: what an original opened
// by its extension holds instead of a bitmap; a message for such a picture is refused
// naming the picture (refuseHeldKind).
FittingMessage readFittingMessage(MessageFile &file, std::uint64_t capacity, const char *heldKind,
                                  const Options &options, Progress &progress);

// Whether heldKind (graphicKindName of an original opened by its extension) is a
// picture that holds no bitmap: a JPEG image, a metafile or an icon.
bool holdsNoBitmap(const char *heldKind);
// Raises the error that such a picture has no pixels for a message, with the route that
// reads it as a bitmap.
[[noreturn]] void refuseHeldKind(const char *heldKind);

// Characters hidden as "?", characters dropped by --truncate, or an empty message that
// hides nothing: said once the target is written, so that a failure (a picture whose
// data fails part-way while it is read a batch of rows at a time) stays the one line.
void warnAboutMessage(const FittingMessage &message);

// The revealed bytes as reveal writes them: as they are, or converted to UTF-8.
std::string revealedText(const ByteString &bytes, bool utf8);

} // namespace tamvid
