#!/usr/bin/env bash
# Gathers the seed corpus of every fuzz target into OUT/<target>/ (default
# build-fuzz/seeds): the public corpora of ../shared/corpus where present, and small
# files made here (JPEG variants through cjpeg and jpegtran, icons of every image kind,
# placeable metafiles, message texts). Nothing is written into the repository.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
out="${1:-$root/build-fuzz/seeds}"
shared="$(cd "$root/.." && pwd)/shared/corpus"

rm -rf "$out"
mkdir -p "$out"/{fuzz_bmp,fuzz_jpeg,fuzz_icon,fuzz_metafile,fuzz_message,fuzz_jpeg_rows}

if [ -d "$shared/bmpsuite" ]; then
  for d in g q b; do
    for f in "$shared/bmpsuite/$d"/*.bmp; do
      [ -e "$f" ] && cp "$f" "$out/fuzz_bmp/$d-$(basename "$f")"
    done
  done
fi
if [ -d "$shared/metafile" ]; then
  # The largest files only slow every mutation down; the rest cover the same records.
  find "$shared/metafile" -maxdepth 1 \( -name '*.emf' -o -name '*.wmf' \) -size -120k \
    -exec cp {} "$out/fuzz_metafile/" \;
fi

# JPEG variants made from small bitmaps: baseline, progressive, greyscale, restart
# intervals, arithmetic coding, 4:2:0 and 4:4:4 sampling, optimized tables.
jpeg_sources=()
if [ -d "$shared/bmpsuite/g" ]; then
  jpeg_sources=("$shared/bmpsuite/g/rgb24.bmp" "$shared/bmpsuite/g/pal8gs.bmp" "$shared/bmpsuite/g/pal8.bmp")
fi
python3 "$here/make-seeds.py" "$out"
jpeg_sources+=("$out/gradient.bmp")
if command -v cjpeg >/dev/null && command -v jpegtran >/dev/null; then
  i=0
  for src in "${jpeg_sources[@]}"; do
    [ -e "$src" ] || continue
    i=$((i + 1))
    cjpeg -quality 75 "$src" > "$out/fuzz_jpeg/$i-baseline.jpg"
    cjpeg -quality 30 -progressive "$src" > "$out/fuzz_jpeg/$i-progressive.jpg"
    cjpeg -grayscale "$src" > "$out/fuzz_jpeg/$i-grey.jpg"
    cjpeg -grayscale -progressive "$src" > "$out/fuzz_jpeg/$i-grey-progressive.jpg"
    cjpeg -restart 1 "$src" > "$out/fuzz_jpeg/$i-restart.jpg"
    cjpeg -arithmetic "$src" > "$out/fuzz_jpeg/$i-arithmetic.jpg"
    cjpeg -sample 1x1 -optimize "$src" > "$out/fuzz_jpeg/$i-444-optimized.jpg"
    cjpeg -sample 2x1 -quality 95 "$src" > "$out/fuzz_jpeg/$i-422.jpg"
    jpegtran -progressive -arithmetic "$out/fuzz_jpeg/$i-baseline.jpg" > "$out/fuzz_jpeg/$i-progressive-arithmetic.jpg"
  done
fi
rm -f "$out/gradient.bmp"
# The JPEG row reader reads what the JPEG decoder reads (fuzz_make_raster_seeds adds
# the kinds cjpeg does not make).
find "$out/fuzz_jpeg" -type f -exec cp {} "$out/fuzz_jpeg_rows/" \;
for t in fuzz_bmp fuzz_jpeg fuzz_icon fuzz_metafile fuzz_message fuzz_jpeg_rows; do
  echo "$t: $(find "$out/$t" -type f | wc -l) seeds"
done
