#pragma once

#include "engine/ProgressReporter.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace tamvid {

// A one-line progress bar on a terminal. The engine reports once per row or character,
// which can be millions of times: the clock is read only when the position crosses one
// of a thousand steps of the maximum, and the line is redrawn at most 20 times a second.
class TerminalProgress final : public ProgressReporter {
public:
    explicit TerminalProgress(std::FILE *stream);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress &) = delete;
    TerminalProgress &operator=(const TerminalProgress &) = delete;

    // The word shown after the bar for the steps that follow.
    void setLabel(std::string label);
    void setMaximum(int maximum) override;
    void setPosition(int position) override;
    // Removes the bar so that later output starts on a clean line.
    void clear();

private:
    void draw();

    std::FILE *m_stream;
    std::string m_label;
    int m_maximum = 0;
    int m_position = 0;
    long m_step = -1;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace tamvid
