#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tamvid {

// One job at a time done on a helper thread while the caller goes on: the shape of
// reading a batch ahead (the next batch decoded or inflated while this one is used). The
// helper is started with the first job and stopped when the object goes; a job that
// raises keeps its error for the caller, who meets it when it waits for that job.
class AheadWorker {
public:
    AheadWorker() = default;
    // Waits for a job still running; its error, if any, is dropped.
    ~AheadWorker();
    AheadWorker(const AheadWorker &) = delete;
    AheadWorker &operator=(const AheadWorker &) = delete;

    // Whether a second core is there to make working ahead pay: one the process may run
    // on (a process held to one core, as by taskset, gains nothing from a helper that
    // takes turns with it, and pays for the turns).
    static bool helps();

    // Starts the job on the helper after waiting for the one before; false, with the job
    // not run, when no thread can be had (the caller then does the work when it needs it).
    bool start(std::function<void()> job);
    // Waits until the job started last is done, doing it on the calling thread when the
    // helper has not begun it yet; returns its error (none when it did not raise, or
    // when no job was started since the last wait).
    std::exception_ptr wait();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job; // under m_mutex: the job asked for and not yet begun
    bool m_asked = false;        // under m_mutex
    bool m_stopping = false;     // under m_mutex
    std::exception_ptr m_error;  // the last job's, handed out by wait()
    std::thread m_helper;
};

} // namespace tamvid
