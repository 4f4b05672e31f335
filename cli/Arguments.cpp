/*
 * Turns the command line into an Options value and builds the help texts from the same table of
 * commands. parseArguments first resolves the command, because which options are accepted depends
 * on its row, then walks the remaining arguments, collecting file names and passing options to
 * takeOption. Checks that need the whole line, the file count and --replace with its encoding, run
 * only after that walk. Every refusal is a UsageError, so a caller gets either a complete Options
 * or an exception. The help side pads and indents each row's usage and help so that continuation
 * lines align.
 */
#include "cli/Arguments.h"

#include <functional>

namespace tamvid {

namespace {

constexpr const char *kUsageIntroduction = "Usage:\n";

constexpr const char *kHelpMiddle =
    "  tamvid-cli --help | -h | --version\n"
    "  tamvid-cli COMMAND --help\n"
    "\n"
    "Hides a text message in a picture, one bit per pixel, and reads it back by comparing\n"
    "the picture with its original, exactly as the Tamvid window does. There is no key:\n"
    "anyone who has the original can read the message.\n"
    "\n"
    "Commands:\n";

// The options, each with the commands that take it (0: every command).
struct OptionRow {
    // Tested against CommandRow::options in commandHelpText, so a command's own help lists just
    // the options whose bit it carries.
    unsigned takenBy; // a CommandOption bit, or 0
    const char *help; // the option and its text, lines after the first indented
};
// Rows print in this order. The table feeds the help texts only: takeOption has its own chain of
// names, so a new option needs a row here, a branch there, and its name in the branch that reports
// "takes no".
constexpr OptionRow kOptions[] = {
    {0,
     "  --route R      how the picture (for hide and reveal, the original) is opened:\n"
     "                 auto (the default): by its content, whatever its extension:\n"
     "                   BMP, JPEG, EMF, placeable WMF, icon, cursor, PNG, TIFF, WebP,\n"
     "                   GIF, HEIC and AVIF, each as a bitmap (transparency on white);\n"
     "                   a file of none of these is opened by its extension\n"
     "                 bitmap: by its extension, as the window's first filter entry;\n"
     "                   a JPEG file, metafile or icon opened so holds no bitmap,\n"
     "                   so it holds no message either\n"
     "                 jpeg: decoded as JPEG; metafile: rendered as a metafile\n"},
    {kTakesDelta, "  --delta FILE   also write the delta picture: the changed pixels in red\n"},
    {kTakesTruncate, "  --truncate     hide the part of a too long message that fits instead of failing\n"},
    {kTakesEncoding,
     "  --encoding E   bytes (the default: the message file's bytes are the message, and\n"
     "                 reveal writes the bytes it reads) or utf-8 (the message file is\n"
     "                 UTF-8, a leading byte-order mark skipped, converted to the window's\n"
     "                 Windows-1252 bytes; a character without such a form is refused\n"
     "                 with its place; reveal writes UTF-8)\n"},
    {kTakesReplace,
     "  --replace      with --encoding utf-8: hide each character without a Windows-1252\n"
     "                 form as \"?\" instead of refusing it, as the window does, and say\n"
     "                 how many there were\n"},
    {kTakesProgress, "  --progress     show a progress bar on standard error when it is a terminal\n"},
};

// Used by the general help alone: commandHelpText writes its own -h line, since --version is not
// listed for a single command.
constexpr const char *kHelpOptionsEnd =
    "  -h, --help     print this help; after a command, that command's help\n"
    "  --version      print the version\n";

constexpr const char *kHelpFiles =
    "\n"
    "Output files (decode OUT, hide TARGET and --delta): a name ending in .png is written\n"
    "as PNG, any other as the 32-bit bitmap file Save Image writes. A name that says a\n"
    "format tamvid-cli reads but does not write (.jpg .jpeg .jpe .jfif .gif .webp .tif\n"
    ".tiff .heic .heif .avif .ico .cur .emf .wmf) is refused before anything is read: a\n"
    "program that takes the file for what its name says may re-save it so, and a re-save\n"
    "that changes a pixel destroys the message.\n"
    "\n"
    "An input named '-' (the picture, the original, the message or the target; at most\n"
    "one of them) is standard input, and an output named '-' standard output. An output\n"
    "is never one of the command's inputs. A symbolic link is followed, a FIFO or device\n"
    "written into.\n";

constexpr const char *kHelpExitStatus =
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the work failed: a picture or the message could not be read or written, the\n"
    "     message does not fit, an output would replace the original, or reveal found\n"
    "     the target changed after hiding (what it read is written all the same)\n"
    "  2  wrong usage: an unknown command or option, a wrong number of files, two\n"
    "     inputs on standard input, an output that is another file of the command, a\n"
    "     target that is its original's own file, or an output named for a format\n"
    "     tamvid-cli does not write\n";

// Text padded with spaces to width characters.
std::string padded(const std::string &text, std::size_t width)
{
    // The size test also keeps the unsigned subtraction from wrapping around. A text already at or
    // over the width comes back unchanged, with no space after it; "hide" padded to 9 gets five
    // spaces.
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// Each line after the first of text indented by indent spaces.
std::string indented(const std::string &text, std::size_t indent)
{
    std::string result;
    for (char c : text) {
        result += c;
        // The spaces go in right after the line break, so a text that ends in a line break would
        // end in trailing spaces.
        if (c == '\n')
            result += std::string(indent, ' ');
    }
    return result;
}

// The match is exact and case-sensitive, and an empty value, as from "--route=", is refused like
// any unknown one. Note that "bitmap" selects the route by extension, not a fixed bitmap decoder.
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

} // namespace

// Walks the command table twice, once for the usage lines and once for the descriptions, so a
// command added to the table appears in both places without a change here.
std::string helpText()
{
    const std::string program = "  tamvid-cli ";
    std::string text = kUsageIntroduction;
    for (const CommandRow &command : commands()) {
        // The prefix is 13 characters and the padded name 9, so for names up to nine characters,
        // further usage lines start after 22 spaces, right under the first one's text.
        const std::string line = program + padded(command.name, 9);
        text += line + indented(command.usage, line.size()) + "\n";
    }
    text += kHelpMiddle;
    for (const CommandRow &command : commands()) {
        const std::string line = "  " + padded(command.name, 10);
        text += line + indented(command.help, line.size()) + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionRow &option : kOptions)
        text += option.help;
    return text + kHelpOptionsEnd + kHelpFiles + kHelpExitStatus;
}

std::string commandHelpText(const CommandRow &command)
{
    const std::string line = std::string("Usage: tamvid-cli ") + command.name + " ";
    // Here the name is not padded, so the indent follows its length: for "hide" the line is 23
    // characters and further usage lines are indented by 23.
    std::string text = line + indented(command.usage, line.size()) + "\n\n";
    // What it does, as a sentence of its own.
    std::string help = command.help;
    // Plain ASCII arithmetic: the help of a command must be non-empty and start with a lower-case
    // letter a to z. The copy in help is changed, not the table.
    help[0] = char(help[0] - 'a' + 'A');
    text += help + ".\n\nOptions:\n";
    for (const OptionRow &option : kOptions) {
        // A zero takenBy needs its own test, because masking with 0 never matches any command.
        if (option.takenBy == 0 || (command.options & option.takenBy) != 0)
            text += option.help;
    }
    text += "  -h, --help     print this help\n";
    return text + kHelpExitStatus;
}

// Returns a pointer into the command table. runCli also passes it a first argument that may be an
// option such as --help; the nullptr it then gets selects the general help.
const CommandRow *commandNamed(const std::string &name)
{
    for (const CommandRow &command : commands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

namespace {

// The command the first argument names; an option in its place is unknown.
const CommandRow &commandOf(const std::vector<std::string> &args)
{
    if (args.empty())
        throw UsageError("no command given");
    if (const CommandRow *command = commandNamed(args[0]))
        return *command;
    // A lone "-" is not treated as an option here and is reported as an unknown command.
    if (args[0].size() > 1 && args[0][0] == '-')
        throw UsageError("unknown option " + args[0]);
    throw UsageError("unknown command '" + args[0] + "'");
}

// The options that may be given only once, as far as they were given.
struct OptionsSeen {
    // Needed because the default cannot be told from the same value given explicitly: "--route
    // auto" leaves options.route as it was. --delta needs no flag, as its optional shows whether
    // it was set.
    bool route = false;
    bool encoding = false;
};

// One option of the command taken into options: takeValue gives its value (written
// --name=value or as the next argument), noValue refuses a value written with it.
void takeOption(Options &options, OptionsSeen &seen, const std::string &name,
                const std::function<std::string()> &takeValue, const std::function<void()> &noValue)
{
    // options.command must already be set. An option the command does not take fails its takes()
    // test and falls through to the later branch, which says so instead of calling it unknown.
    const CommandRow &command = *options.command;
    const auto takes = [&](CommandOption option) { return (command.options & option) != 0; };
    if (name == "--route") {
        if (seen.route)
            throw UsageError("--route given twice");
        options.route = parseRoute(takeValue());
        seen.route = true;
    } else if (name == "--delta" && takes(kTakesDelta)) {
        if (options.delta)
            throw UsageError("--delta given twice");
        options.delta = takeValue();
        // Catches both "--delta=" and an empty next argument.
        if (options.delta->empty())
            throw UsageError("--delta needs a file name");
    } else if (name == "--truncate" && takes(kTakesTruncate)) {
        // Refuses "--truncate=1" before the flag is set. Giving such a flag twice is harmless, so
        // it is not tracked.
        noValue();
        options.truncate = true;
    } else if (name == "--progress" && takes(kTakesProgress)) {
        noValue();
        options.progress = true;
    } else if (name == "--encoding" && takes(kTakesEncoding)) {
        if (seen.encoding)
            throw UsageError("--encoding given twice");
        const std::string encoding = takeValue();
        if (encoding != "bytes" && encoding != "utf-8")
            throw UsageError("unknown encoding '" + encoding + "' (bytes or utf-8)");
        options.utf8 = encoding == "utf-8";
        seen.encoding = true;
    } else if (name == "--replace" && takes(kTakesReplace)) {
        noValue();
        options.replace = true;
    } else if (name == "--delta" || name == "--truncate" || name == "--progress" || name == "--encoding"
               || name == "--replace") {
        throw UsageError(std::string(command.name) + " takes no " + name);
    } else {
        throw UsageError("unknown option " + name);
    }
}

// The file names are as many as the command takes, none of them empty, and the options
// go together.
void checkFilesAndOptions(const Options &options)
{
    const CommandRow &command = *options.command;
    if (options.files.size() < command.minFiles || options.files.size() > command.maxFiles) {
        std::string wanted = std::to_string(command.minFiles);
        // Gives "1 or 2" for a range of one to two files; a wider range would show only its two
        // ends.
        if (command.maxFiles != command.minFiles)
            wanted += " or " + std::to_string(command.maxFiles);
        throw UsageError(std::string(command.name) + " takes " + wanted
                         + (command.maxFiles == 1 ? " file name" : " file names") + " (" + command.files + "), not "
                         + std::to_string(options.files.size()));
    }
    for (const std::string &file : options.files) {
        if (file.empty())
            throw UsageError("empty file name");
    }
    // Checked after all arguments are read, so --replace may come before --encoding on the line.
    if (options.replace && !options.utf8)
        throw UsageError("--replace needs --encoding utf-8: the bytes of a message file are hidden as they are");
}

} // namespace

// Options and file names may be mixed in any order after the command; files keep the order in
// which they were given, which gives each its part.
Options parseArguments(const std::vector<std::string> &args)
{
    Options options;
    options.command = &commandOf(args);
    OptionsSeen seen;
    bool onlyFiles = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // An empty argument is kept as a file name so that checkFilesAndOptions can refuse it, and
        // testing for it first keeps arg[0] meaningful.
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
        // Only the first "=" splits, so "--delta=a=b.bmp" gives the value "a=b.bmp". An argument
        // with a single dash is not split and stays whole as the name.
        if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const auto takeValue = [&]() -> std::string {
            if (value)
                return *value;
            if (i + 1 >= args.size())
                throw UsageError(name + " needs a value");
            // Advances the loop's own index, so the value is not read again as an argument. It is
            // taken as it stands, even when it starts with a dash, so takeOption must call this at
            // most once per option.
            return args[++i];
        };
        const auto noValue = [&]() {
            if (value)
                throw UsageError(name + " takes no value");
        };
        takeOption(options, seen, name, takeValue, noValue);
    }
    checkFilesAndOptions(options);
    return options;
}

} // namespace tamvid
