#!/usr/bin/env python3
"""The costly metafiles in the real window: for each file of a folder (written by
tamvid-make-costly-metafiles), starts build/app/tamvid in Xvfb with openbox, opens the
file through the Metafile entry of Open Original Image with real keys, and measures the
wall time from Return in the dialog until Encrypt Image is enabled (the picture is shown)
and the program's peak memory (VmHWM) at that moment; then Reset and Exit, which must end
the program with status 0. A measurement for the notes, not a test: it prints a table.

    python3 scripts/window-costly.py --program build/app/tamvid --files FOLDER --out OUT
"""

import argparse
import importlib.machinery
import os
import shutil
import sys
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("window_test", os.path.join(here, "window-test.py"))
wt = types.ModuleType(loader.name)
loader.exec_module(wt)


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--files", required=True, help="folder of metafiles")
    parser.add_argument("--out", required=True)
    parser.add_argument("--timeout", type=float, default=300, help="seconds allowed for one file")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    names = sorted(n for n in os.listdir(args.files) if n.lower().endswith((".emf", ".wmf")))
    s = wt.Session(out, os.path.abspath(args.program))
    roads = wt.Roads(s, out)
    rows = []
    status = 0
    try:
        s.start_display()
        for name in names:
            path = os.path.abspath(os.path.join(args.files, name))
            s.start_program()
            s.main_window()
            s.key("alt+i")
            s.wait_window("Open Original Image")
            roads.choose_filter(2)
            s.type(path)
            s.key("Return")
            started = time.monotonic()
            wt.TIMEOUT = args.timeout
            s.expect_enabled(name, "Encrypt", "Decrypt", "Open", "Message", "Exit", "Reset")
            seconds = time.monotonic() - started
            peak = peak_memory_kib(s.app.pid)
            s.shot(os.path.splitext(name)[0])
            wt.TIMEOUT = 60
            s.key("alt+r")
            s.expect_enabled(name + ": reset", "Open", "Message", "Exit", "Reset")
            s.key("alt+e")
            wt.wait_until(s.program_ended, "the program to end")
            rows.append((name, seconds, peak / 1024.0, s.app.returncode))
            if s.app.returncode != 0:
                status = 1
    except wt.Failure as failure:
        try:
            s.shot("failure")
        except Exception:
            pass
        print("FAILED: %s (screenshots in %s)" % (failure, s.shots), file=sys.stderr)
        status = 1
    finally:
        s.stop()
    print("| File | Open to shown (s, wall, includes screenshot polling) | Peak memory (MiB) | Exit status |")
    print("|---|---|---|---|")
    for name, seconds, mib, code in rows:
        print("| %s | %.1f | %.0f | %d |" % (name, seconds, mib, code))
    return status


if __name__ == "__main__":
    sys.exit(main())
