/*
 * Puts results, errors and warnings on the standard streams and ties each failure to the file it
 * concerns. While readingInput runs a step, g_readingFile names the input for warnings; if the
 * step throws, g_failedFile keeps the innermost name, which errorLine later puts before the
 * error's text. ShortDataWarning and LockWaitNotice install observers for their own lifetime, and
 * Progress hands out either a terminal bar or reporters that do nothing.
 */
#include "cli/Reporting.h"

#include "base/Errors.h"
#include "base/InPlaceRoad.h"
#include "base/ShortData.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unistd.h>
#include <vector>

namespace tamvid {

std::optional<std::string> g_failedFile;
std::string g_readingFile;

std::string shownInput(const std::string &fileName)
{
    return fileName == kStandardInputPath || fileName == "-" ? std::string("standard input") : fileName;
}

void writeStdout(const std::string &bytes)
{
    // The flush is part of the check: stdio buffers the bytes, so a full disk may show only when
    // they are flushed.
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        || std::fflush(stdout) != 0) {
        // Set before raising, since errorLine takes the name from here, and it replaces any
        // earlier name.
        g_failedFile = "standard output";
        raiseStreamWrite();
    }
}

void reportError(const std::string &text, const char *suffix)
{
    std::string line = text;
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::fprintf(stderr, "%s: %s%s\n", kProgram, line.c_str(), suffix);
}

void warn(const std::string &fileName, const std::string &text)
{
    reportError(fileName + ": warning: " + text);
}

namespace {

// Whether the error's text names its file already ("Cannot open file a.bmp", "Cannot
// create file", "Cannot write file") or concerns both pictures.
bool namesItsFiles(ErrorCode code)
{
    switch (code) {
    case ErrorCode::CannotOpenFile:
    case ErrorCode::CannotCreateFile:
    case ErrorCode::CannotWriteFile:
    case ErrorCode::SizesDiffer:
    case ErrorCode::OutputIsOriginal: return true;
    default: return false;
    }
}

} // namespace

std::string errorLine(const std::exception &error)
{
    std::string text = error.what();
    ErrorCode code = ErrorCode::Unclassified;
    // The library's own text for bad_alloc varies, so a fixed one is used.
    if (dynamic_cast<const std::bad_alloc *>(&error)) {
        text = "Out of memory";
    } else if (const auto *picture = dynamic_cast<const PictureError *>(&error)) {
        code = picture->code();
        if (!picture->detail().empty())
            text += ": " + picture->detail();
    }
    if (!g_failedFile || g_failedFile->empty() || namesItsFiles(code))
        return text;
    return *g_failedFile + ": " + text;
}

ShortDataWarning::ShortDataWarning()
{
    // The list of warnings given lives inside the observer and goes with it. Its entries include
    // the file name, so two pictures with the same fault text are each warned about once.
    setShortDataObserver([warned = std::vector<std::string>()](const std::string &text) mutable {
        const std::string line = g_readingFile + ": " + text;
        if (std::find(warned.begin(), warned.end(), line) != warned.end())
            return;
        warned.push_back(line);
        warn(g_readingFile, text);
    });
}

ShortDataWarning::~ShortDataWarning()
{
    setShortDataObserver({});
}

LockWaitNotice::LockWaitNotice()
{
    setLockWaitObserver([](const std::string &fileName) {
        reportError(fileName + ": another program is writing this file; waiting for it to finish (Ctrl-C stops)");
    });
}

LockWaitNotice::~LockWaitNotice()
{
    setLockWaitObserver({});
}

Progress::Progress(bool wanted)
{
    if (wanted && ::isatty(STDERR_FILENO))
        m_terminal = std::make_unique<TerminalProgress>(stderr);
}

ProgressReporter &Progress::reporter(const char *label)
{
    if (!m_terminal)
        return m_null;
    m_terminal->setLabel(label);
    return *m_terminal;
}

RowProgress Progress::rows(const char *label)
{
    if (!m_terminal)
        return {};
    // Label and maximum are set at the first report, so creating the callback leaves a bar already
    // showing alone. It keeps this and the label pointer, and both must outlive it.
    return [this, label, started = false](int done, int rows) mutable {
        if (!started) {
            m_terminal->setLabel(label);
            m_terminal->setMaximum(rows);
            started = true;
        }
        m_terminal->setPosition(done);
    };
}

void Progress::clear()
{
    if (m_terminal)
        m_terminal->clear();
}

} // namespace tamvid
