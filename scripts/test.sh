#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite without a display.
# The package manager, the build and ctest write to logs in build/; the screen gets a
# line per step, any failure in full, and a summary: what passed, what was skipped and
# why. Extra arguments go to the CMake configuration (CI passes -DTAMVID_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
echo "Building tamvid, tamvid-cli and the tests (log: build/build.log)..."
if ! bash scripts/build.sh "$@" >build/build.log 2>&1; then
  grep -E -A8 'error:|FAILED:' build/build.log | head -n 80 >&2 || tail -n 40 build/build.log >&2
  echo "test.sh: the build failed (whole log: build/build.log)" >&2
  exit 1
fi
warnings=$(grep -c 'warning:' build/build.log || true)
echo "Running the tests (log: build/ctest.log)..."
status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)" \
  >build/ctest.log 2>&1 || status=$?
if ((status)); then
  # Everything but the passing tests' lines: the failures with their output.
  grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^ +Start +[0-9]+: ' build/ctest.log >&2 || true
fi
# One line per test: "n/N Test #i: name .... Passed 0.1 sec", "***Skipped", "***Failed"...
results='^ *[0-9]+/[0-9]+ Test +#[0-9]+: '
ran=$(grep -c -E "$results" build/ctest.log || true)
passed=$(grep -c -E "$results.* Passed +[0-9.]+ sec\$" build/ctest.log || true)
skipped=$(grep -c -E "$results.*\*\*\*Skipped " build/ctest.log || true)
# Measurements on large files, registered but disabled (DISABLED_): run by hand.
disabled=$(grep -c -E "$results.*\*\*\*Not Run \(Disabled\)" build/ctest.log || true)
failed=$((ran - passed - skipped - disabled))
echo
echo "test.sh: $passed tests passed, $failed failed, $skipped skipped; the build gave $warnings warnings."
if ((disabled)); then
  echo "$disabled measurements on large files not run (disabled; each says how to run it by hand)."
fi
# ctest names skipped tests without their reason; gtest's output in the log has it.
log=build/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q ': Skipped$' "$log"; then
  echo "Skipped, and why:"
  awk '/^[0-9]+\/[0-9]+ Test: /{test=$3} /: Skipped$/{getline reason; print "  " test ": " reason}' "$log"
fi
echo "Not run here (CI runs them): the window in a virtual display (scripts/window-test.sh), the"
echo "sanitizer build (scripts/sanitize.sh), the fuzz run (scripts/fuzz-smoke.sh) and the Debian"
echo "package (scripts/package.sh, scripts/package-test.sh)."
exit "$status"
