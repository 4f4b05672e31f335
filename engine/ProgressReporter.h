#pragma once

namespace tamvid {

// The progress sink of the hiding engine: a maximum and a position, minimum always 0.
// The window connects it to its progress bar, tamvid-cli to its terminal bar.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual void setPosition(int position) = 0;
};

// For callers that do not show progress.
class NullProgress final : public ProgressReporter {
public:
    void setMaximum(int) override {}
    void setPosition(int) override {}
};

} // namespace tamvid
