#pragma once

#include <csignal>
#include <string>

namespace tamvid {

// Holds back the signals that end the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) while
// it lives, so that the commits of several outputs happen together or not at all.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
    sigset_t m_old;
};

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary files of the
// writers open at that moment before the process ends by the signal as it would have
// (the shell sees 128+n); a signal the process was started with ignored stays ignored.
// SIGXFSZ is ignored, so that a file size limit makes the write fail with an error.
void removeTemporaryFilesOnSignals();

// A named temporary file in the folder, for the signal handler to remove: the slot it
// was recorded in, or -1 when none was free (the writer alone then removes it).
int recordTemporary(int folderFd, const std::string &name);
void forgetTemporary(int slot);

} // namespace tamvid
