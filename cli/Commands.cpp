// The commands of tamvid-cli: each a row of the table (name, arguments, help, handler)
// and a handler that checks its files, runs the engine's use case and prints.

#include "cli/Aliases.h"
#include "cli/Arguments.h"
#include "cli/MessageInput.h"
#include "cli/Reporting.h"
#include "base/AtomicFileWriter.h"
#include "engine/UseCases.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/open/PictureFormats.h"

#include <cstdio>
#include <string>

namespace tamvid {

namespace {

// The Progress made with false never gets a terminal, so the host can be passed to pictureInfo
// without a bar being drawn.
int runInfo(const Options &options)
{
    Progress progress(false);
    CliHost host(progress);
    const PictureInfo info = pictureInfo(options.route, options.files[0], host);
    std::string line = std::string("kind=") + info.kind;
    line += " width=" + std::to_string(info.width);
    line += " height=" + std::to_string(info.height);
    // bpp and palette go together: both are printed when bitsPerPixel holds a value and neither
    // otherwise, so format is the fourth or the sixth field of the line.
    if (info.bitsPerPixel) {
        line += " bpp=" + std::to_string(*info.bitsPerPixel);
        line += " palette=" + std::to_string(info.paletteColours);
    }
    line += " format=" + info.format;
    writeStdout(line + "\n");
    return 0;
}

// An output named for a picture format the program reads but does not write is refused
// before anything is read or written: the file would be taken for what its name says.
void refuseUnwrittenFormat(const char *outputs, const std::string &fileName)
{
    const char *format = unwrittenFormatNamed(fileName);
    if (!format)
        return;
    throw UsageError(fileName + ": " + outputs + " are bitmap or PNG files, but this name says " + format
                     + ": a program that takes it for one may re-save it as one, and a re-save that changes a pixel "
                       "destroys the hidden message; name it .bmp or .png");
}

// Both refusals come before decodePicture, so a bad output name stops the command while the
// picture is still unread.
int runDecode(const Options &options)
{
    refuseUnwrittenFormat("decode's outputs", options.files[1]);
    // The empty list stands for further inputs, of which decode has none; hide passes its message
    // there and reveal its target.
    refuseAliases(NamedFile{"picture", options.files[0]}, {}, {NamedFile{"output", options.files[1]}});
    Progress progress(false);
    CliHost host(progress);
    decodePicture(options.route, options.files[0], options.files[1], host);
    return 0;
}

// This handler needs no host, since pictureCapacity takes none. A 10 by 10 picture prints 12: 100
// / 8 rounded down, as the last 4 pixels make no whole character.
int runCapacity(const Options &options)
{
    writeStdout(std::to_string(pictureCapacity(options.route, options.files[0])) + "\n");
    return 0;
}

// The names are checked first, then the message is opened, and only then does hideFiles work on
// the picture. The message is read in the middle of that work, once the capacity is known, and its
// warnings wait until hideFiles has returned.
int runHide(const Options &options)
{
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[2];
    // The names are compared as spelled, before any file is looked at.
    if (options.delta && *options.delta == targetFile)
        throw UsageError("--delta names the target file");
    refuseUnwrittenFormat("targets", targetFile);
    if (options.delta)
        refuseUnwrittenFormat("delta pictures", *options.delta);
    std::vector<NamedFile> outputs = {{"target", targetFile}};
    if (options.delta)
        outputs.push_back({"delta", *options.delta});
    refuseAliases(NamedFile{"original", originalFile}, {{"message", options.files[1]}}, outputs);

    MessageFile messageFile = openMessage(options.files[1]);
    Progress progress(options.progress);
    CliHost host(progress);
    // Declared outside the callback because warnAboutMessage needs its counts and names after
    // hideFiles has finished.
    FittingMessage message;
    // The callback receives the capacity because readFittingMessage uses it to limit how far it
    // reads. It works on messageFile, options and progress by reference, so they must outlive this
    // call.
    hideFiles({options.route, originalFile, targetFile, options.delta}, host,
              [&](std::uint64_t capacity, const char *heldKind) {
                  // message keeps its own text and the callback returns a copy. Moving the text
                  // out instead would leave warnAboutMessage to take a hidden message for an empty
                  // one.
                  message = readFittingMessage(messageFile, capacity, heldKind, options, progress);
                  return message.text;
              });
    // The bar is erased first, or a warning would start on the same terminal line. Warnings leave
    // the exit status at 0.
    progress.clear();
    warnAboutMessage(message);
    return 0;
}

// "N pixels ..." or "1 pixel ...".
std::string pixels(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " pixel" : " pixels");
}

// Writes the revealed text first and judges the target afterwards, so a target changed after
// hiding still yields its output, with exit status 1.
int runReveal(const Options &options)
{
    Progress progress(options.progress);
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[1];
    // An absent OUT becomes "-" here, so the alias check and the writing below have one case to
    // handle.
    const std::string output = options.files.size() < 3 ? std::string("-") : options.files[2];
    // The original's own file (a second name, a link, standard input redirected from
    // it) is no target: it could only ever show that nothing was hidden.
    const std::optional<FileIdentity> original = fileIdentity(originalFile);
    // If the original has no identity the check is skipped; a target without one compares unequal
    // and passes.
    if (original && original == fileIdentity(targetFile)) {
        throw UsageError("the target " + shownInput(targetFile) + " is the original " + shownInput(originalFile)
                         + " itself: reveal compares the target that hide wrote with the original it was made from");
    }
    refuseAliases(NamedFile{"original", originalFile}, {{"target", targetFile}}, {{"output", output}});
    CliHost host(progress);
    const RevealedMessage revealed = revealFiles({options.route, originalFile, targetFile}, host);
    progress.clear();
    // refuseHeldKind always throws, so no output is written in this case. The readingInput around
    // it makes the error line name the original, which would otherwise go unnamed because
    // revealFiles has already returned.
    if (holdsNoBitmap(revealed.heldKind))
        readingInput(originalFile, [&] { refuseHeldKind(revealed.heldKind); });
    writeOutputFile(output, revealedText(revealed.text, options.utf8));
    const std::string target = shownInput(targetFile);
    const PixelChanges &changes = revealed.changes;
    // By the count extractMessageBits keeps, pixels the target lacks are changed too. With an
    // original 4 pixels wide and an otherwise unchanged target 3 wide, each compared row adds one,
    // the first at x=3, y=0. rowsCompared may be less than the height, as the comparison can stop
    // at a zero byte.
    if (changes.changed > 0) {
        // A target differs from its original only in bit 0 of red: what was read is not
        // the message hide wrote.
        const std::string rows =
            changes.rowsCompared == 1 ? "the first row" : "the first " + std::to_string(changes.rowsCompared) + " rows";
        const std::string where = "x=" + std::to_string(changes.firstX) + ", y=" + std::to_string(changes.firstY);
        reportError(target + ": " + pixels(changes.changed) + " of " + rows
                    + (changes.changed == 1 ? " differs" : " differ") + " from the original in more than bit 0 of red, "
                    + (changes.changed == 1 ? "at " : "the first at ") + where
                    + ": the target was changed after hiding (re-saved, converted or edited) or "
                    + shownInput(originalFile) + " is not its original; what was read is written all the same");
        return 1;
    }
    // An empty text is not proof enough: eight equal pixels at the start give a zero byte, and a
    // text cut there is empty even if later pixels of the compared rows differ.
    if (revealed.text.empty() && !changes.anyDiffers)
        warn(target, "no pixel differs: no message is hidden in " + target);
    return 0;
}

// The two numbers after the help text are the fewest and the most file arguments. Handlers index
// options.files without checking its size, so the minimum must cover each index a handler reads
// unconditionally: runHide reads files[2] and its row says 3, while runReveal tests the size
// before taking its optional third. The kTakes flags must likewise match the options a handler
// uses.
constexpr CommandRow kCommands[] = {
    {"info", "[--route R] PICTURE",
     "print kind, width and height (and bpp and palette for a bitmap), then\n"
     "format: bmp, jpeg, png, tiff, webp, gif, heic, avif, emf, wmf, ico or cur",
     1, 1, "PICTURE", 0, {"picture", nullptr}, -1, runInfo},
    {"decode", "[--route R] PICTURE OUT",
     "write the picture's bitmap as Save Image writes a target (0 bytes when\n"
     "the picture holds no bitmap)",
     2, 2, "PICTURE OUT", 0, {"picture", nullptr}, -1, runDecode},
    {"capacity", "[--route R] PICTURE", "print how many characters the picture holds: floor(width*height/8)", 1, 1,
     "PICTURE", 0, {"picture", nullptr}, -1, runCapacity},
    {"hide", "[--route R] [--delta DELTA] [--truncate] [--encoding E] [--replace]\n[--progress] ORIGINAL MESSAGE TARGET",
     "hide the text of the file MESSAGE ('-' for standard input; line breaks\n"
     "made CR LF, cut at the first zero byte) in ORIGINAL and write TARGET",
     3, 3, "ORIGINAL MESSAGE TARGET", kTakesDelta | kTakesTruncate | kTakesProgress | kTakesEncoding | kTakesReplace,
     {"original", "message"}, 1, runHide},
    {"reveal", "[--route R] [--encoding E] [--progress] ORIGINAL TARGET [OUT]",
     "compare TARGET (opened by its content) with ORIGINAL and write the\n"
     "message bytes to OUT, or to standard output when OUT is absent or '-';\n"
     "a target that differs in more than bit 0 of red was changed after\n"
     "hiding: said on standard error, written all the same, exit status 1",
     2, 3, "ORIGINAL TARGET [OUT]", kTakesProgress | kTakesEncoding, {"original", "target"}, -1, runReveal},
};

} // namespace

// The span refers to the constant table itself, which lives as long as the program, so callers may
// keep it.
std::span<const CommandRow> commands()
{
    return kCommands;
}

} // namespace tamvid
