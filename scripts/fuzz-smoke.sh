#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a few seconds
# on its seeds, so a reader that crashes, trips a sanitizer, hangs or grows past 1 GiB
# on a known kind of input fails the run. Seconds per target: FUZZ_SECONDS (default 20).
# Any finding is left in build-fuzz/findings/ and makes the script exit non-zero. The
# time limit per input is 30 s, not the 10 s of long runs, so that a busy machine does
# not turn a slow seed into a false hang.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
targets=(fuzz_bmp fuzz_jpeg fuzz_icon fuzz_metafile fuzz_message fuzz_png fuzz_tiff fuzz_webp fuzz_gif fuzz_heif fuzz_avif
  fuzz_png_rows fuzz_jpeg_rows fuzz_tiff_rows)
declare -A dicts=([fuzz_bmp]=bmp [fuzz_jpeg]=jpeg [fuzz_icon]=icon [fuzz_metafile]=metafile [fuzz_message]=message
  [fuzz_png]=png [fuzz_tiff]=tiff [fuzz_webp]=webp [fuzz_gif]=gif [fuzz_heif]=heif [fuzz_avif]=heif
  [fuzz_png_rows]=png [fuzz_jpeg_rows]=jpeg [fuzz_tiff_rows]=tiff)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMVID_BUILD_FUZZ=ON -DTAMVID_BUILD_TESTS=OFF -DTAMVID_BUILD_APP=OFF -DTAMVID_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers
bash fuzz/make-seeds.sh "$build/seeds"
ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_make_raster_seeds" "$build/seeds" # x265 keeps a block to the end

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}"
findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"
failed=()
for t in "${targets[@]}"; do
  work="$build/work/$t"
  rm -rf "$work"
  mkdir -p "$work"
  echo "== $t: ${seconds}s"
  dict=()
  [ -n "${dicts[$t]:-}" ] && dict=(-dict="fuzz/dict/${dicts[$t]}.dict")
  if ! "$build/fuzz/$t" "$work" "$build/seeds/$t" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=1024 -malloc_limit_mb=1024 \
      -artifact_prefix="$findings/$t-" -print_final_stats=1 >"$build/work/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "$build/work/$t.log"
  else
    grep -E '^stat::number_of_executed_units|cov: ' "$build/work/$t.log" | tail -n 2
  fi
done
if ((${#failed[@]})); then
  echo "fuzz-smoke: findings in ${failed[*]} (inputs in $findings)"
  echo "fuzz-smoke: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
  exit 1
fi
echo "fuzz-smoke: ${#targets[@]} passed, 0 failed"
