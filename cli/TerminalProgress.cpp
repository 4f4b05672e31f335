/*
 * Draws a progress bar on one terminal line and redraws it in place. setPosition filters the
 * reports and calls draw when one is due; m_shown records whether a bar is on screen, so clear
 * writes nothing when there is none.
 */
#include "cli/TerminalProgress.h"

namespace tamvid {

namespace {

constexpr long kSteps = 1000;
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

} // namespace

TerminalProgress::TerminalProgress(std::FILE *stream) : m_stream(stream) {}

TerminalProgress::~TerminalProgress()
{
    clear();
}

void TerminalProgress::setLabel(std::string label)
{
    m_label = std::move(label);
}

void TerminalProgress::setMaximum(int maximum)
{
    m_maximum = maximum;
    // No position from 0 up gives step -1, so the first report on a new scale is not taken for a
    // repeat.
    m_step = -1;
}

void TerminalProgress::setPosition(int position)
{
    m_position = position;
    if (m_maximum <= 0)
        return;
    // Widened first, as position * 1000 overflows a 32-bit int above 2147483.
    long step = long((long long)position * kSteps / m_maximum);
    if (step == m_step)
        return;
    m_step = step;
    auto now = std::chrono::steady_clock::now();
    if (m_shown && now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;
    draw();
}

void TerminalProgress::draw()
{
    // Clamping keeps filled within 0 to 30; 50 of 200 gives 7 marks and 25%.
    long long position = m_position < 0 ? 0 : m_position > m_maximum ? m_maximum : m_position;
    int filled = int(position * kBarWidth / m_maximum);
    int percent = int(position * 100 / m_maximum);
    std::string bar(std::size_t(filled), '#');
    bar.append(std::size_t(kBarWidth - filled), '.');
    std::fprintf(m_stream, "\r[%s] %3d%% %s", bar.c_str(), percent, m_label.c_str());
    std::fflush(m_stream);
    m_shown = true;
}

void TerminalProgress::clear()
{
    if (!m_shown)
        return;
    // Carriage return and "erase line": the terminal is all this class ever draws on.
    std::fputs("\r\033[2K", m_stream);
    std::fflush(m_stream);
    m_shown = false;
}

} // namespace tamvid
