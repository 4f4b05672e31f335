// The commands of tamvid-cli: each a row of the table (name, arguments, help, handler)
// and a handler that checks its files, runs the engine's use case and prints.

#include "cli/Aliases.h"
#include "cli/Arguments.h"
#include "cli/MessageInput.h"
#include "cli/Reporting.h"
#include "engine/UseCases.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/open/PictureFormats.h"

#include <cstdio>
#include <string>

namespace tamvid {

namespace {

int runInfo(const Options &options)
{
    Progress progress(false);
    CliHost host(progress);
    const PictureInfo info = pictureInfo(options.route, options.files[0], host);
    std::string line = std::string("kind=") + info.kind;
    line += " width=" + std::to_string(info.width);
    line += " height=" + std::to_string(info.height);
    if (info.bitsPerPixel) {
        line += " bpp=" + std::to_string(*info.bitsPerPixel);
        line += " palette=" + std::to_string(info.paletteColours);
    }
    line += " format=" + info.format;
    writeStdout(line + "\n");
    return 0;
}

int runDecode(const Options &options)
{
    refuseAliases(NamedFile{"picture", options.files[0]}, {}, {NamedFile{"output", options.files[1]}});
    Progress progress(false);
    CliHost host(progress);
    decodePicture(options.route, options.files[0], options.files[1], host);
    return 0;
}

int runCapacity(const Options &options)
{
    writeStdout(std::to_string(pictureCapacity(options.route, options.files[0])) + "\n");
    return 0;
}

int runHide(const Options &options)
{
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[2];
    if (options.delta && *options.delta == targetFile)
        throw UsageError("--delta names the target file");
    std::vector<NamedFile> outputs = {{"target", targetFile}};
    if (options.delta)
        outputs.push_back({"delta", *options.delta});
    refuseAliases(NamedFile{"original", originalFile}, {{"message", options.files[1]}}, outputs);

    MessageFile messageFile = openMessage(options.files[1]);
    Progress progress(options.progress);
    CliHost host(progress);
    FittingMessage message;
    hideFiles({options.route, originalFile, targetFile, options.delta}, host,
              [&](std::uint64_t capacity, const char *heldKind) {
                  message = readFittingMessage(messageFile, capacity, heldKind, options, progress);
                  return message.text;
              });
    progress.clear();
    warnAboutMessage(message);
    return 0;
}

// A first character whose every pixel differs (0xFF) is what comparing with another
// picture gives: said on standard error, the bytes still written.
void warnOnForeignOriginal(const std::string &message)
{
    if (!message.empty() && static_cast<unsigned char>(message[0]) == 0xFF)
        std::fprintf(stderr,
                     "%s: warning: every pixel of the first character differs: the original is probably not the "
                     "target's original\n",
                     kProgram);
}

int runReveal(const Options &options)
{
    Progress progress(options.progress);
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[1];
    const std::string output = options.files.size() < 3 ? std::string("-") : options.files[2];
    refuseAliases(std::nullopt, {{"original", originalFile}, {"target", targetFile}}, {{"output", output}});
    CliHost host(progress);
    const std::string message = revealFiles({options.route, originalFile, targetFile}, host);
    progress.clear();
    warnOnForeignOriginal(message);
    writeOutputFile(output, revealedText(message, options.utf8));
    return 0;
}

constexpr CommandRow kCommands[] = {
    {"info", "[--route R] PICTURE",
     "print kind, width and height (and bpp and palette for a bitmap), then\n"
     "format: bmp, jpeg, png, tiff, webp, gif, heic, avif, emf, wmf or ico",
     1, 1, "PICTURE", 0, {"picture", nullptr}, -1, runInfo},
    {"decode", "[--route R] PICTURE OUT",
     "write the picture's bitmap as Save Image writes a target (0 bytes when\n"
     "the picture holds no bitmap)",
     2, 2, "PICTURE OUT", 0, {"picture", nullptr}, -1, runDecode},
    {"capacity", "[--route R] PICTURE", "print how many characters the picture holds: floor(width*height/8)", 1, 1,
     "PICTURE", 0, {"picture", nullptr}, -1, runCapacity},
    {"hide", "[--route R] [--delta DELTA] [--truncate] [--encoding E] [--progress]\nORIGINAL MESSAGE TARGET",
     "hide the text of the file MESSAGE ('-' for standard input; line breaks\n"
     "made CR LF, cut at the first zero byte) in ORIGINAL and write TARGET",
     3, 3, "ORIGINAL MESSAGE TARGET", kTakesDelta | kTakesTruncate | kTakesProgress | kTakesEncoding,
     {"original", "message"}, 1, runHide},
    {"reveal", "[--route R] [--encoding E] [--progress] ORIGINAL TARGET [OUT]",
     "compare TARGET (opened by its content) with ORIGINAL and write the\n"
     "message bytes to OUT, or to standard output when OUT is absent or '-'",
     2, 3, "ORIGINAL TARGET [OUT]", kTakesProgress | kTakesEncoding, {"original", "target"}, -1, runReveal},
};

} // namespace

std::span<const CommandRow> commands()
{
    return kCommands;
}

} // namespace tamvid
