#pragma once

namespace tamvid {

// The width and height of the bitmap that opening a picture gives, for questions that
// need only the size (how many characters a picture holds).
struct ProbedSize {
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

} // namespace tamvid
