#include "base/AheadWorker.h"

#include <new>
#include <system_error>

#include <sched.h>

namespace tamvid {
namespace {

// Runs the job, taken out of the worker; its error, if it raised one.
std::exception_ptr run(const std::function<void()> &job)
{
    try {
        job();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

bool AheadWorker::helps()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return CPU_COUNT(&allowed) >= 2;
    return std::thread::hardware_concurrency() >= 2;
}

AheadWorker::~AheadWorker()
{
    if (!m_helper.joinable())
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_asked; });
        m_stopping = true;
    }
    m_changed.notify_all();
    m_helper.join();
}

bool AheadWorker::start(std::function<void()> job)
{
    wait();
    if (!m_helper.joinable()) {
        try {
            m_helper = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job = std::move(job);
        m_error = nullptr;
        m_asked = true;
    }
    m_changed.notify_all();
    return true;
}

std::exception_ptr AheadWorker::wait()
{
    if (!m_helper.joinable())
        return nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_asked && m_job) {
        // The helper has not begun the job (the other core is busy elsewhere): the
        // caller does it now rather than wait for the helper's turn.
        std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        lock.unlock();
        const std::exception_ptr error = run(job);
        lock.lock();
        m_asked = false;
        m_error = nullptr;
        lock.unlock();
        m_changed.notify_all();
        return error;
    }
    m_changed.wait(lock, [this] { return !m_asked; });
    std::exception_ptr error = m_error;
    m_error = nullptr;
    return error;
}

void AheadWorker::work()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only a job not yet begun: one the caller took back is the caller's.
        m_changed.wait(lock, [this] { return (m_asked && m_job) || m_stopping; });
        if (m_stopping)
            return;
        std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        lock.unlock();
        const std::exception_ptr error = run(job); // the caller's to meet when it waits
        lock.lock();
        m_error = error;
        m_asked = false;
        lock.unlock();
        m_changed.notify_all();
    }
}

} // namespace tamvid
