#include "cli/Cli.h"

#include "base/AtomicFileWriter.h"
#include "picture/bmp/BmpCodec.h"
#include "message/CodePage1252.h"
#include "engine/Engine.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/ShortData.h"
#include "picture/jpeg/JpegCodec.h"
#include "message/MessageText.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/png/PngWriter.h"
#include "engine/ProgressReporter.h"
#include "picture/open/SizeProbe.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/open/PictureFormats.h"
#include "cli/TerminalProgress.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TAMVID_VERSION
#define TAMVID_VERSION "0.0.0.0"
#endif

namespace tamvid {

namespace {

constexpr const char *kProgram = "tamvid-cli";

constexpr const char *kHelp =
    "Usage:\n"
    "  tamvid-cli info     [--route R] PICTURE\n"
    "  tamvid-cli decode   [--route R] PICTURE OUT\n"
    "  tamvid-cli capacity [--route R] PICTURE\n"
    "  tamvid-cli hide     [--route R] [--delta DELTA] [--truncate] [--encoding E] [--progress]\n"
    "                      ORIGINAL MESSAGE TARGET\n"
    "  tamvid-cli reveal   [--route R] [--encoding E] [--progress] ORIGINAL TARGET [OUT]\n"
    "  tamvid-cli --help | --version\n"
    "\n"
    "Hides a text message in a picture, one bit per pixel, and reads it back by comparing\n"
    "the picture with its original, exactly as the Tamvid window does.\n"
    "\n"
    "Commands:\n"
    "  info      print kind, width and height (and bpp and palette for a bitmap), then\n"
    "            format: bmp, jpeg, png, tiff, webp, gif, heic, avif, emf, wmf or ico\n"
    "  decode    write the picture's bitmap as Save Image writes a target (0 bytes when\n"
    "            the picture holds no bitmap)\n"
    "  capacity  print how many characters the picture holds: floor(width*height/8)\n"
    "  hide      hide the text of the file MESSAGE ('-' for standard input; line breaks\n"
    "            made CR LF, cut at the first zero byte) in ORIGINAL and write TARGET\n"
    "  reveal    compare TARGET (opened by its content) with ORIGINAL and write the\n"
    "            message bytes to OUT, or to standard output when OUT is absent or '-'\n"
    "\n"
    "Options:\n"
    "  --route R      how the picture (for hide and reveal, the original) is opened:\n"
    "                 auto (the default): by its content, whatever its extension:\n"
    "                   BMP, JPEG, EMF, placeable WMF, icon, cursor, PNG, TIFF, WebP,\n"
    "                   GIF, HEIC and AVIF, each as a bitmap (transparency on white);\n"
    "                   a file of none of these is opened by its extension\n"
    "                 bitmap: by its extension, as the window's first filter entry;\n"
    "                   a JPEG file, metafile or icon opened so holds no bitmap,\n"
    "                   so it holds no message either\n"
    "                 jpeg: decoded as JPEG; metafile: rendered as a metafile\n"
    "  --delta FILE   also write the delta picture: the changed pixels in red\n"
    "  --truncate     hide the part of a too long message that fits instead of failing\n"
    "  --encoding E   bytes (the default: the message file's bytes are the message, and\n"
    "                 reveal writes the bytes it reads) or utf-8 (the message file is\n"
    "                 UTF-8, converted to the window's Windows-1252 bytes; a character\n"
    "                 without such a form is refused with its place; reveal writes UTF-8)\n"
    "  --progress     show a progress bar on standard error when it is a terminal\n"
    "\n"
    "Output files (decode OUT, hide TARGET and --delta): a name ending in .png is written\n"
    "as PNG, any other as the 32-bit bitmap file Save Image writes.\n"
    "\n"
    "An input named '-' (the picture, the original, the message or the target; at most\n"
    "one of them) is standard input, and an output named '-' standard output. An output\n"
    "is never one of the command's inputs: over the original it is refused with exit\n"
    "status 1, over another input or output with 2. A symbolic link is followed, a FIFO\n"
    "or device written into.\n"
    "\n"
    "Exit status: 0 success, 1 the work failed, 2 wrong usage.\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Info, Decode, Capacity, Hide, Reveal };

struct CommandSpec {
    const char *name;
    Command command;
    std::size_t minFiles;
    std::size_t maxFiles;
    bool takesDelta;
    bool takesTruncate;
    bool takesProgress;
    bool takesEncoding;
    const char *files;
};

constexpr CommandSpec kCommands[] = {
    {"info", Command::Info, 1, 1, false, false, false, false, "PICTURE"},
    {"decode", Command::Decode, 2, 2, false, false, false, false, "PICTURE OUT"},
    {"capacity", Command::Capacity, 1, 1, false, false, false, false, "PICTURE"},
    {"hide", Command::Hide, 3, 3, true, true, true, true, "ORIGINAL MESSAGE TARGET"},
    {"reveal", Command::Reveal, 2, 3, false, false, true, true, "ORIGINAL TARGET [OUT]"},
};

struct Options {
    const CommandSpec *entry = nullptr;
    OpenRoute route = OpenRoute::ByContent;
    std::optional<std::string> delta;
    bool truncate = false;
    bool progress = false;
    bool utf8 = false;
    std::vector<std::string> files;
};

OpenRoute parseRoute(const std::string &value)
{
    if (value == "auto")
        return OpenRoute::ByContent;
    if (value == "bitmap")
        return OpenRoute::ByExtension;
    if (value == "jpeg")
        return OpenRoute::Jpeg;
    if (value == "metafile")
        return OpenRoute::Metafile;
    throw UsageError("unknown route '" + value + "' (auto, bitmap, jpeg or metafile)");
}

Options parseArguments(const std::vector<std::string> &args)
{
    Options options;
    if (args.empty())
        throw UsageError("no command given");
    for (const CommandSpec &entry : kCommands) {
        if (args[0] == entry.name)
            options.entry = &entry;
    }
    if (!options.entry) {
        if (args[0].size() > 1 && args[0][0] == '-')
            throw UsageError("unknown option " + args[0]);
        throw UsageError("unknown command '" + args[0] + "'");
    }
    const CommandSpec &entry = *options.entry;

    bool onlyFiles = false;
    bool routeGiven = false;
    bool encodingGiven = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        auto takeValue = [&]() -> std::string {
            if (value)
                return *value;
            if (i + 1 >= args.size())
                throw UsageError(name + " needs a value");
            return args[++i];
        };
        auto noValue = [&]() {
            if (value)
                throw UsageError(name + " takes no value");
        };
        if (name == "--route") {
            if (routeGiven)
                throw UsageError("--route given twice");
            options.route = parseRoute(takeValue());
            routeGiven = true;
        } else if (name == "--delta" && entry.takesDelta) {
            if (options.delta)
                throw UsageError("--delta given twice");
            options.delta = takeValue();
            if (options.delta->empty())
                throw UsageError("--delta needs a file name");
        } else if (name == "--truncate" && entry.takesTruncate) {
            noValue();
            options.truncate = true;
        } else if (name == "--progress" && entry.takesProgress) {
            noValue();
            options.progress = true;
        } else if (name == "--encoding" && entry.takesEncoding) {
            if (encodingGiven)
                throw UsageError("--encoding given twice");
            const std::string encoding = takeValue();
            if (encoding != "bytes" && encoding != "utf-8")
                throw UsageError("unknown encoding '" + encoding + "' (bytes or utf-8)");
            options.utf8 = encoding == "utf-8";
            encodingGiven = true;
        } else if (name == "--delta" || name == "--truncate" || name == "--progress" || name == "--encoding") {
            throw UsageError(std::string(entry.name) + " takes no " + name);
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    if (options.files.size() < entry.minFiles || options.files.size() > entry.maxFiles) {
        std::string wanted = std::to_string(entry.minFiles);
        if (entry.maxFiles != entry.minFiles)
            wanted += " or " + std::to_string(entry.maxFiles);
        throw UsageError(std::string(entry.name) + " takes " + wanted + (entry.maxFiles == 1 ? " file name" : " file names")
                         + " (" + entry.files + "), not " + std::to_string(options.files.size()));
    }
    for (const std::string &file : options.files) {
        if (file.empty())
            throw UsageError("empty file name");
    }
    return options;
}

// The file an error concerns, named at the start of its line: the innermost step that
// reads an input and failed says which (readingInput); an empty name concerns no one
// file (two pictures of different sizes, for one).
std::optional<std::string> g_failedFile;

// The name an input is shown by: standard input for "-", which is opened as /dev/stdin.
constexpr const char *kStandardInputPath = "/dev/stdin";
std::string shownInput(const std::string &fileName)
{
    return fileName == kStandardInputPath || fileName == "-" ? std::string("standard input") : fileName;
}

// The input being read now (the innermost readingInput), which a warning about its data
// names.
std::string g_readingFile;

template <typename Step>
decltype(auto) readingInput(const std::string &fileName, Step step)
{
    struct Reading {
        std::string outer;
        ~Reading() { g_readingFile = std::move(outer); }
    } reading{std::exchange(g_readingFile, shownInput(fileName))};
    try {
        return step();
    } catch (...) {
        if (!g_failedFile)
            g_failedFile = shownInput(fileName);
        throw;
    }
}

// Writes bytes to standard output; a write that fails (a full disk behind a
// redirection, a closed pipe) is an error, not a silent loss.
void writeStdout(const std::string &bytes)
{
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        || std::fflush(stdout) != 0) {
        g_failedFile = "standard output";
        raise(errtext::kStreamWrite);
    }
}

// Where an output goes: "-" is standard output, any other name a file written safely
// (AtomicFileWriter: whole or unchanged under every name, or written into when it is a
// FIFO or a device).
std::unique_ptr<AtomicFileWriter> openOutput(const std::string &fileName)
{
    if (fileName == "-")
        return AtomicFileWriter::intoDescriptor(STDOUT_FILENO);
    return std::make_unique<AtomicFileWriter>(fileName);
}

// Runs a write of the file; a failed write names the file: "Cannot write file x: reason".
template <typename Write>
void writingFile(const std::string &fileName, Write write)
{
    try {
        write();
    } catch (const PictureError &e) {
        if (std::string(e.what()) != errtext::kStreamWrite)
            throw;
        raise("Cannot write file " + fileName, e.detail());
    }
}

void writeFile(const std::string &fileName, const std::string &bytes)
{
    writingFile(fileName, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(fileName);
        writer->write(bytes.data(), bytes.size());
        writer->commit();
    });
}

// A file a command names, with the part it plays there.
struct NamedFile {
    const char *role;
    std::string name;
};

std::string shownName(const NamedFile &file, bool output)
{
    if (file.name == "-")
        return output ? "standard output" : "standard input";
    return file.name;
}

// What two names must not share. An existing file is its device and inode, links
// followed; a file not yet there is the folder it will be made in and its name, so that
// "t.bmp" and "./t.bmp" are one output before either exists. "-" is the file standard
// input or output was opened on. Only a regular file has bytes that writing would
// destroy: a FIFO or device is written into and has nothing to lose.
struct FileKey {
    FileIdentity identity;
    std::string newName;
    bool operator==(const FileKey &other) const { return identity == other.identity && newName == other.newName; }
};

std::optional<FileKey> keyOf(const NamedFile &file, bool output)
{
    std::optional<FileIdentity> identity;
    if (file.name == "-")
        identity = descriptorIdentity(output ? STDOUT_FILENO : STDIN_FILENO);
    else
        identity = fileIdentity(file.name);
    if (identity)
        return identity->regular ? std::optional<FileKey>(FileKey{*identity, {}}) : std::nullopt;
    if (!output || file.name == "-")
        return std::nullopt;
    const std::string final = followLinks(file.name);
    const std::size_t slash = final.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : final.substr(0, slash + 1);
    std::optional<FileIdentity> folderIdentity = fileIdentity(folder);
    if (!folderIdentity)
        return std::nullopt; // the write fails with its own error
    return FileKey{*folderIdentity, slash == std::string::npos ? final : final.substr(slash + 1)};
}

// Refuses, before anything is read or written, outputs that are one of the command's
// inputs or one another. An output over the picture the message is hidden in (or
// decoded from) would destroy the only key to the message: that is a failed command;
// any other alias is a wrong command line.
void refuseAliases(const std::optional<NamedFile> &original, const std::vector<NamedFile> &inputs,
                   const std::vector<NamedFile> &outputs)
{
    std::vector<std::optional<FileKey>> outputKeys;
    for (const NamedFile &output : outputs)
        outputKeys.push_back(keyOf(output, true));
    if (original) {
        if (const std::optional<FileKey> key = keyOf(*original, false)) {
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                if (outputKeys[i] == key) {
                    g_failedFile = std::string(); // the text names both
                    raise(shownName(outputs[i], true) + " is the original; the message could never be read back");
                }
            }
        }
    }
    auto described = [](const NamedFile &file, bool output) {
        return file.name == "-" ? shownName(file, output) : std::string("the ") + file.role + " " + file.name;
    };
    auto refuse = [&](const NamedFile &output, const NamedFile &other, bool otherIsOutput) {
        throw UsageError(described(output, true) + " and " + described(other, otherIsOutput) + " are the same file");
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputKeys[i])
            continue;
        for (const NamedFile &input : inputs) {
            if (keyOf(input, false) == outputKeys[i])
                refuse(outputs[i], input, false);
        }
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputKeys[j] == outputKeys[i])
                refuse(outputs[i], outputs[j], true);
        }
    }
}

// The message file, or standard input for "-": opened before the picture is read, so a
// missing file is reported first, and read once the picture's capacity is known.
MessageFile openMessage(const std::string &fileName)
{
    return fileName == "-" ? MessageFile::standardInput() : MessageFile(fileName);
}

// Where the engine reports: a bar on a terminal, nowhere otherwise.
class Progress {
public:
    explicit Progress(bool wanted)
    {
        if (wanted && ::isatty(STDERR_FILENO))
            m_terminal = std::make_unique<TerminalProgress>(stderr);
    }
    ProgressReporter &reporter(const char *label)
    {
        if (!m_terminal)
            return m_null;
        m_terminal->setLabel(label);
        return *m_terminal;
    }
    // For reading and writing a picture's rows: a step of its own, from 0 to the rows.
    RowProgress rows(const char *label)
    {
        if (!m_terminal)
            return {};
        return [this, label, started = false](int done, int rows) mutable {
            if (!started) {
                m_terminal->setLabel(label);
                m_terminal->setMaximum(rows);
                started = true;
            }
            m_terminal->setPosition(done);
        };
    }
    void clear()
    {
        if (m_terminal)
            m_terminal->clear();
    }

private:
    std::unique_ptr<TerminalProgress> m_terminal;
    NullProgress m_null;
};

// Save Image's bytes for a picture that holds a bitmap, with the rows reported as they
// go: a PNG file for a name ending in .png (the save dialog's PNG entry), the bitmap
// file otherwise (TPicture::saveToFile).
void writeBitmap(const TBitmap &bitmap, const std::string &fileName, AtomicFileWriter &writer,
                 const RowProgress &progress, const BmpRowSource &source = {})
{
    if (namesPngFile(fileName))
        writePng(bitmap, writer, progress, source);
    else
        writeBmp(bitmap, writer, progress, source);
}

void saveBitmap(const TBitmap &bitmap, const std::string &fileName, const RowProgress &progress,
                const BmpRowSource &source = {})
{
    writingFile(fileName, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(fileName);
        writeBitmap(bitmap, fileName, *writer, progress, source);
        writer->commit();
    });
}

// A bitmap file opened by its extension or its content, as the target made from it
// holds it: 32-bit, converted while the file is read, so that neither the file nor the
// unconverted original is held (loadBmpFile gives exactly what loading and converting
// give). A pipe opened by its content is not: its first bytes, once read for the
// signature, cannot be read again, so the route reads it whole (openOriginal).
bool opensAsBitmapFile(OpenRoute route, const std::string &fileName)
{
    if (route == OpenRoute::ByContent) {
        return !readsOnlyOnce(fileName)
            && readingInput(fileName, [&] { return pictureContentOfFile(fileName); }).kind == ContentKind::Bitmap;
    }
    return route == OpenRoute::ByExtension && kindForExtension(pictureExtension(fileName)) == ExtensionKind::Bitmap;
}

const char *kindName(const TGraphic *graphic)
{
    if (!graphic || graphic->empty())
        return "empty";
    switch (graphic->kind()) {
    case GraphicKind::Bitmap: return "bitmap";
    case GraphicKind::Jpeg: return "jpeg";
    case GraphicKind::Metafile: return "metafile";
    case GraphicKind::Icon: return "icon";
    }
    return "empty";
}

// openOriginal, with the rows of a bitmap file reported as they are read (the same
// loader that loading by extension uses).
void openReporting(TPicture &picture, OpenRoute route, const std::string &fileName, const RowProgress &progress)
{
    if (progress && opensAsBitmapFile(route, fileName)) {
        readingInput(fileName, [&] {
            picture.setGraphic(std::make_unique<TBitmap>(loadBmpFile(fileName, BmpLoad::AsStored, progress)));
        });
        return;
    }
    // The JPEG route's decoding reports its rows while this runs.
    struct Observing {
        explicit Observing(const RowProgress &p) { setJpegRowObserver(p); }
        ~Observing() { setJpegRowObserver({}); }
    } observing(route == OpenRoute::Jpeg ? progress : RowProgress());
    readingInput(fileName, [&] { openOriginal(picture, route, fileName); });
}

// The picture's format as info names it: what the file's first bytes say, or for a file
// of no known signature (opened by its extension, a Windows metafile without the
// placeable header) its extension's or its route's. `seen` is what the route by content
// read of a file that reads only once; any other file is looked at again.
std::string formatName(OpenRoute route, const std::string &fileName, const PictureContent &seen)
{
    PictureContent content = seen;
    if (!content.format && !readsOnlyOnce(fileName))
        content = pictureContentOfFile(fileName);
    if (content.format)
        return content.format;
    if (route == OpenRoute::Jpeg)
        return "jpeg";
    std::string extension = pictureExtension(fileName);
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (std::optional<RasterFormat> raster = rasterFormatForExtension(extension))
        return rasterFormatName(*raster);
    if (extension == "jpg")
        return "jpeg";
    if (extension == "bmp" || extension == "jpeg" || extension == "ico" || extension == "cur" || extension == "emf")
        return extension;
    return "wmf"; // the only format without a signature: a metafile route's, or a .wmf file's
}

int runInfo(const Options &options)
{
    TPicture picture;
    PictureContent seen;
    openOriginal(picture, options.route, options.files[0], &seen);
    const TGraphic *graphic = picture.graphic();
    std::string line = std::string("kind=") + kindName(graphic);
    line += " width=" + std::to_string(graphic ? graphic->width() : 0);
    line += " height=" + std::to_string(graphic ? graphic->height() : 0);
    if (graphic && !graphic->empty() && graphic->kind() == GraphicKind::Bitmap) {
        const auto &bitmap = static_cast<const TBitmap &>(*graphic);
        line += " bpp=" + std::to_string(bitmap.bitsPerPixel());
        line += " palette=" + std::to_string(bitmap.palette().size());
    }
    line += " format=" + formatName(options.route, options.files[0], seen);
    writeStdout(line + "\n");
    return 0;
}

int runDecode(const Options &options)
{
    refuseAliases(NamedFile{"picture", options.files[0]}, {}, {NamedFile{"output", options.files[1]}});
    // What Save Image writes for a target made from this picture with an empty message.
    if (opensAsBitmapFile(options.route, options.files[0])) {
        const TBitmap bitmap = loadBmpFile(options.files[0], BmpLoad::Converted32);
        saveBitmap(bitmap, options.files[1], {});
        return 0;
    }
    TPicture picture;
    openOriginal(picture, options.route, options.files[0]);
    picture.bitmap().convertTo32();
    writingFile(options.files[1], [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(options.files[1]);
        if (namesPngFile(options.files[1]))
            writePng(picture.bitmap(), *writer, {});
        else
            saveGraphic(*picture.graphic(), *writer, options.files[1]);
        writer->commit();
    });
    return 0;
}

int runCapacity(const Options &options)
{
    // The size is all it takes: read from the headers, the same time for any picture.
    const ProbedSize size = probeOriginalSize(options.route, options.files[0]);
    writeStdout(std::to_string(messageCapacity(size.width, size.height)) + "\n");
    return 0;
}

// What the target made from this original can hold: a picture that holds anything but
// a bitmap gives an empty target.
std::uint64_t targetCapacity(const TPicture &original)
{
    const TGraphic *graphic = original.graphic();
    if (!graphic || graphic->kind() != GraphicKind::Bitmap)
        return 0;
    return messageCapacity(static_cast<const TBitmap &>(*graphic));
}

// Reads the message as the Message button loads a file, but no further than one byte
// past what the picture holds: a longer message is refused, or with --truncate cut to
// what fits with a warning. How much longer it is stays unknown: the rest of the file
// (a huge file, a device, an endless pipe) is never read.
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

// The message to hide, and whether --truncate dropped characters of it.
struct FittingMessage {
    ByteString text;
    bool dropped = false;
};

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
        return {std::move(text)};
    const std::string longer =
        "the message is longer than the " + std::to_string(capacity) + " characters the picture holds" + noBitmap;
    progress.clear();
    if (!options.truncate)
        raise(longer + "; --truncate hides the part that fits");
    std::fprintf(stderr, "%s: warning: characters dropped: %s; the first %s are hidden\n", kProgram, longer.c_str(),
                 std::to_string(capacity).c_str());
    text.resize(std::size_t(std::min<std::uint64_t>(capacity, text.size())));
    return {std::move(text), true};
}

// Errors of the message (its encoding, its length) name the message file.
FittingMessage readFittingMessage(MessageFile &file, std::uint64_t capacity, const std::string &noBitmap,
                                  const Options &options, Progress &progress)
{
    return readingInput(options.files[1], [&] { return fitMessage(file, capacity, noBitmap, options, progress); });
}

// An empty message hides nothing: said once the target is written, so that a failure
// stays the one line. A message cut to nothing by --truncate was warned of already.
void warnIfEmpty(const FittingMessage &message)
{
    if (message.text.empty() && !message.dropped)
        std::fprintf(stderr, "%s: warning: the message is empty; nothing was hidden\n", kProgram);
}

// hide for a plain bitmap file without a delta: the target is written as it is made, a
// batch of rows at a time (read, converted to 32 bits, the message's bits flipped in),
// so that neither the original nor the target is ever held whole. The bytes are those
// of the target that Encrypt Image and Save Image make.
bool hideStreaming(const Options &options, MessageFile &messageFile, Progress &progress)
{
    std::unique_ptr<BmpRowReader> reader = BmpRowReader::open(options.files[0]);
    if (!reader)
        return false;
    const TBitmap &shape = reader->shape();
    const FittingMessage message =
        readFittingMessage(messageFile, messageCapacity(shape), std::string(), options, progress);
    const BmpRowSource source = hidingRows(*reader, message.text);
    saveBitmap(shape, options.files[2], progress.rows("hiding"), source);
    progress.clear();
    warnIfEmpty(message);
    return true;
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
    if (!options.delta && opensAsBitmapFile(options.route, originalFile) && hideStreaming(options, messageFile, progress))
        return 0;

    // The target: the original as a 32-bit copy (EmbedMessage's steps 3 and 4). The
    // original itself is not needed afterwards: the delta starts as a copy of this
    // bitmap, which holds every colour value of the original unchanged.
    TPicture target;
    std::uint64_t capacity = 0;
    std::string noBitmap;
    if (opensAsBitmapFile(options.route, originalFile)) {
        target.setGraphic(std::make_unique<TBitmap>(
            loadBmpFile(originalFile, BmpLoad::Converted32, progress.rows("reading"))));
        capacity = messageCapacity(target.bitmap());
    } else {
        TPicture original;
        openReporting(original, options.route, originalFile, progress.rows("decoding"));
        capacity = targetCapacity(original);
        const TGraphic *graphic = original.graphic();
        if (graphic && graphic->kind() != GraphicKind::Bitmap) {
            noBitmap = std::string(" (opened by its extension as a ") + kindName(graphic)
                + ", it holds no bitmap; --route jpeg or --route metafile renders it)";
        }
        makeTargetReleasing(original, target);
    }

    const FittingMessage message = readFittingMessage(messageFile, capacity, noBitmap, options, progress);

    TBitmap &bitmap = target.bitmap();
    // The delta shares the unchanged pixels until the message is written into the
    // target, which then takes its own copy (copy on first write).
    TPicture delta;
    if (options.delta)
        delta.setGraphic(std::make_unique<TBitmap>(bitmap));

    hideMessage(message.text, bitmap, progress.reporter("hiding"));
    if (options.delta)
        markHiddenRows(message.text.size(), target, delta, progress.reporter("marking"));

    if (!options.delta) {
        saveBitmap(bitmap, targetFile, progress.rows("writing"));
        progress.clear();
        warnIfEmpty(message);
        return 0;
    }
    // Both or neither: the target and the delta are written whole, and the space of a
    // rewrite in place reserved, before either changes a file. A FIFO or a device,
    // written into as the bytes come, cannot wait; it is written after the other one,
    // whose failure then changes nothing.
    std::unique_ptr<AtomicFileWriter> targetWriter = openOutput(targetFile);
    std::unique_ptr<AtomicFileWriter> deltaWriter = openOutput(*options.delta);
    struct Output {
        const TBitmap *bitmap;
        AtomicFileWriter *writer;
        const char *label;
        std::string name;
    };
    Output order[] = {{&bitmap, targetWriter.get(), "writing", targetFile},
                      {&delta.bitmap(), deltaWriter.get(), "writing delta", *options.delta}};
    if (targetWriter->streams() && !deltaWriter->streams())
        std::swap(order[0], order[1]);
    for (const Output &output : order) {
        writingFile(output.name, [&] {
            writeBitmap(*output.bitmap, output.name, *output.writer, progress.rows(output.label));
            output.writer->finish();
        });
    }
    {
        EndingSignalsHeld held; // a Ctrl-C between the two commits would leave one
        writingFile(targetFile, [&] { targetWriter->commit(); });
        writingFile(*options.delta, [&] { deltaWriter->commit(); });
    }
    progress.clear();
    warnIfEmpty(message);
    return 0;
}

// reveal compares a target with its own original: pictures of different sizes are
// refused, naming both sizes (the window compares them anyway and shows 0xFF bytes).
// Pictures without pixels (a width or a height of 0) are alike: the target of such an
// original is saved as an empty file, which reads back as 0 x 0.
void refuseDifferentSizes(int originalWidth, int originalHeight, int targetWidth, int targetHeight)
{
    if (originalWidth == targetWidth && originalHeight == targetHeight)
        return;
    if ((originalWidth == 0 || originalHeight == 0) && (targetWidth == 0 || targetHeight == 0))
        return;
    g_failedFile = std::string();
    raise("the original is " + std::to_string(originalWidth) + " x " + std::to_string(originalHeight)
          + " pixels but the target is " + std::to_string(targetWidth) + " x " + std::to_string(targetHeight)
          + "; a message is read back only with the target's own original");
}

// The message of a target read against its original when both are bitmap files: only
// the pictures' top rows are read, as many as the message turns out to need. A short
// message in a huge picture is found in its first rows, and the rest of either file is
// never read. The result is the whole comparison's: the bytes before the first zero
// byte, which the rows after it do not change.
std::string revealFromTopRows(BmpFile &originalFile, BmpFile &targetFile, const std::string &targetName,
                              Progress &progress)
{
    const int height = originalFile.height();
    for (std::int64_t rows = 64;; rows *= 16) {
        const int wanted = int(std::min<std::int64_t>(rows, height));
        const TBitmap original =
            originalFile.readTopRows(wanted, BmpLoad::AsStored, progress.rows("reading original"));
        TPicture target;
        target.setGraphic(std::make_unique<TBitmap>(readingInput(targetName, [&] {
            return targetFile.readTopRows(wanted, BmpLoad::AsStored, progress.rows("reading target"));
        })));
        ProgressReporter &reporter = progress.reporter("comparing");
        reporter.setPosition(0);
        reporter.setMaximum(height);
        std::string message;
        const bool ended = extractMessageBits(original, target, reporter, message, /*stopAtFirstZero=*/true);
        reporter.setPosition(0);
        if (ended || wanted >= height)
            return message;
    }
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

void writeMessage(const Options &options, const std::string &bytes)
{
    const std::string message = options.utf8 ? windows1252ToUtf8(bytes) : bytes;
    writeFile(options.files.size() < 3 ? std::string("-") : options.files[2], message);
}

int runReveal(const Options &options)
{
    Progress progress(options.progress);
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[1];
    refuseAliases(std::nullopt, {{"original", originalFile}, {"target", targetFile}},
                  {{"output", options.files.size() < 3 ? std::string("-") : options.files[2]}});
    std::string message;
    if (opensAsBitmapFile(options.route, originalFile) && opensAsBitmapFile(OpenRoute::ByContent, targetFile)) {
        BmpFile original(originalFile);
        BmpFile target = readingInput(targetFile, [&] { return BmpFile(targetFile); });
        refuseDifferentSizes(original.width(), original.height(), target.width(), target.height());
        message = revealFromTopRows(original, target, targetFile, progress);
    } else {
        TPicture original;
        openReporting(original, options.route, originalFile, progress.rows("reading original"));
        TPicture target;
        openReporting(target, OpenRoute::ByContent, targetFile, progress.rows("reading target"));
        // The pictures' own sizes (a JPEG image or metafile opened by its extension has
        // one, though its bitmap view is empty).
        const TGraphic *originalGraphic = original.graphic();
        const TGraphic *targetGraphic = target.graphic();
        progress.clear();
        refuseDifferentSizes(originalGraphic ? originalGraphic->width() : 0,
                             originalGraphic ? originalGraphic->height() : 0,
                             targetGraphic ? targetGraphic->width() : 0, targetGraphic ? targetGraphic->height() : 0);
        TBitmap &originalBitmap = original.bitmap();

        ProgressReporter &reporter = progress.reporter("comparing");
        reporter.setPosition(0);
        reporter.setMaximum(originalBitmap.height());
        // The message area shows the bytes before the first zero byte; the pixels after
        // it need no comparing.
        extractMessageBits(originalBitmap, target, reporter, message, /*stopAtFirstZero=*/true);
        reporter.setPosition(0);
    }
    progress.clear();
    warnOnForeignOriginal(message);
    writeMessage(options, message);
    return 0;
}

// An input that is a folder is named as such, whatever its route would make of it.
void refuseFolder(const std::string &fileName)
{
    struct stat st;
    if (fileName != "-" && ::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        raiseSystem(formatError(errtext::kCannotOpenFile, fileName), EISDIR);
}

// A picture whose data ends before the picture does is read as designed (grey or zero
// rows) with a warning naming the file being read, once however often it is read.
struct ShortDataWarning {
    ShortDataWarning()
    {
        setShortDataObserver([warned = std::vector<std::string>()](const std::string &text) mutable {
            const std::string line = g_readingFile + ": " + text;
            if (std::find(warned.begin(), warned.end(), line) != warned.end())
                return;
            warned.push_back(line);
            std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
        });
    }
    ~ShortDataWarning() { setShortDataObserver({}); }
};

int runCommand(const Options &options)
{
    switch (options.entry->command) {
    case Command::Info: return runInfo(options);
    case Command::Decode: return runDecode(options);
    case Command::Capacity: return runCapacity(options);
    case Command::Hide: return runHide(options);
    case Command::Reveal: return runReveal(options);
    }
    return 2;
}

// Names of the inputs, as the usage names them: "-" can stand for one of them.
const char *inputRole(const Options &options, std::size_t index)
{
    switch (options.entry->command) {
    case Command::Hide: return index == 0 ? "original" : "message";
    case Command::Reveal: return index == 0 ? "original" : "target";
    default: return "picture";
    }
}

int run(const Options &given)
{
    const std::size_t inputs = given.entry->command == Command::Hide || given.entry->command == Command::Reveal ? 2 : 1;
    if (inputs == 2 && given.files[0] == "-" && given.files[1] == "-") {
        throw UsageError(std::string("the ") + inputRole(given, 0) + " and the " + inputRole(given, 1)
                         + " are both '-': standard input can be only one of them");
    }
    // A picture from standard input is opened as /dev/stdin: the file it redirects, or
    // a pipe read whole, once (the message has its own reader of standard input).
    Options options = given;
    for (std::size_t i = 0; i < inputs; ++i) {
        if (options.files[i] == "-" && !(options.entry->command == Command::Hide && i == 1))
            options.files[i] = kStandardInputPath;
    }
    for (std::size_t i = 0; i < inputs; ++i)
        refuseFolder(options.files[i]);
    const ShortDataWarning warning;
    try {
        // Unless a step says otherwise, an error concerns the first input.
        return readingInput(options.files[0], [&] { return runCommand(options); });
    } catch (const PictureError &e) {
        // A name without an extension leaves the route by extension nothing to go by.
        if (!e.detail().empty() || e.what() != formatError(errtext::kUnknownExtension, std::string()))
            throw;
        throw PictureError(e.what(), options.route == OpenRoute::ByContent
                                         ? "no known picture signature, and no extension to open it by"
                                         : "no extension; --route auto opens a picture by its content");
    }
}

// One line on standard error, whatever the error's text holds.
void reportError(const std::string &text, const char *suffix = "")
{
    std::string line = text;
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::fprintf(stderr, "%s: %s%s\n", kProgram, line.c_str(), suffix);
}

// The error's text after the name of the file it concerns, unless the text names it
// already ("Cannot open file a.bmp", "Cannot create file", "Cannot write file").
std::string naming(const std::string &text)
{
    if (!g_failedFile || g_failedFile->empty())
        return text;
    for (const std::string &named : {formatError(errtext::kCannotOpenFile, std::string()),
                                     formatError(errtext::kCannotCreateFile, std::string()),
                                     std::string("Cannot write file ")}) {
        if (text.rfind(named, 0) == 0)
            return text;
    }
    return *g_failedFile + ": " + text;
}

} // namespace

int runCli(int argc, char **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    for (const std::string &arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", kProgram, TAMVID_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }

    removeTemporaryFilesOnSignals();
    try {
        Options options = parseArguments(args);
        return run(options);
    } catch (const UsageError &e) {
        reportError(e.what(), " (tamvid-cli --help shows the usage)");
        return 2;
    } catch (const std::bad_alloc &) {
        reportError(naming("Out of memory"));
        return 1;
    } catch (const PictureError &e) {
        reportError(naming(e.detail().empty() ? std::string(e.what()) : e.what() + std::string(": ") + e.detail()));
        return 1;
    } catch (const std::exception &e) {
        reportError(naming(e.what()));
        return 1;
    }
}

} // namespace tamvid
