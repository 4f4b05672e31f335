#pragma once

// tamvid-cli's command line: the table of commands (one row each: its name, the
// arguments it takes, its help and its handler), the options, and the usage text made
// from them.

#include "picture/open/OriginalRoutes.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamvid {

// A wrong command line: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options;

// The options a command takes beyond --route.
enum CommandOption : unsigned {
    kTakesDelta = 1u << 0,
    kTakesTruncate = 1u << 1,
    kTakesProgress = 1u << 2,
    kTakesEncoding = 1u << 3,
    kTakesReplace = 1u << 4,
};

struct CommandRow {
    const char *name;
    // The usage line after the name (continued on the next line after "\n").
    const char *usage;
    // What the help says it does, after its name (a further line after "\n").
    const char *help;
    std::size_t minFiles;
    std::size_t maxFiles;
    // The file names, as a wrong count of them shows them.
    const char *files;
    unsigned options; // CommandOption bits
    // The parts its first inputs play, as "-" for two of them names them; inputs not
    // named are pictures. messageInput: the input read as the message (with its own
    // reader of standard input), or -1.
    const char *inputs[2];
    int messageInput;
    int (*run)(const Options &);

    std::size_t inputCount() const { return inputs[1] ? 2 : 1; }
};

// The commands, in the order the usage lists them.
std::span<const CommandRow> commands();

struct Options {
    const CommandRow *command = nullptr;
    OpenRoute route = OpenRoute::ByContent;
    std::optional<std::string> delta;
    bool truncate = false;
    bool progress = false;
    bool utf8 = false;
    bool replace = false;
    std::vector<std::string> files;
};

// Raises UsageError for a wrong command line.
Options parseArguments(const std::vector<std::string> &args);

// The text --help (or -h) prints.
std::string helpText();
// The text COMMAND --help prints: the command's usage, what it does, its options and
// the exit statuses.
std::string commandHelpText(const CommandRow &command);
// The command named so, or nullptr.
const CommandRow *commandNamed(const std::string &name);

} // namespace tamvid
