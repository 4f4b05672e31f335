/*
 * Keeps one process-wide callback and passes each message to it at once; without one, messages are
 * dropped.
 */
#include "base/ShortData.h"

#include <utility>

namespace tamvid {

namespace {
std::function<void(const std::string &)> g_observer;
}

void setShortDataObserver(std::function<void(const std::string &text)> observer)
{
    g_observer = std::move(observer);
}

void noteShortData(const std::string &text)
{
    if (g_observer)
        g_observer(text);
}

} // namespace tamvid
