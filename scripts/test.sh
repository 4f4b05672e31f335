#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "Building tamvid, tamvid-cli and the tests..."
bash scripts/build.sh
status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)" || status=$?
# ctest names skipped tests without their reason; gtest's output in the log has it.
log=build/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q ': Skipped$' "$log"; then
  echo "Skipped, and why:"
  awk '/^[0-9]+\/[0-9]+ Test: /{test=$3} /: Skipped$/{getline reason; print "  " test ": " reason}' "$log"
fi
exit "$status"
