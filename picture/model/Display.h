#pragma once

namespace tamvid {

// What the display reported once at start-up. Without a screen (command line, tests)
// it is a 32-bit display at 96 logical pixels per inch.
struct DisplayInfo {
    int bitsPerPixel = 32;
    int logicalDpiY = 96;
};

const DisplayInfo &display();
void setDisplay(const DisplayInfo &info);

} // namespace tamvid
