#pragma once

// The use cases over files that tamvid-cli runs (the window runs the same operations on
// the pictures of its panes: Engine.h): each one function, which chooses how to read
// the pictures and reports its own progress. The caller parses, names and prints.

#include "engine/Engine.h"
#include "picture/model/RowSource.h"
#include "picture/open/OriginalRoutes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tamvid {

class ProgressReporter;
class TGraphic;

// What a use case asks of the program that runs it.
class UseCaseHost {
public:
    virtual ~UseCaseHost() = default;
    // Where a step that reports positions (hiding, marking, comparing) reports.
    virtual ProgressReporter &progress(const char *step) = 0;
    // Where a step that reads or writes a picture's rows reports.
    virtual RowProgress rows(const char *step) = 0;
    // The steps so far are over: their progress is taken off the screen.
    virtual void clearProgress() = 0;
    // Runs step as a read of the input fileName: an error or a warning of its data
    // concerns that file.
    virtual void reading(const std::string &fileName, const std::function<void()> &step) = 0;
};

// The name of the kind of picture a graphic is, as tamvid-cli's info prints it:
// bitmap, jpeg, metafile, icon, or empty (no graphic, or one without pixels).
const char *graphicKindName(const TGraphic *graphic);

// What info tells of a picture: what opening it by the route gives (the kind of picture
// its graphic is, graphicKindName; its size; a bitmap's bits per pixel and the colours of
// its palette) and its file's format.
struct PictureInfo {
    const char *kind = "empty";
    int width = 0;
    int height = 0;
    // Of a bitmap with pixels only.
    std::optional<int> bitsPerPixel;
    std::size_t paletteColours = 0;
    // bmp, jpeg, png, tiff, webp, gif, heic, avif, emf, wmf, ico or cur: what the file's
    // first bytes say, or for a file of no known signature its route's or its extension's.
    std::string format;
};
// The file opened once and identified once. A picture with a row reader (PNG, JPEG,
// TIFF) is decoded to its last row a batch at a time and never held, a bitmap file read
// no further than its headers and the size of its pixel data; every other picture, and
// one that its row reader leaves to the whole-picture decoder, is opened whole. The
// answer, errors and warnings are those of opening the picture whole.
PictureInfo pictureInfo(OpenRoute route, const std::string &fileName, UseCaseHost &host);

// What the file holds if one opens it so, without reading it: its size from the
// headers, the same time for any picture. floor(W * H / 8) characters.
std::uint64_t pictureCapacity(OpenRoute route, const std::string &fileName);

// The picture's bitmap written as Save Image writes the target made from it with an
// empty message: a PNG file for a name ending in .png, a 32-bit bitmap file otherwise;
// "-" is standard output. A picture that yields no bitmap gives a file of 0 bytes.
void decodePicture(OpenRoute route, const std::string &pictureFile, const std::string &outputFile,
                   UseCaseHost &host);

// hide: the target (and the delta when one is named) made from the original as Encrypt
// Image and Save Image make them, written whole or not at all.
struct HideFiles {
    OpenRoute route = OpenRoute::ByContent;
    std::string original;
    std::string target;
    std::optional<std::string> delta;
};
// The message to hide, asked for once the target's capacity is known; a longer one is
// the caller's to refuse or cut. heldKind names what an original opened by its
// extension holds instead of a bitmap (graphicKindName), nullptr otherwise.
using MessageForCapacity = std::function<std::string(std::uint64_t capacity, const char *heldKind)>;
void hideFiles(const HideFiles &files, UseCaseHost &host, const MessageForCapacity &message);

// reveal: the message read from the target by comparing it with its original, the
// bytes before the first zero byte, with what the comparison found besides the message
// bits in the rows it read (only those the message reaches, and every row when the
// message is empty and nothing differs there, so that "no pixel differs" is said of the
// whole picture). The target is opened by its content. Pictures of different sizes are
// refused (ErrorCode::SizesDiffer).
struct RevealFiles {
    OpenRoute route = OpenRoute::ByContent;
    std::string original;
    std::string target;
};
struct RevealedMessage {
    std::string text;
    PixelChanges changes;
    // What an original opened by its extension holds instead of a bitmap
    // (graphicKindName), nullptr otherwise: such an original holds no message.
    const char *heldKind = nullptr;
};
RevealedMessage revealFiles(const RevealFiles &files, UseCaseHost &host);

// Writes bytes to the file (or standard output for "-") whole or not at all; a failed
// write names the file: "Cannot write file x" (ErrorCode::CannotWriteFile).
void writeOutputFile(const std::string &fileName, const std::string &bytes);

} // namespace tamvid
