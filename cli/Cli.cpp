#include "Cli.h"

#include "BmpCodec.h"
#include "Engine.h"
#include "Errors.h"
#include "FileIO.h"
#include "JpegCodec.h"
#include "MessageText.h"
#include "OriginalRoutes.h"
#include "ProgressReporter.h"
#include "SizeProbe.h"
#include "TBitmap.h"
#include "TPicture.h"
#include "TerminalProgress.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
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
    "  tamvid-cli decode   [--route R] PICTURE OUT.bmp\n"
    "  tamvid-cli capacity [--route R] PICTURE\n"
    "  tamvid-cli hide     [--route R] [--delta DELTA.bmp] [--truncate] [--progress] ORIGINAL MESSAGE TARGET\n"
    "  tamvid-cli reveal   [--route R] [--progress] ORIGINAL TARGET [OUT]\n"
    "  tamvid-cli --help | --version\n"
    "\n"
    "Hides a text message in a picture, one bit per pixel, and reads it back by comparing\n"
    "the picture with its original, exactly as the Tamvid window does.\n"
    "\n"
    "Commands:\n"
    "  info      print kind, width and height (and bpp and palette for a bitmap)\n"
    "  decode    write the picture's bitmap as a 32-bit bitmap file (0 bytes when the\n"
    "            picture holds no bitmap)\n"
    "  capacity  print how many characters the picture holds: floor(width*height/8)\n"
    "  hide      hide the text of the file MESSAGE ('-' for standard input; line breaks\n"
    "            made CR LF, cut at the first zero byte) in ORIGINAL and write TARGET\n"
    "  reveal    compare TARGET (opened by its content) with ORIGINAL and write the\n"
    "            message bytes to OUT, or to standard output when OUT is absent or '-'\n"
    "\n"
    "Options:\n"
    "  --route R      how the picture (for hide and reveal, the original) is opened:\n"
    "                 auto (the default): by its content, whatever its extension:\n"
    "                   BMP, JPEG, EMF, placeable WMF, icon, PNG, TIFF, WebP, GIF,\n"
    "                   HEIC and AVIF, each as a bitmap (transparency on white);\n"
    "                   a file of none of these is opened by its extension\n"
    "                 bitmap: by its extension, as the window's first filter entry;\n"
    "                   a JPEG file, metafile or icon opened so holds no bitmap,\n"
    "                   so it holds no message either\n"
    "                 jpeg: decoded as JPEG; metafile: rendered as a metafile\n"
    "  --delta FILE   also write the delta picture: the changed pixels in red\n"
    "  --truncate     hide the part of a too long message that fits instead of failing\n"
    "  --progress     show a progress bar on standard error when it is a terminal\n"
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
    const char *files;
};

constexpr CommandSpec kCommands[] = {
    {"info", Command::Info, 1, 1, false, false, false, "PICTURE"},
    {"decode", Command::Decode, 2, 2, false, false, false, "PICTURE OUT.bmp"},
    {"capacity", Command::Capacity, 1, 1, false, false, false, "PICTURE"},
    {"hide", Command::Hide, 3, 3, true, true, true, "ORIGINAL MESSAGE TARGET"},
    {"reveal", Command::Reveal, 2, 3, false, false, true, "ORIGINAL TARGET [OUT]"},
};

struct Options {
    const CommandSpec *entry = nullptr;
    OpenRoute route = OpenRoute::ByContent;
    std::optional<std::string> delta;
    bool truncate = false;
    bool progress = false;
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
        } else if (name == "--delta" || name == "--truncate" || name == "--progress") {
            throw UsageError(std::string(entry.name) + " takes no " + name);
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    if (options.files.size() < entry.minFiles || options.files.size() > entry.maxFiles)
        throw UsageError(std::string(entry.name) + " needs " + entry.files);
    for (const std::string &file : options.files) {
        if (file.empty())
            throw UsageError("empty file name");
    }
    return options;
}

// Writes bytes to standard output; a write that fails (a full disk behind a
// redirection, a closed pipe) is an error, not a silent loss.
void writeStdout(const std::string &bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        raise(errtext::kStreamWrite);
    if (std::fflush(stdout) != 0)
        raise(errtext::kStreamWrite);
}

void writeFile(const std::string &fileName, const std::string &bytes)
{
    AtomicFileWriter writer(fileName);
    writer.write(bytes.data(), bytes.size());
    writer.commit();
}

// The Message button's rule over a file, or over standard input for "-".
ByteString readMessage(const std::string &fileName)
{
    if (fileName != "-")
        return cutAtFirstZero(readMessageFile(fileName));
    const FileBytes input = readAll(STDIN_FILENO);
    const ByteView bytes = input.view();
    return cutAtFirstZero(NormalizeLineBreaks(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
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

// Save Image's bytes for a picture that holds a bitmap (TPicture::saveToFile), with the
// rows reported as they go.
void saveBitmap(const TBitmap &bitmap, const std::string &fileName, const RowProgress &progress)
{
    AtomicFileWriter writer(fileName);
    writeBmp(bitmap, writer, progress);
    writer.commit();
}

// A bitmap file opened by its extension or its content, as the target made from it
// holds it: 32-bit, converted while the file is read, so that neither the file nor the
// unconverted original is held (loadBmpFile gives exactly what loading and converting
// give).
bool opensAsBitmapFile(OpenRoute route, const std::string &fileName)
{
    if (route == OpenRoute::ByContent)
        return pictureContentOfFile(fileName).kind == ContentKind::Bitmap;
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
        picture.setGraphic(std::make_unique<TBitmap>(loadBmpFile(fileName, BmpLoad::AsStored, progress)));
        return;
    }
    // The JPEG route's decoding reports its rows while this runs.
    struct Observing {
        explicit Observing(const RowProgress &p) { setJpegRowObserver(p); }
        ~Observing() { setJpegRowObserver({}); }
    } observing(route == OpenRoute::Jpeg ? progress : RowProgress());
    openOriginal(picture, route, fileName);
}

int runInfo(const Options &options)
{
    TPicture picture;
    openOriginal(picture, options.route, options.files[0]);
    const TGraphic *graphic = picture.graphic();
    std::string line = std::string("kind=") + kindName(graphic);
    line += " width=" + std::to_string(graphic ? graphic->width() : 0);
    line += " height=" + std::to_string(graphic ? graphic->height() : 0);
    if (graphic && !graphic->empty() && graphic->kind() == GraphicKind::Bitmap) {
        const auto &bitmap = static_cast<const TBitmap &>(*graphic);
        line += " bpp=" + std::to_string(bitmap.bitsPerPixel());
        line += " palette=" + std::to_string(bitmap.palette().size());
    }
    writeStdout(line + "\n");
    return 0;
}

int runDecode(const Options &options)
{
    // What Save Image writes for a target made from this picture with an empty message.
    if (opensAsBitmapFile(options.route, options.files[0])) {
        const TBitmap bitmap = loadBmpFile(options.files[0], BmpLoad::Converted32);
        saveBitmap(bitmap, options.files[1], {});
        return 0;
    }
    TPicture picture;
    openOriginal(picture, options.route, options.files[0]);
    picture.bitmap().convertTo32();
    picture.saveToFile(options.files[1]);
    return 0;
}

int runCapacity(const Options &options)
{
    // The size is all it takes: read from the headers, the same time for any picture.
    const ProbedSize size = probeOriginalSize(options.route, options.files[0]);
    const std::uint64_t capacity =
        size.empty() ? 0 : std::uint64_t(size.width) * std::uint64_t(size.height) / 8;
    writeStdout(std::to_string(capacity) + "\n");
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

// Cuts the message to what the picture holds when --truncate allows it, with a warning;
// refuses it otherwise.
void fitMessage(ByteString &message, std::uint64_t capacity, const std::string &noBitmap, const Options &options,
                Progress &progress)
{
    if (message.size() <= capacity)
        return;
    const std::string sizes = std::to_string(message.size()) + " characters but the picture holds "
        + std::to_string(capacity) + noBitmap;
    progress.clear();
    if (!options.truncate)
        raise("the message has " + sizes + "; --truncate hides the part that fits");
    std::fprintf(stderr, "%s: warning: %llu characters dropped: the message has %s\n", kProgram,
                 static_cast<unsigned long long>(message.size() - capacity), sizes.c_str());
    message.resize(std::size_t(capacity));
}

// hide for a plain bitmap file without a delta: the target is written as it is made, a
// batch of rows at a time (read, converted to 32 bits, the message's bits flipped in),
// so that neither the original nor the target is ever held whole. The bytes are those
// of the target that Encrypt Image and Save Image make.
bool hideStreaming(const Options &options, ByteString &message, Progress &progress)
{
    std::unique_ptr<BmpRowReader> reader = BmpRowReader::open(options.files[0]);
    if (!reader)
        return false;
    const TBitmap &shape = reader->shape();
    fitMessage(message, messageCapacity(shape), std::string(), options, progress);
    // Every character is a non-zero byte and fits: a message flips at least one pixel.
    if (!message.empty())
        reader->pixelsWillChange();
    const int width = shape.empty() ? 0 : shape.width();
    LargeBuffer rows; // fresh pages cost a fault each: few large ones, reused
    const BmpRowSource source = [&](const int *ys, int count, const std::uint8_t **pointers) {
        const std::size_t stride = shape.stride();
        if (rows.size() < std::size_t(count) * stride && !rows.allocate(std::size_t(count) * stride))
            raise(errtext::kOutOfResources);
        reader->readRows(ys, count, rows.data());
        for (int k = 0; k < count; ++k) {
            std::uint8_t *row = rows.data() + std::size_t(k) * stride;
            hideMessageBitsInRow(message, width, ys[k], reinterpret_cast<std::uint32_t *>(row));
            pointers[k] = row;
        }
    };
    AtomicFileWriter writer(options.files[2]);
    writeBmp(shape, writer, progress.rows("hiding"), source);
    writer.commit();
    return true;
}

int runHide(const Options &options)
{
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[2];
    if (options.delta && *options.delta == targetFile)
        throw UsageError("--delta names the target file");

    ByteString message = readMessage(options.files[1]);
    Progress progress(options.progress);
    if (!options.delta && opensAsBitmapFile(options.route, originalFile) && hideStreaming(options, message, progress)) {
        progress.clear();
        return 0;
    }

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
        // makeConvertedCopy, with the original let go before the conversion: the
        // target's pixels are then its own and widen in place.
        target.assign(original);
        original.clear();
        target.bitmap().convertTo32();
    }

    fitMessage(message, capacity, noBitmap, options, progress);

    TBitmap &bitmap = target.bitmap();
    // The delta shares the unchanged pixels until the message is written into the
    // target, which then takes its own copy (copy on first write).
    TPicture delta;
    if (options.delta)
        delta.setGraphic(std::make_unique<TBitmap>(bitmap));

    ProgressReporter &reporter = progress.reporter("hiding");
    reporter.setPosition(0);
    reporter.setMaximum(message.size() > std::size_t(INT_MAX) ? INT_MAX : int(message.size()));
    hideMessageBits(message, bitmap, reporter);
    reporter.setPosition(0);

    if (options.delta) {
        // MarkDelta against the delta's own pixels, which are the original's colour
        // values until marked. Only the rows the message reached can differ: the
        // target's other rows are the same bytes as the delta's.
        ProgressReporter &marking = progress.reporter("marking");
        const int width = bitmap.empty() ? 0 : bitmap.width();
        const int height = bitmap.empty() ? 0 : bitmap.height();
        const std::uint64_t bits = std::uint64_t(message.size()) * 8;
        const int rows = width == 0 ? 0 : int(std::min<std::uint64_t>(height, (bits + width - 1) / width));
        marking.setMaximum(height);
        markDeltaRows(delta.bitmap(), target, delta, marking, rows);
        marking.setPosition(0);
    }

    saveBitmap(bitmap, targetFile, progress.rows("writing"));
    if (options.delta)
        saveBitmap(delta.bitmap(), *options.delta, progress.rows("writing delta"));
    progress.clear();
    return 0;
}

bool isPlainFile(const std::string &fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The message of a target read against its original when both are plain bitmap files:
// only the pictures' top rows are read, as many as the message turns out to need. A
// short message in a huge picture is found in its first rows, and the rest of either
// file is never read. The result is the whole comparison's: the bytes before the first
// zero byte, which the rows after it do not change.
std::string revealFromTopRows(const std::string &originalFile, const std::string &targetFile, Progress &progress)
{
    const int originalHeight = probeBmpFile(originalFile).height;
    const int targetHeight = probeBmpFile(targetFile).height;
    TBitmap original, target;
    for (std::int64_t rows = 64;; rows *= 16) {
        const int wanted = int(std::min<std::int64_t>(rows, originalHeight));
        original = loadBmpFile(originalFile, BmpLoad::AsStored, progress.rows("reading original"), wanted);
        // A run-length file comes back whole and is not read again.
        if (target.height() < targetHeight)
            target = loadBmpFile(targetFile, BmpLoad::AsStored, progress.rows("reading target"), wanted);
        TPicture targetPicture;
        targetPicture.setGraphic(std::make_unique<TBitmap>(target));
        ProgressReporter &reporter = progress.reporter("comparing");
        reporter.setPosition(0);
        reporter.setMaximum(originalHeight);
        std::string message;
        const bool ended = extractMessageBits(original, targetPicture, reporter, message, /*stopAtFirstZero=*/true);
        reporter.setPosition(0);
        if (ended || original.height() >= originalHeight)
            return message;
    }
}

void writeMessage(const Options &options, const std::string &message)
{
    if (options.files.size() < 3 || options.files[2] == "-")
        writeStdout(message);
    else
        writeFile(options.files[2], message);
}

int runReveal(const Options &options)
{
    Progress progress(options.progress);
    const std::string &originalFile = options.files[0];
    const std::string &targetFile = options.files[1];
    if (opensAsBitmapFile(options.route, originalFile) && opensAsBitmapFile(OpenRoute::ByContent, targetFile)
        && isPlainFile(originalFile) && isPlainFile(targetFile)) {
        const std::string message = revealFromTopRows(originalFile, targetFile, progress);
        progress.clear();
        writeMessage(options, message);
        return 0;
    }
    TPicture original;
    openReporting(original, options.route, options.files[0], progress.rows("reading original"));
    TPicture target;
    openReporting(target, OpenRoute::ByContent, options.files[1], progress.rows("reading target"));

    ProgressReporter &reporter = progress.reporter("comparing");
    TBitmap &originalBitmap = original.bitmap();
    reporter.setPosition(0);
    reporter.setMaximum(originalBitmap.height());
    // The message area shows the bytes before the first zero byte; the pixels after it
    // need no comparing.
    std::string message;
    extractMessageBits(originalBitmap, target, reporter, message, /*stopAtFirstZero=*/true);
    reporter.setPosition(0);
    progress.clear();
    writeMessage(options, message);
    return 0;
}

int run(const Options &options)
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

    try {
        Options options = parseArguments(args);
        return run(options);
    } catch (const UsageError &e) {
        reportError(e.what(), " (tamvid-cli --help shows the usage)");
        return 2;
    } catch (const std::bad_alloc &) {
        reportError("Out of memory");
        return 1;
    } catch (const std::exception &e) {
        reportError(e.what());
        return 1;
    }
}

} // namespace tamvid
