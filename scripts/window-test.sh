#!/usr/bin/env bash
# The real window in a virtual display: builds only the window (tamvid and Athena.bmp),
# then starts it in Xvfb with openbox and drives it with real key events (xdotool)
# through its real dialogs and boxes (scripts/window-test.py). Screenshots of every step
# and the programs' output stay in the output folder (build/window-test, or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/window-test}"
bash scripts/install-deps.sh
echo "Building the window (tamvid)..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tamvid
echo "Driving the window in a virtual display; screenshots go to $out/screenshots"
python3 scripts/window-test.py --program build/app/tamvid --out "$out"
