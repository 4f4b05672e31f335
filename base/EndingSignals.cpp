#include "base/EndingSignals.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace tamvid {

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The named temporary files open at this moment, for the signal handler: fixed storage,
// as a handler may neither allocate nor lock. A slot is taken in turn, so that one freed
// while a handler reads it is not written again at once. Unnamed temporary files need
// none: the system removes them with the process.
constexpr int kSlots = 16;
struct TemporarySlot {
    std::atomic<bool> used{false};
    int folder = -1;
    char name[NAME_MAX + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the slots");
TemporarySlot g_temporaries[kSlots];
std::atomic<unsigned> g_nextSlot{0};

extern "C" void removeTemporariesAndEnd(int signal)
{
    for (TemporarySlot &slot : g_temporaries) {
        if (slot.used.load(std::memory_order_acquire))
            ::unlinkat(slot.folder, slot.name, 0);
    }
    // End by the signal itself, as the process would have without the handler: a shell
    // then stops a script on Ctrl-C and reports 128+n. The signal is blocked while the
    // handler runs and arrives again when it returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

int recordTemporary(int folderFd, const std::string &name)
{
    if (name.size() > NAME_MAX)
        return -1;
    for (int tries = 0; tries < kSlots; ++tries) {
        const int index = int(g_nextSlot.fetch_add(1) % kSlots);
        TemporarySlot &slot = g_temporaries[index];
        if (slot.used.load(std::memory_order_acquire))
            continue;
        slot.folder = folderFd;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return index;
    }
    return -1; // more writers open than slots: this file is only removed by its writer
}

void forgetTemporary(int slot)
{
    if (slot >= 0)
        g_temporaries[slot].used.store(false, std::memory_order_release);
}

EndingSignalsHeld::EndingSignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kFatalSignals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

void removeTemporaryFilesOnSignals()
{
    ::signal(SIGXFSZ, SIG_IGN);
    for (int s : kFatalSignals) {
        struct sigaction old{};
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue; // started under nohup or with a closed pipe ignored: keep it so
        struct sigaction action{};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (int other : kFatalSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(s, &action, nullptr);
    }
}

} // namespace tamvid
