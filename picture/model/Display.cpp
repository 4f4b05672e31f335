/*
 * Keeps one process-wide display description, with its defaults until setDisplay replaces it.
 */
#include "picture/model/Display.h"

namespace tamvid {

namespace {
DisplayInfo g_display;
}

const DisplayInfo &display()
{
    return g_display;
}

void setDisplay(const DisplayInfo &info)
{
    g_display = info;
}

} // namespace tamvid
