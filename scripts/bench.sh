#!/usr/bin/env bash
# Measures tamvid-cli against the floor (bench/floor.c: the least work a plain C program
# does for the same job, its buffers on transparent huge pages) and against its peers
# (steghide, bench/peer_pil.py) on a generated 6000 x 4000 picture and a 10 KB message,
# and prints the ratios of the median times. Files live on /dev/shm, so every input is
# in the page cache and no output waits for a disk.
#
#     scripts/bench.sh              everything below
#     scripts/bench.sh --quick      fewer runs, no Google Benchmark suite
#     scripts/bench.sh --png        the PNG group only: hide to .png against hide to .bmp,
#                                   hide to .bmp against cp of its target, both hides on both
#                                   cores and on one (taskset -c 0), Python+PIL, the sizes, and
#                                   pngcheck and PIL on the file
#     scripts/bench.sh --originals  the PNG and JPEG originals only, read a batch of rows at a
#                                   time: reveal against decode, hide against another build's
#                                   (TAMVID_BENCH_BASELINE_CLI), and the peak memory of hide
#                                   and info with 16384 x 16384 originals
#
# Environment: TAMVID_BENCH_BUILD (build folder, default build-bench), TAMVID_BENCH_CLI
# (the tamvid-cli to measure, default the one built there: another build's, to compare
# before and after with the same floor and peers), TAMVID_BENCH_DIR
# (work folder, default /dev/shm/tamvid-bench), TAMVID_BENCH_BASELINE_CLI (another build's
# tamvid-cli, today's, whose hide of the PNG and JPEG originals is measured beside ours), WIDTH and HEIGHT (6000 x 4000), ROUNDS
# and RUNS (3 rounds of hyperfine with 5 runs of each command; the medians are taken
# over all of them, so that the commands of a group take turns as the load changes).
#
# Installs what it needs and is missing (hyperfine, steghide, Google Benchmark, djpeg
# and cjpeg, PIL) with apt-get when it runs as root. The project's CI never runs it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAMVID_BENCH_BUILD:-$root/build-bench}
work=${TAMVID_BENCH_DIR:-/dev/shm/tamvid-bench}
width=${WIDTH:-6000}
height=${HEIGHT:-4000}
rounds=${ROUNDS:-3}
runs=${RUNS:-5}
quick=0
png_only=0
originals_only=0
baseline=${TAMVID_BENCH_BASELINE_CLI:-}
if [[ "${1:-}" == "--originals" ]]; then
    originals_only=1
elif [[ "${1:-}" == "--quick" ]]; then
    quick=1
    rounds=1
    runs=${RUNS:-5}
elif [[ "${1:-}" == "--png" ]]; then
    png_only=1
fi

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v steghide >/dev/null || need+=(steghide)
command -v djpeg >/dev/null && command -v cjpeg >/dev/null || need+=(libjpeg-turbo-progs)
[[ -e /usr/include/benchmark/benchmark.h ]] || need+=(libbenchmark-dev)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
command -v /usr/bin/time >/dev/null || need+=(time)
command -v pngcheck >/dev/null || need+=(pngcheck)
if ((${#need[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "bench.sh: missing ${need[*]}; install them (apt-get install ${need[*]})" >&2
        exit 1
    fi
    echo "bench.sh: installing ${need[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMVID_BUILD_BENCH=ON \
    -DTAMVID_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tamvid-cli tamvid-formats tamvid-draw tamvid-floor tamvid-make-picture tamvid-bench \
    tamvid-window-bench >/dev/null

cli=${TAMVID_BENCH_CLI:-$build/cli/tamvid-cli}
floor=$build/bench/tamvid-floor
peer="/usr/bin/python3 $root/bench/peer_pil.py"
huge="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"

mkdir -p "$work"
cd "$work"
"$build/bench/tamvid-make-picture" "$width" "$height" original.bmp
"$build/bench/tamvid-make-picture" 600 400 small.bmp
cjpeg -quality 90 original.bmp >original.jpg
# 10 KB of text without line breaks, so that every program hides the same bytes.
/usr/bin/python3 -c "import random; random.seed(1)
print(''.join(random.choice('abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ.,') for _ in range(10240)), end='')" \
    >message.txt
"$cli" hide original.bmp message.txt target.bmp
steghide embed -cf original.bmp -ef message.txt -p pw -sf steg.bmp -f -q
cp original.bmp floor-original.bmp

# hyperfine over one group of commands, ROUNDS times; the results as JSON files.
group() {
    local name=$1
    shift
    for ((r = 0; r < rounds; ++r)); do
        hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$name-$r.json" "$@" \
            >/dev/null 2>"$name-$r.log" || { cat "$name-$r.log" >&2; exit 1; }
    done
}

# PNG targets and the least a hide can do: the same hide to a .png name, against the hide
# to a bitmap file, which is set against `cp` of a bitmap target (reading a file of that
# size and writing it whole, the physical floor of a hide), both hides again on one core
# (taskset -c 0), and PIL writing the same PNG; the file must be one that pngcheck and
# PIL take, with the bitmap file's pixels.
png_group() {
    group png \
        "$cli hide original.bmp message.txt out-cli.bmp" \
        "$cli hide original.bmp message.txt out-cli.png" \
        "$peer hide original.bmp message.txt out-peer.png" \
        "cp target.bmp out-cp.bmp" \
        "taskset -c 0 $cli hide original.bmp message.txt out-one.bmp" \
        "taskset -c 0 $cli hide original.bmp message.txt out-one.png"
    pngcheck -q out-cli.png || { echo "bench.sh: pngcheck refuses out-cli.png" >&2; exit 1; }
    /usr/bin/python3 -c "import sys
from PIL import Image
sys.exit(Image.open('out-cli.png').tobytes() != Image.open('out-cli.bmp').convert('RGB').tobytes())" \
        || { echo "bench.sh: out-cli.png does not hold out-cli.bmp's pixels" >&2; exit 1; }
}

# PNG and JPEG originals, read a batch of rows at a time: reveal of a 10 KB message
# against a decode of the original, hide against the baseline build's, and the peak
# memory of hide and info with 16384 x 16384 originals (the pictures made once, kept in
# the work folder).
originals() {
    [[ -e original.png ]] || "$cli" decode original.bmp original.png
    "$cli" hide original.png message.txt target-png.bmp
    "$cli" hide original.jpg message.txt target-jpg.bmp
    local commands=(
        "$cli decode original.png out-png.bmp"
        "$cli reveal original.png target-png.bmp"
        "$cli hide original.png message.txt out-png-hide.bmp"
        "$cli decode original.jpg out-jpg.bmp"
        "$cli reveal original.jpg target-jpg.bmp"
        "$cli hide original.jpg message.txt out-jpg-hide.bmp")
    if [[ -n $baseline ]]; then
        commands+=("$baseline hide original.png message.txt out-png-base.bmp"
                   "$baseline hide original.jpg message.txt out-jpg-base.bmp")
    fi
    group originals "${commands[@]}"
    if [[ ! -e big.jpg ]]; then
        "$build/bench/tamvid-make-picture" 16384 16384 big.bmp
        "$cli" decode big.bmp big.png
        cjpeg -quality 90 big.bmp >big.jpg
        rm -f big.bmp
    fi
    local png_kb jpg_kb
    png_kb=$(/usr/bin/time -f %M "$cli" hide big.png message.txt big-png.bmp 2>&1 >/dev/null | tail -1)
    jpg_kb=$(/usr/bin/time -f %M "$cli" hide big.jpg message.txt big-jpg.bmp 2>&1 >/dev/null | tail -1)
    rm -f big-png.bmp big-jpg.bmp
    local info_png_kb info_jpg_kb
    info_png_kb=$(/usr/bin/time -f %M "$cli" info big.png 2>&1 >/dev/null | tail -1)
    info_jpg_kb=$(/usr/bin/time -f %M "$cli" info big.jpg 2>&1 >/dev/null | tail -1)
    /usr/bin/python3 - "$rounds" "$png_kb" "$jpg_kb" "$([[ -n $baseline ]] && echo 1 || echo 0)" \
        "$info_png_kb" "$info_jpg_kb" <<'EOF'
import json, statistics, sys
rounds, png_kb, jpg_kb, with_base, info_png_kb, info_jpg_kb = (int(v) for v in sys.argv[1:7])
times, cpu = {}, {}
for r in range(rounds):
    for i, res in enumerate(json.load(open(f"originals-{r}.json"))["results"]):
        times.setdefault(i, []).extend(res["times"])
        cpu.setdefault(i, []).append(res["user"] + res["system"])
m = [(statistics.median(times[i]), statistics.mean(cpu[i])) for i in sorted(times)]
labels = ["decode original.png", "reveal against original.png", "hide original.png",
          "decode original.jpg", "reveal against original.jpg", "hide original.jpg",
          "baseline hide original.png", "baseline hide original.jpg"]
print("PNG and JPEG originals: median wall time (mean CPU time, user + system)")
for label, (wall, c) in zip(labels, m):
    print(f"  {label:<44} {wall * 1000:7.0f} ms {c * 1000:7.0f} ms")
def ratio(label, ours, base, goal):
    r = ours[0] / base[0]
    print(f"  {label:<44} {r:6.2f}x{'  ok' if r <= goal else f'  over {goal}x'}")
ratio("reveal / decode, PNG original", m[1], m[0], 0.1)
ratio("reveal / decode, JPEG original", m[4], m[3], 0.1)
if with_base:
    ratio("hide / baseline hide, PNG original", m[2], m[6], 0.6)
    ratio("hide / baseline hide, JPEG original", m[5], m[7], 1.0)
for command, label, kb in (("hide", "PNG", png_kb), ("hide", "JPEG", jpg_kb),
                           ("info", "PNG", info_png_kb), ("info", "JPEG", info_jpg_kb)):
    print(f"  {'peak memory of ' + command + ', 16384 x 16384 ' + label:<44} {kb / 1024:6.0f} MB{'  ok' if kb <= 64 * 1024 else '  over 64 MB'}")
EOF
}

echo "measuring (${width} x ${height}, $rounds x $runs runs of each command)..." >&2
if ((originals_only)); then
    originals
    exit 0
fi
if ((png_only)); then
    png_group
    /usr/bin/python3 - "$rounds" "$(stat -c %s out-cli.bmp)" "$(stat -c %s out-cli.png)" <<'EOF'
import json, statistics, sys
rounds, size_bmp, size_png = (int(v) for v in sys.argv[1:4])
times, cpu = {}, {}
for r in range(rounds):
    for i, res in enumerate(json.load(open(f"png-{r}.json"))["results"]):
        times.setdefault(i, []).extend(res["times"])
        cpu.setdefault(i, []).append(res["user"] + res["system"])
png = [(statistics.median(times[i]), statistics.mean(cpu[i])) for i in sorted(times)]
print("PNG targets: median wall time (mean CPU time, user + system)")
for label, (wall, c) in zip(("hide original.bmp message.txt t.bmp", "hide original.bmp message.txt t.png",
                             "python+PIL hide to .png", "cp of the .bmp target",
                             "taskset -c 0 hide ... t.bmp", "taskset -c 0 hide ... t.png"), png):
    print(f"  {label:<44} {wall * 1000:7.0f} ms {c * 1000:7.0f} ms")
def ratio_row(label, ours, base, goal):
    r = ours[0] / base[0]
    verdict = "" if goal is None else ("  ok" if r <= goal else f"  over {goal}x")
    print(f"  {label:<44} {r:6.2f}x {ours[1] / base[1]:9.2f}x{verdict}")
ratio_row("hide to .bmp / cp of its target", png[0], png[3], 1.1)
ratio_row("hide to .png / hide to .bmp", png[1], png[0], 2.5)
ratio_row("the same on one core (taskset -c 0)", png[5], png[4], None)
peer = png[2][0] / png[1][0]
print(f"  {'python+PIL hide to .png / hide to .png':<44} {peer:6.2f}x {png[2][1] / png[1][1]:9.2f}x{'  ok' if peer >= 3 else '  under 3x'}")
print(f"  {'size of the .png / the .bmp':<44} {size_png / size_bmp:6.2f}x{'  ok' if size_png <= size_bmp / 2 else '  over 0.5x'}")
EOF
    exit 0
fi
group hide \
    "$huge $floor hide original.bmp message.txt out-floor.bmp" \
    "$cli hide original.bmp message.txt out-cli.bmp" \
    "$cli hide --delta out-delta.bmp original.bmp message.txt out-cli2.bmp" \
    "steghide embed -cf original.bmp -ef message.txt -p pw -sf out-steg.bmp -f -q" \
    "$peer hide original.bmp message.txt out-peer.bmp"
png_group
group reveal \
    "$huge $floor reveal original.bmp target.bmp" \
    "$cli reveal original.bmp target.bmp" \
    "steghide extract -sf steg.bmp -p pw -xf out-steg.txt -f -q" \
    "$peer reveal original.bmp target.bmp"
group jpeg \
    "$cli decode --route jpeg original.jpg out-jpeg.bmp" \
    "$huge djpeg -dct float -bmp -outfile out-djpeg.bmp original.jpg" \
    "djpeg -dct float -bmp -outfile out-djpeg2.bmp original.jpg"
group capacity \
    "$cli capacity small.bmp" \
    "$cli capacity original.bmp" \
    "$cli capacity --route jpeg original.jpg" \
    "$cli --version"

# Peak memory (maximum resident set), median of five runs.
peak() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 3p
}
mem_floor=$(peak $huge "$floor" hide original.bmp message.txt out-floor.bmp)
mem_cli=$(peak "$cli" hide original.bmp message.txt out-cli.bmp)
mem_delta=$(peak "$cli" hide --delta out-delta.bmp original.bmp message.txt out-cli2.bmp)

size_bmp=$(stat -c %s out-cli.bmp)
size_png=$(stat -c %s out-cli.png)

/usr/bin/python3 - "$rounds" "$mem_floor" "$mem_cli" "$mem_delta" "$size_bmp" "$size_png" <<'EOF'
import json, statistics, sys

rounds = int(sys.argv[1])
mem_floor, mem_cli, mem_delta = (int(v) for v in sys.argv[2:5])
size_bmp, size_png = (int(v) for v in sys.argv[5:7])

def load(name):
    times, cpu = {}, {}
    for r in range(rounds):
        for i, res in enumerate(json.load(open(f"{name}-{r}.json"))["results"]):
            times.setdefault(i, []).extend(res["times"])
            cpu.setdefault(i, []).append(res["user"] + res["system"])
    return [(statistics.median(times[i]), statistics.mean(cpu[i])) for i in sorted(times)]

hide, reveal, jpeg, cap, png = load("hide"), load("reveal"), load("jpeg"), load("capacity"), load("png")

def row(label, ours, base, goal=None):
    wall, cpu = ours[0] / base[0], ours[1] / base[1]
    verdict = "" if goal is None else ("  ok" if wall <= goal else f"  over {goal}x")
    print(f"  {label:<44} {wall:6.2f}x {cpu:9.2f}x{verdict}")

print("ratios of median wall time (and of mean CPU time, user + system):")
print(f"  {'':<44} {'wall':>7} {'cpu':>10}")
row("hide / floor hide", hide[1], hide[0], 1.2)
row("hide --delta / floor hide", hide[2], hide[0], 1.8)
row("reveal / floor reveal", reveal[1], reveal[0], 1.2)
row("decode --route jpeg / djpeg (huge pages)", jpeg[0], jpeg[1], 1.2)
row("decode --route jpeg / djpeg (plain)", jpeg[0], jpeg[2])
row("capacity 24 MP / capacity 0.24 MP", cap[1], cap[0])
row("capacity --route jpeg / capacity 0.24 MP", cap[2], cap[0])
row("capacity 0.24 MP / --version (start-up)", cap[0], cap[3])
print("PNG targets, and the floor of writing a target:")
row("hide to .bmp / cp of its target", png[0], png[3], 1.1)
row("hide to .png / hide to .bmp", png[1], png[0], 2.5)
row("the same on one core (taskset -c 0)", png[5], png[4])
def peer_row(label, theirs, ours, goal):
    wall, cpu = theirs[0] / ours[0], theirs[1] / ours[1]
    print(f"  {label:<44} {wall:6.2f}x {cpu:9.2f}x{'  ok' if wall >= goal else f'  under {goal}x'}")
peer_row("python+PIL hide to .png / hide to .png", png[2], png[1], 3)
print(f"  {'size of the .png / the .bmp':<44} {size_png / size_bmp:6.2f}x{'  ok' if size_png <= size_bmp / 2 else '  over 0.5x'}")
print("against the peers (their time / ours: how many times faster we are):")
row("steghide embed / hide", hide[3], hide[1])
row("python+PIL hide / hide", hide[4], hide[1])
row("steghide extract / reveal", reveal[2], reveal[1])
row("python+PIL reveal / reveal", reveal[3], reveal[1])
row("python+PIL hide / floor hide (the floor's lead)", hide[4], hide[0])
print("peak memory of hide (maximum resident set):")
print(f"  hide / floor hide          {mem_cli / mem_floor:6.2f}x{'  ok' if mem_cli <= 1.15 * mem_floor else '  over 1.15x'}")
print(f"  hide --delta / floor hide  {mem_delta / mem_floor:6.2f}x")
print("start-up of tamvid-cli (--version): %.0f ms wall, %.0f ms CPU; floor hide: %.0f ms wall"
      % (cap[3][0] * 1000, cap[3][1] * 1000, hide[0][0] * 1000))
EOF

# The outputs agree: the floor and tamvid-cli write the same target.
cmp -s out-floor.bmp out-cli.bmp && echo "floor and tamvid-cli wrote the same target" \
    || echo "bench.sh: the floor's target differs from tamvid-cli's" >&2

originals

echo "the window (offscreen), Encrypt and Decrypt Image against the same engine calls:"
"$build/bench/tamvid-window-bench" original.bmp message.txt target.bmp 9 2>/dev/null | sed 's/^/  /'

if ((!quick)); then
    echo "hot paths (Google Benchmark, 3000 x 2000):"
    TAMVID_BENCH_DIR="$work" "$build/bench/tamvid-bench" --benchmark_min_time=0.2 2>/dev/null | sed 's/^/  /'
fi
