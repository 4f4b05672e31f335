#!/usr/bin/env python3
"""Runs tamvid-cli over mutated picture files and checks that every run ends well.

Each mutant of a small seed (a bitmap, JPEG, icon, metafile, PNG, TIFF or another format
read through a library: the public corpora and the fuzz seeds) gets flipped bytes, a
truncation or extreme header values, and then goes through `tamvid-cli decode` (by
extension and, for JPEG and metafile seeds, by their route), `tamvid-cli reveal` (as the
target against a small original, and as the original) and, for the kinds read a batch of
rows at a time (bitmap, PNG, JPEG, TIFF), `tamvid-cli hide` into a file and by the whole
picture (with --delta, into a device for the others: /dev/null), which must end
alike and write the same target. A run passes when it ends with status 0 or 1, by itself within the time
limit, with at most one line on standard error (exactly one, "tamvid-cli: ...", for
status 1), and its peak resident memory stays under the limit. Failing mutants are kept
with the reason. Exit status 0 when every run passed.

  scripts/mutate-cli.py --cli build/cli/tamvid-cli --count 3000 [--seed 1] [--jobs 2]
"""
import argparse
import concurrent.futures
import filecmp
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = {"fuzz_bmp": "bmp", "fuzz_jpeg": "jpg", "fuzz_icon": "ico", "fuzz_metafile": None}
# The kinds read a batch of rows at a time by hide (bitmap files by their own reader,
# the others by their row readers), whose targets are checked against the whole picture's.
ROW_READ = ("bmp", "png", "jpg", "tif", "tiff")
MAX_SEED_BYTES = 64 * 1024
EXTREMES16 = [0, 1, 0x7F, 0xFF, 0x7FFF, 0x8000, 0xFFFF]
EXTREMES32 = [0, 1, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x40000, 46341, 65535 * 8]


def gather_seeds(work):
    seeds_dir = os.path.join(work, "seeds")
    subprocess.run(["bash", os.path.join(ROOT, "fuzz", "make-seeds.sh"), seeds_dir], check=True,
                   stdout=subprocess.DEVNULL)
    seeds = []
    for kind, ext in KINDS.items():
        folder = os.path.join(seeds_dir, kind)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.getsize(path) > MAX_SEED_BYTES or os.path.getsize(path) == 0:
                continue
            suffix = ext or name.rsplit(".", 1)[-1].lower()
            with open(path, "rb") as f:
                seeds.append((name, suffix, f.read()))
    # Run-length originals taller than reveal's first read, whose top rows reveal reads.
    seeds.append(("rle8-tall.bmp", "bmp", run_length_bitmap(45, 150, False)))
    seeds.append(("rle4-tall.bmp", "bmp", run_length_bitmap(37, 130, True)))
    # PNG and TIFF originals of the kinds their row readers take, taller than reveal's
    # first read.
    for colour_type, depth in ((2, 8), (6, 8), (3, 4), (0, 16), (0, 1), (4, 8)):
        seeds.append(("png-%d-%d.png" % (colour_type, depth), "png", png_file(33, 90, colour_type, depth)))
    seeds.append(("strips-rgb.tif", "tif", tiff_file(29, 80, 3, 7)))
    seeds.append(("strip-grey.tif", "tif", tiff_file(31, 70, 1, 70)))
    return seeds


def png_file(width, height, colour_type, depth):
    """A PNG of the colour type and depth, each row of another filter type (the filter
    byte only: the bytes are what the filter gives back), a palette and its transparency
    for colour type 3."""
    import zlib
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    row_bytes = (width * channels * depth + 7) // 8
    raw = bytearray()
    for y in range(height):
        raw.append(y % 5)
        raw += bytes((x * 7 + y * 13) & 0xFF for x in range(row_bytes))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if colour_type == 3:
        out += chunk(b"PLTE", bytes((i * 16) & 0xFF for i in range(3 * (1 << depth))))
        out += chunk(b"tRNS", bytes((255 - i * 40) & 0xFF for i in range(1 << depth // 2)))
    data = zlib.compress(bytes(raw), 6)
    for i in range(0, len(data), 700):  # several IDAT chunks
        out += chunk(b"IDAT", data[i:i + 700])
    return out + chunk(b"IEND", b"")


def tiff_file(width, height, samples, rows_per_strip):
    """A little-endian TIFF of uncompressed 8-bit strips: grey (1 sample) or RGB (3)."""
    row = samples * width
    pixels = bytes((i * 5 + i // row * 11) & 0xFF for i in range(row * height))
    strips = [pixels[i:i + row * rows_per_strip] for i in range(0, len(pixels), row * rows_per_strip)]
    entries = []
    data_at = 8
    offsets = []
    for s in strips:
        offsets.append(data_at)
        data_at += len(s)
    extra = bytearray()
    extra_at = data_at

    def array(values, fmt):
        nonlocal extra
        at = extra_at + len(extra)
        for v in values:
            extra += struct.pack(fmt, v)
        return at
    bits_at = array([8] * samples, "<H") if samples > 1 else None
    offsets_at = array(offsets, "<I") if len(strips) > 1 else offsets[0]
    counts_at = array([len(s) for s in strips], "<I") if len(strips) > 1 else len(strips[0])
    if len(extra) % 2:
        extra += b"\0"
    ifd_at = extra_at + len(extra)
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, samples, bits_at if bits_at else 8),
               (259, 3, 1, 1), (262, 3, 1, 2 if samples == 3 else 1), (273, 4, len(strips), offsets_at),
               (277, 3, 1, samples), (278, 3, 1, rows_per_strip), (279, 4, len(strips), counts_at),
               (284, 3, 1, 1)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHI", tag, kind, count)
        ifd += struct.pack("<I", value) if kind == 4 or count > 1 and kind == 3 and count * 2 > 4 else struct.pack("<HH", value, 0)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_at) + b"".join(strips) + bytes(extra) + ifd


def run_length_bitmap(width, height, four_bits):
    """A run-length bitmap (RLE4 or RLE8) taller than reveal's first read of 64 rows: runs,
    literal groups and a delta code on every 37th row."""
    data = bytearray()
    y = 0
    while y < height:
        if y % 37 == 20 and y + 2 < height:
            data += bytes([0, 2, 1, 2])
            y += 2
            continue
        x = 0
        while x < width:
            n = min(width - x, 3 + (x + y) % 7)
            if (x + y) % 2 or n < 3:
                index = (x * 7 + y) % (16 if four_bits else 256)
                data += bytes([n, (index << 4 | (index + 5) % 16) if four_bits else index])
            else:
                values = [(x + i * 3 + y * 5) % (16 if four_bits else 256) for i in range(n)]
                if four_bits:
                    values = [(values[i] << 4) | (values[i + 1] if i + 1 < n else 0) for i in range(0, n, 2)]
                literal = bytes([0, n]) + bytes(values)
                data += literal + (b"\0" if len(values) % 2 else b"")
            x += n
        data += bytes([0, 0])
        y += 1
    data += bytes([0, 1])
    colours = 16 if four_bits else 256
    table = b"".join(bytes([i * 37 % 256, 255 - i * 13 % 256, i * 101 % 256, 0]) for i in range(colours))
    offset = 14 + 40 + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4 if four_bits else 8, 2 if four_bits else 1,
                       len(data), 2835, 2835, colours, 0)
    return header + info + table + bytes(data)


def header_offsets(suffix, data):
    """Offsets of the fields a reader sizes or places things by: (offset, width in bytes)."""
    if suffix == "bmp":
        fields = [(2, 4), (10, 4), (14, 4), (18, 4), (22, 4), (26, 2), (28, 2), (30, 4), (34, 4), (46, 4),
                  (54, 4), (58, 4)]
        if data[14:18] == b"\x0c\0\0\0":
            fields += [(18, 2), (20, 2), (22, 2), (24, 2)]
        return fields
    if suffix == "jpg":
        fields = []
        i = 2
        while i + 4 <= len(data) and data[i] == 0xFF:
            marker = data[i + 1]
            length = struct.unpack(">H", data[i + 2:i + 4])[0]
            fields.append((-(i + 2), 2))  # big-endian segment length
            if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
                fields += [(-(i + 5), 2), (-(i + 7), 2), (i + 9, 1), (i + 4, 1)]
            if marker == 0xDA:
                fields += [(i + 4, 1)]
                break
            i += 2 + length
        return fields
    if suffix == "ico":
        fields = [(2, 2), (4, 2)]
        count = struct.unpack("<H", data[4:6])[0] if len(data) >= 6 else 0
        for e in range(min(count, 4)):
            base = 6 + 16 * e
            fields += [(base, 1), (base + 1, 1), (base + 6, 2), (base + 8, 4), (base + 12, 4)]
            if base + 16 <= len(data):
                off = struct.unpack("<I", data[base + 12:base + 16])[0]
                fields += [(off, 4), (off + 4, 4), (off + 8, 4), (off + 14, 2), (off + 16, 4), (off + 32, 4),
                           (off + 16, 4)]
        return fields
    if suffix == "emf":
        fields = [(4, 4), (24, 4), (28, 4), (32, 4), (36, 4), (48, 4), (52, 4), (56, 2), (72, 4), (76, 4),
                  (80, 4), (84, 4)]
        pos = struct.unpack("<I", data[4:8])[0] if len(data) >= 8 else len(data)
        while pos + 8 <= len(data) and len(fields) < 400:
            size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
            fields += [(pos + 4, 4), (pos + 8, 4), (pos + 12, 4), (pos + 16, 4)]
            if size < 8:
                break
            pos += size
        return fields
    if suffix == "wmf":
        fields = [(6, 2), (8, 2), (10, 2), (12, 2), (14, 2), (22 + 6, 4), (22 + 12, 4)]
        pos = 22 + 18
        while pos + 6 <= len(data) and len(fields) < 400:
            size = struct.unpack("<I", data[pos:pos + 4])[0]
            fields += [(pos, 4), (pos + 6, 2), (pos + 8, 2), (pos + 10, 2)]
            if size < 3:
                break
            pos += size * 2
        return fields
    return []


def fix_wmf_checksum(data):
    if len(data) >= 22 and data[:4] == b"\xd7\xcd\xc6\x9a":
        checksum = 0
        for (w,) in struct.iter_unpack("<H", bytes(data[:20])):
            checksum ^= w
        data[20:22] = struct.pack("<H", checksum)


def mutate(rng, suffix, seed):
    data = bytearray(seed)
    kind = rng.choice(["flip", "flip", "truncate", "extreme", "extreme", "mixed"])
    if kind in ("extreme", "mixed"):
        fields = [f for f in header_offsets(suffix, data) if abs(f[0]) + f[1] <= len(data)]
        for _ in range(rng.randint(1, 3)):
            if not fields:
                break
            off, width = rng.choice(fields)
            big_endian = off < 0
            off = abs(off)
            if width == 1:
                data[off] = rng.choice([0, 1, 2, 3, 4, 0x7F, 0x80, 0xFF])
            elif width == 2:
                data[off:off + 2] = struct.pack(">H" if big_endian else "<H", rng.choice(EXTREMES16))
            else:
                data[off:off + 4] = struct.pack("<I", rng.choice(EXTREMES32))
        if suffix == "wmf" and rng.random() < 0.7:
            fix_wmf_checksum(data)
    if kind in ("flip", "mixed"):
        for _ in range(rng.randint(1, 8)):
            if not data:
                break
            i = rng.randrange(min(len(data), 512) if rng.random() < 0.7 else len(data))
            data[i] = data[i] ^ (1 << rng.randrange(8)) if rng.random() < 0.5 else rng.randrange(256)
    if kind == "truncate" or (kind == "mixed" and rng.random() < 0.3):
        data = data[:rng.randrange(len(data) + 1)]
    return kind, bytes(data)


# The warnings of a picture whose data ends before the picture does.
SHORT_DATA_WARNINGS = (
    ": Premature end of JPEG file; the missing rows are grey",
    ": Pixel data ends before the picture does; the missing pixels are zero",
)

class Runner:
    def __init__(self, cli, timeout, max_rss_mb, failures_dir):
        self.cli = cli
        self.timeout = timeout
        self.max_rss_kb = max_rss_mb * 1024
        self.failures_dir = failures_dir
        self.lock = threading.Lock()
        self.runs = 0
        self.failures = 0
        self.peak_kb = 0
        self.statuses = {}

    def run(self, args, cwd, stdout_name=None):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        out = open(os.path.join(cwd, stdout_name), "wb") if stdout_name else subprocess.DEVNULL
        try:
            p = subprocess.Popen([self.cli] + args, cwd=cwd, stdout=out, stderr=subprocess.PIPE, env=env)
        finally:
            if stdout_name:
                out.close()
        timer = threading.Timer(self.timeout, lambda: p.kill())
        timer.start()
        stderr = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        return p.returncode, stderr.decode("latin-1"), usage.ru_maxrss

    def check(self, label, mutant, suffix, args, cwd, stdout_name=None):
        """Runs one command (its standard output into stdout_name in cwd, when given);
        returns its exit status and standard error."""
        code, stderr, rss_kb = self.run(args, cwd, stdout_name)
        # A picture whose data ends early is read as designed, with a warning of its own
        # besides the one line an error or another warning may say.
        lines = [line for line in stderr.splitlines() if not line.endswith(SHORT_DATA_WARNINGS)]
        problem = None
        if code < 0:
            problem = "signal %d%s" % (-code, " (time limit)" if -code == signal.SIGKILL else "")
        elif code not in (0, 1):
            problem = "exit status %d" % code
        elif code == 1 and (len(lines) != 1 or not lines[0].startswith("tamvid-cli: ")):
            problem = "status 1 without a one-line message"
        elif code == 0 and len(lines) > 1:
            problem = "more than one line on standard error"
        elif rss_kb > self.max_rss_kb:
            problem = "peak memory %d MiB" % (rss_kb // 1024)
        with self.lock:
            self.runs += 1
            self.peak_kb = max(self.peak_kb, rss_kb)
            self.statuses[code] = self.statuses.get(code, 0) + 1
            if problem:
                self.failures += 1
                n = self.failures
        if problem:
            self.keep(n, label, mutant, suffix, args, problem, stderr)
        return code, stderr

    def keep(self, n, label, mutant, suffix, args, problem, stderr):
        base = os.path.join(self.failures_dir, "failure-%04d" % n)
        with open(base + "." + suffix, "wb") as f:
            f.write(mutant)
        with open(base + ".txt", "w") as f:
            f.write("%s\n%s\ntamvid-cli %s\n%s" % (label, problem, " ".join(args), stderr))
        print("FAIL %s: %s: %s | %s" % (label, problem, " ".join(args), stderr.strip()[:200]), flush=True)

    def disagree(self, label, mutant, suffix, args, problem):
        with self.lock:
            self.failures += 1
            n = self.failures
        self.keep(n, label, mutant, suffix, args, problem, "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "tamvid-cli"))
    ap.add_argument("--count", type=int, default=3000, help="mutants to make")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per run")
    ap.add_argument("--max-rss-mb", type=int, default=1024)
    ap.add_argument("--failures", default=None, help="folder for failing mutants (default: a temporary one)")
    opts = ap.parse_args()

    work = tempfile.mkdtemp(prefix="tamvid-mutate-")
    failures_dir = opts.failures or os.path.join(work, "failures")
    os.makedirs(failures_dir, exist_ok=True)
    seeds = gather_seeds(work)
    original = None
    for name, suffix, data in seeds:
        if name == "gradient.bmp":
            original = data
    with open(os.path.join(work, "original.bmp"), "wb") as f:
        f.write(original)
    secret_path = os.path.join(work, "secret.txt")
    # Long enough to reach past reveal's first read of 64 rows in the small seeds.
    secret = b"Mutants hide this.\r\n" * 40
    with open(secret_path, "wb") as f:
        f.write(secret)

    runner = Runner(os.path.abspath(opts.cli), opts.timeout, opts.max_rss_mb, failures_dir)
    rng = random.Random(opts.seed)
    jobs = []
    for i in range(opts.count):
        name, suffix, seed = rng.choice(seeds)
        kind, mutant = mutate(rng, suffix, seed)
        jobs.append((i, "%s %s #%d" % (name, kind, i), suffix, mutant))

    def one(job):
        i, label, suffix, mutant = job
        # A folder of its own: a slow mutant's files must not meet the next one's.
        d = os.path.join(work, "m%d" % i)
        os.makedirs(d, exist_ok=True)
        pic = "mutant." + suffix
        with open(os.path.join(d, pic), "wb") as f:
            f.write(mutant)
        original_path = os.path.join(work, "original.bmp")
        runs = [["decode", pic, "out.bmp"],
                ["reveal", original_path, pic, "message.txt"],
                ["reveal", pic, original_path, "message.txt"]]
        if suffix == "jpg":
            runs.append(["decode", "--route", "jpeg", pic, "out.bmp"])
            runs.append(["reveal", "--route", "jpeg", pic, original_path, "message.txt"])
        if suffix in ("emf", "wmf"):
            runs.append(["decode", "--route", "metafile", pic, "out.bmp"])
        for args in runs:
            runner.check(label, mutant, suffix, args, d)
        if suffix in ROW_READ:
            # hide writes the target of a bitmap file, PNG, JPEG or TIFF as it reads the
            # original; with --delta a bitmap file's is held whole, and so is any picture
            # whose delta goes to a device (/dev/null), which takes no row out of the
            # file's order. Both must end alike and write the same bytes.
            streamed = ["hide", "--truncate", pic, secret_path, "streamed.bmp"]
            for name in ("streamed.bmp", "whole.bmp"):
                if os.path.exists(os.path.join(d, name)):
                    os.remove(os.path.join(d, name))
            code1, err1 = runner.check(label, mutant, suffix, streamed, d)
            if suffix == "bmp":
                whole = ["hide", "--truncate", "--delta", "delta.bmp", pic, secret_path, "whole.bmp"]
                code2, err2 = runner.check(label, mutant, suffix, whole, d)
            else:
                whole = ["hide", "--truncate", "--delta", "/dev/null", pic, secret_path, "whole.bmp"]
                code2, err2 = runner.check(label, mutant, suffix, whole, d)
            if code1 >= 0 and code2 >= 0:
                # Streaming reads the rows after fitting the message, so its warnings
                # may come in another order.
                if code1 != code2 or sorted(err1.splitlines()) != sorted(err2.splitlines()):
                    runner.disagree(label, mutant, suffix, streamed, "hide and hide --delta end differently: %d %r, %d %r"
                                    % (code1, err1.strip(), code2, err2.strip()))
                elif code1 == 0:
                    # Compared a block at a time: this process's own peak memory would count in
                    # every later child's (a child's peak starts from its parent's at fork).
                    if not filecmp.cmp(os.path.join(d, "streamed.bmp"), os.path.join(d, "whole.bmp"), shallow=False):
                        runner.disagree(label, mutant, suffix, streamed, "hide and hide --delta write different targets")
                    else:
                        # reveal reads only the top rows the message needs; against the
                        # target just made it must give back exactly what was hidden: the
                        # message's first floor(width*height/8) bytes, as the window's
                        # comparison of the whole pictures does.
                        revealed = ["reveal", pic, "streamed.bmp", "revealed.txt"]
                        capacity = subprocess.run([runner.cli, "capacity", pic], cwd=d, capture_output=True)
                        code3 = capacity.returncode
                        code4, _ = runner.check(label, mutant, suffix, revealed, d)
                        if code3 != 0 or code4 != 0:
                            runner.disagree(label, mutant, suffix, revealed,
                                            "capacity or reveal fails where hide worked: %d, %d" % (code3, code4))
                        else:
                            with open(os.path.join(d, "revealed.txt"), "rb") as f:
                                got = f.read()
                            want = secret[:int(capacity.stdout)]
                            if got != want:
                                runner.disagree(label, mutant, suffix, revealed,
                                                "reveal gives %d bytes, not the %d hidden (first difference at %d)"
                                                % (len(got), len(want),
                                                   next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                                                        min(len(got), len(want)))))
        shutil.rmtree(d, ignore_errors=True)

    started = time.time()
    slots = [threading.Lock() for _ in range(opts.jobs * 4)]
    del slots
    # Jobs sharing a folder never run at once: i and i + jobs*4 are far apart in the queue.
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for _ in pool.map(one, jobs):
            pass
    elapsed = time.time() - started
    shutil.rmtree(os.path.join(work, "seeds"), ignore_errors=True)
    statuses = ", ".join("status %d: %d" % kv for kv in sorted(runner.statuses.items()))
    print("mutate-cli: %d mutants of %d seeds, %d runs in %.0f s (%s), peak memory %d MiB"
          % (opts.count, len(seeds), runner.runs, elapsed, statuses, runner.peak_kb // 1024))
    passed = runner.runs - runner.failures
    print("mutate-cli: %d passed, %d failed" % (passed, runner.failures))
    if runner.failures:
        print("mutate-cli: failing mutants in %s" % failures_dir)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
