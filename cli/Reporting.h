#pragma once

// What tamvid-cli says about its files: which file an error or a warning concerns, the
// one line an error is printed as, and the progress bar on standard error.

#include "cli/TerminalProgress.h"
#include "engine/ProgressReporter.h"
#include "engine/UseCases.h"
#include "picture/model/RowSource.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tamvid {

inline constexpr const char *kProgram = "tamvid-cli";

// The name a standard input opened as a file goes by; an input "-" is opened so.
inline constexpr const char *kStandardInputPath = "/dev/stdin";

// The file an error concerns, named at the start of its line: the innermost step that
// reads an input and failed says which (readingInput); an empty name concerns no one
// file.
extern std::optional<std::string> g_failedFile;
// The input being read now (the innermost readingInput), which a warning about its data
// names.
extern std::string g_readingFile;

// The name an input is shown by: standard input for "-" and kStandardInputPath.
std::string shownInput(const std::string &fileName);

// Runs step as a read of the input fileName: an error in it concerns that file unless
// an inner step named another, and a warning of its data names it.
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
void writeStdout(const std::string &bytes);

// One line on standard error, whatever the error's text holds.
void reportError(const std::string &text, const char *suffix = "");

// A warning about a file, one line on standard error: "tamvid-cli: FILE: warning: TEXT".
void warn(const std::string &fileName, const std::string &text);

// The line an error of the work is printed as: its text (and the detail the system or a
// decoder gave) after the name of the file it concerns, unless the text names it
// already or the error concerns no one file.
std::string errorLine(const std::exception &error);

// A picture whose data ends before the picture does is read as designed (grey or zero
// rows) with a warning naming the file being read, once however often it is read.
struct ShortDataWarning {
    ShortDataWarning();
    ~ShortDataWarning();
    ShortDataWarning(const ShortDataWarning &) = delete;
    ShortDataWarning &operator=(const ShortDataWarning &) = delete;
};

// A rewrite in place that waits for another writer's lock on its file says so once, on
// standard error, naming the file, so that a command that seems stuck explains itself.
struct LockWaitNotice {
    LockWaitNotice();
    ~LockWaitNotice();
    LockWaitNotice(const LockWaitNotice &) = delete;
    LockWaitNotice &operator=(const LockWaitNotice &) = delete;
};

// Where the engine reports: a bar on a terminal, nowhere otherwise.
class Progress {
public:
    explicit Progress(bool wanted);
    ProgressReporter &reporter(const char *label);
    // For reading and writing a picture's rows: a step of its own, from 0 to the rows.
    RowProgress rows(const char *label);
    void clear();

private:
    std::unique_ptr<TerminalProgress> m_terminal;
    NullProgress m_null;
};

// The engine's use cases run by tamvid-cli: progress to the bar, reads named by the
// input they read.
class CliHost final : public UseCaseHost {
public:
    explicit CliHost(Progress &progress) : m_progress(progress) {}
    ProgressReporter &progress(const char *step) override { return m_progress.reporter(step); }
    RowProgress rows(const char *step) override { return m_progress.rows(step); }
    void clearProgress() override { m_progress.clear(); }
    void reading(const std::string &fileName, const std::function<void()> &step) override
    {
        readingInput(fileName, step);
    }

private:
    Progress &m_progress;
};

} // namespace tamvid
