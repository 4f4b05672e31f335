#include "cli/Cli.h"

#include "cli/Arguments.h"
#include "cli/Reporting.h"
#include "base/AtomicFileWriter.h"
#include "base/Errors.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef TAMVID_VERSION
#define TAMVID_VERSION "0.0.0.0"
#endif

namespace tamvid {

namespace {

// An input that is a folder is named as such, whatever its route would make of it.
void refuseFolder(const std::string &fileName)
{
    struct stat st;
    if (fileName != "-" && ::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        raiseCannotOpenFile(fileName, EISDIR);
}

int run(const Options &given)
{
    const CommandRow &command = *given.command;
    const std::size_t inputs = command.inputCount();
    if (inputs == 2 && given.files[0] == "-" && given.files[1] == "-") {
        throw UsageError(std::string("the ") + command.inputs[0] + " and the " + command.inputs[1]
                         + " are both '-': standard input can be only one of them");
    }
    // A picture from standard input is opened as /dev/stdin: the file it redirects, or
    // a pipe read whole, once (the message has its own reader of standard input).
    Options options = given;
    for (std::size_t i = 0; i < inputs; ++i) {
        if (options.files[i] == "-" && command.messageInput != int(i))
            options.files[i] = kStandardInputPath;
    }
    for (std::size_t i = 0; i < inputs; ++i)
        refuseFolder(options.files[i]);
    const ShortDataWarning warning;
    const LockWaitNotice lockWait;
    try {
        // Unless a step says otherwise, an error concerns the first input.
        return readingInput(options.files[0], [&] { return command.run(options); });
    } catch (const PictureError &e) {
        // A name without an extension leaves the route by extension nothing to go by.
        if (!e.detail().empty() || e.code() != ErrorCode::NoExtension)
            throw;
        throw PictureError(e.code(), e.what(),
                           options.route == OpenRoute::ByContent
                               ? "no known picture signature, and no extension to open it by"
                               : "no extension; --route auto opens a picture by its content");
    }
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
        if (arg == "--help" || arg == "-h") {
            // After a command, that command's help.
            const CommandRow *command = commandNamed(args[0]);
            std::fputs((command ? commandHelpText(*command) : helpText()).c_str(), stdout);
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
    } catch (const std::exception &e) {
        reportError(errorLine(e));
        return 1;
    }
}

} // namespace tamvid
