#!/usr/bin/env python3
"""The real window in a real display: starts build/app/tamvid in Xvfb with openbox and
drives it with real key events (xdotool) through its real dialogs and boxes, as a user
does. Every wait polls for what the user would see (a window with a title, a file, the
clipboard), never a fixed time. Screenshots of every step stay in the output folder.

Run through scripts/window-test.sh, which builds what this needs first."""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

MAIN_TITLE = "Brelux Tamvid - Steganography in Action"
BOX_TITLE = "tamvid"  # information and error boxes carry the application title
CONFIRM_TITLE = "Confirm"

# The window's client layout (fixed size): each button's rectangle and a point inside the
# message area.
BUTTONS = {
    "Encrypt": (7, 208, 98, 20),
    "Decrypt": (117, 208, 98, 20),
    "Open": (436, 208, 124, 20),
    "Message": (436, 234, 59, 20),
    "Exit": (570, 234, 73, 20),
    "Save": (570, 208, 73, 20),
    "Reset": (501, 234, 59, 20),
}
MEMO_POINT = (323, 420)
MEMO_TEXT_AREA = (12, 268, 620, 575)  # left, top, right, bottom: inside the area, right of the cursor
# A button's face: enabled (plain, hovered, pressed) and disabled.
ENABLED_FACES = {(0xFB, 0xFB, 0xF8), (0xFF, 0xFF, 0xFF), (0xD8, 0xD8, 0xD0)}
DISABLED_FACE = (0xEC, 0xEC, 0xE6)

CLIPBOARD_MARKER = "(clipboard marker of the window test)"
TIMEOUT = float(os.environ.get("WINDOW_TEST_TIMEOUT", "60"))


class Failure(Exception):
    pass


# ---- Fixtures -------------------------------------------------------------------------

def pixel_pattern(width, height):
    """A picture with some structure: rgb rows, top row first."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(((x * 4) & 0xFF, (y * 5) & 0xFF, ((x ^ y) * 3) & 0xFF))
        rows.append(bytes(row))
    return rows


def write_bmp(path, width, height):
    rows = pixel_pattern(width, height)
    stride = (width * 3 + 3) & ~3
    data = b"".join(bytes(reversed_rgb(r)) + b"\0" * (stride - width * 3) for r in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def reversed_rgb(row):
    out = bytearray(row)
    for i in range(0, len(out), 3):
        out[i], out[i + 2] = out[i + 2], out[i]
    return out


def write_jpeg(path, width, height):
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(pixel_pattern(width, height)))
    with open(path, "wb") as out:
        subprocess.run(["cjpeg", "-quality", "90", ppm], stdout=out, check=True)
    os.remove(ppm)


def write_wmf(path):
    """A placeable Windows metafile, 960 x 720 twips at 1440 per inch (64 x 48 pixels at 96
    pixels per inch): a solid brush and a rectangle."""
    def record(function, *params):
        return struct.pack("<IH", 3 + len(params), function) + struct.pack("<%dh" % len(params), *params)

    records = (
        record(0x02FC, 0, 0x3366, 0x0099, 0)  # CREATEBRUSHINDIRECT: solid, colour 0x00996633
        + record(0x012D, 0)  # SELECTOBJECT 0
        + record(0x041B, 600, 800, 120, 160)  # RECTANGLE bottom, right, top, left
        + record(0x0000)  # EOF
    )
    words = (18 + len(records)) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, words, 1, 7, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 960, 720, 1440, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", placeable):
        checksum ^= word
    with open(path, "wb") as f:
        f.write(placeable + struct.pack("<H", checksum) + header + records)


# ---- The display ----------------------------------------------------------------------

class Session:
    def __init__(self, out, program):
        self.out = out
        self.program = program
        self.shots = os.path.join(out, "screenshots")
        os.makedirs(self.shots, exist_ok=True)
        self.shot_number = 0
        self.processes = []
        self.log = open(os.path.join(out, "programs.log"), "w")
        # A home of its own: nothing of the user's configuration is read or written.
        home = os.path.join(out, "home")
        shutil.rmtree(home, ignore_errors=True)
        self.home = home
        runtime = os.path.join(home, "runtime")
        for folder in (home, os.path.join(home, ".config"), os.path.join(home, ".cache"),
                       os.path.join(home, ".local", "share"), runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        for name in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "SESSION_MANAGER",
                     "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.app = None

    # -- processes
    def start(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                             start_new_session=True, **kw)
        self.processes.append(p)
        return p

    def start_display(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start (see programs.log)")
        self.env["DISPLAY"] = ":" + number.decode()
        self.start(["openbox", "--sm-disable"])
        wait_until(lambda: self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
                   .stdout.find("window id") >= 0, "the window manager")
        self.x(["xdotool", "mousemove", "0", "0"])

    def stop(self):
        """Ends what this started, the display last, each before the next."""
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def x(self, args, check=True, input=None):
        r = subprocess.run(args, env=self.env, capture_output=True, text=True, input=input, timeout=TIMEOUT)
        if check and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(args), r.stderr.strip()))
        return r

    # -- the program
    def start_program(self, program=None):
        # WINDOW_TEST_WRAPPER runs the program under another, e.g. "gdb -batch -ex run -ex bt --args".
        wrapper = os.environ.get("WINDOW_TEST_WRAPPER", "").split()
        self.app = self.start(wrapper + [program or self.program], cwd=self.home)

    def program_ended(self):
        return self.app.poll() is not None

    # -- windows
    def windows(self, title):
        r = self.x(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], check=False)
        return [w for w in r.stdout.split()]

    def wait_window(self, title):
        found = []

        def seen():
            if self.app is not None and self.program_ended():
                raise Failure("the program ended (status %s) while waiting for %r" % (self.app.returncode, title))
            found[:] = self.windows(title)
            return bool(found)
        wait_until(seen, "a window titled %r" % title)
        window = found[-1]
        # Keys go to the active window: wait until the window manager made it active.
        wait_until(lambda: self.active() == window or self.activate(window), "window %r to be active" % title)
        return window

    def activate(self, window):
        self.x(["xdotool", "windowactivate", window], check=False)
        return self.active() == window

    def active(self):
        r = self.x(["xdotool", "getactivewindow"], check=False)
        return r.stdout.strip()

    def wait_gone(self, title):
        wait_until(lambda: not self.windows(title), "the window %r to close" % title)

    def key(self, *keys):
        self.x(["xdotool", "key", "--clearmodifiers", "--delay", "40"] + list(keys))

    def type(self, text):
        self.x(["xdotool", "type", "--clearmodifiers", "--delay", "15", text])

    def shot(self, name):
        self.shot_number += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_number, name))
        self.x(["import", "-window", "root", path])
        return path

    # -- what the user sees
    def main_window(self):
        return self.wait_window(MAIN_TITLE)

    def button_states(self):
        window = self.main_window()
        path = os.path.join(self.out, "window.rgb")
        self.x(["import", "-window", window, "-depth", "8", "rgb:" + path])
        geometry = self.x(["xwininfo", "-id", window]).stdout
        width = int(re.search(r"Width: (\d+)", geometry).group(1))
        with open(path, "rb") as f:
            pixels = f.read()
        states = {}
        for name, (bx, by, bw, bh) in BUTTONS.items():
            enabled = disabled = 0
            for y in range(by + 2, by + bh - 2):
                for x in range(bx + 2, bx + bw - 2):
                    at = (y * width + x) * 3
                    rgb = tuple(pixels[at:at + 3])
                    enabled += rgb in ENABLED_FACES
                    disabled += rgb == DISABLED_FACE
            if enabled == disabled:
                raise Failure("cannot tell whether %s is enabled (see the screenshots)" % name)
            states[name] = enabled > disabled
        return states

    def expect_enabled(self, step, *names):
        def check():
            states = self.button_states()
            last[:] = [states]
            return {n for n, on in states.items() if on} == set(names)
        last = []
        try:
            wait_until(check, "the enabled buttons to be %s" % ", ".join(names))
        except Failure as failure:
            if not last:
                raise Failure("%s: %s" % (step, failure))
            on = sorted(n for n, state in last[0].items() if state)
            raise Failure("%s: enabled buttons %s, expected %s" % (step, on, sorted(names)))

    def memo_text(self):
        """The message area's text, copied with Ctrl+A, Ctrl+C. Copying an empty area leaves
        the clipboard as it was, so it holds a marker first: the marker reads as empty."""
        window = self.main_window()
        # xclip stays in the background to serve the marker: it must not hold our pipes.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=self.env, input=CLIPBOARD_MARKER.encode(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)
        self.x(["xdotool", "mousemove", "--window", window, str(MEMO_POINT[0]), str(MEMO_POINT[1]), "click", "1"])
        self.x(["xdotool", "mousemove", "0", "0"])
        self.key("ctrl+a", "ctrl+c")
        text = self.x(["xclip", "-o", "-selection", "clipboard"], check=False).stdout
        return "" if text == CLIPBOARD_MARKER else text

    def memo_looks_empty(self):
        """No pixel of the message area but white, away from the text cursor at its left."""
        window = self.main_window()
        path = os.path.join(self.out, "window.rgb")
        self.x(["import", "-window", window, "-depth", "8", "rgb:" + path])
        width = int(re.search(r"Width: (\d+)", self.x(["xwininfo", "-id", window]).stdout).group(1))
        with open(path, "rb") as f:
            pixels = f.read()
        (left, top, right, bottom) = MEMO_TEXT_AREA
        for y in range(top, bottom):
            row = pixels[(y * width + left) * 3:(y * width + right) * 3]
            if row.count(b"\xff") != len(row):
                return False
        return True

    def expect_memo(self, step, expected):
        """The area's text read through the clipboard. An empty area is also seen to be
        empty: a copy the program has not made yet reads as empty too."""
        seen = []

        def check():
            seen[:] = [self.memo_text()]
            return seen[0] == expected and (expected or self.memo_looks_empty())
        try:
            wait_until(check, "the message area", timeout=min(TIMEOUT, 20))
        except Failure:
            raise Failure("%s: the message area holds %r, expected %r" % (step, seen[0] if seen else None, expected))


def wait_until(predicate, what, timeout=None):
    deadline = time.monotonic() + (timeout or TIMEOUT)
    delay = 0.05
    while True:
        if predicate():
            return
        if time.monotonic() > deadline:
            raise Failure("timed out after %g s waiting for %s" % (timeout or TIMEOUT, what))
        time.sleep(delay)
        delay = min(delay * 1.5, 0.5)


# ---- The roads ------------------------------------------------------------------------

class Roads:
    def __init__(self, s, files):
        self.s = s
        self.files = files
        self.folder_number = 0

    def fresh_folder(self, name):
        """Each file in a folder of its own, which no dialog has listed yet: the dialog's
        name field then completes into a folder that is still loading when Return comes."""
        self.folder_number += 1
        folder = os.path.join(self.files, "%02d-%s" % (self.folder_number, name))
        os.makedirs(folder)
        return folder

    def accept_dialog(self, title, path, filter_steps=None):
        s = self.s
        s.wait_window(title)
        if filter_steps is not None:
            self.choose_filter(filter_steps)
        s.type(path)
        s.shot(title.replace(" ", "-") + "-typed")
        s.key("Return")
        s.wait_gone(title)
        s.shot(title.replace(" ", "-") + "-closed")  # no completion popup may stay behind

    def choose_filter(self, steps):
        """Picks the filter entry (numbered from 0) with the keyboard: Alt+T reaches the
        file type list, Home and Down choose the entry, Alt+N goes back to the name."""
        s = self.s
        s.key("alt+t")
        s.key("Home", *(["Down"] * steps))
        s.key("alt+n")

    def cancel_dialog(self, title):
        s = self.s
        s.wait_window(title)
        s.shot(title.replace(" ", "-") + "-before-cancel")
        s.key("Escape")
        s.wait_gone(title)

    def box(self, title, answer="Return"):
        s = self.s
        s.wait_window(title)
        s.shot("box-" + title)
        s.key(answer)
        s.wait_gone(title)

    def road(self, name, original, message, filter_steps=None):
        """The whole road: open an original by typing its path, Message from a file,
        Encrypt Image, Save Image, Reset, open the same original, Decrypt Image with the
        saved file, Yes, and the message back in the area."""
        s = self.s
        folder = self.fresh_folder(name)
        message_file = os.path.join(folder, "message.txt")
        with open(message_file, "w") as f:
            f.write(message)
        saved = os.path.join(self.fresh_folder(name + "-saved"), "hidden.bmp")

        s.main_window()
        s.key("alt+i")
        self.accept_dialog("Open Original Image", original, filter_steps)
        s.expect_enabled(name + ": original opened", "Encrypt", "Decrypt", "Open", "Message", "Exit", "Reset")
        # Straight after the dialog: a stray popup would take this key.
        s.key("alt+m")
        self.accept_dialog("Open Message to Encrypt", message_file)
        s.expect_memo(name + ": message loaded", message)
        s.shot(name + "-message-loaded")
        s.key("alt+e")
        s.expect_enabled(name + ": encrypted", "Encrypt", "Decrypt", "Open", "Message", "Exit", "Save", "Reset")
        s.shot(name + "-encrypted")
        s.key("alt+s")
        self.accept_dialog("Save Encrypted Image As", saved)
        wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 54, "the saved file " + saved)
        with open(saved, "rb") as f:
            if f.read(2) != b"BM":
                raise Failure("%s: the saved file is no bitmap file" % name)
        s.expect_enabled(name + ": saved", "Open", "Message", "Exit", "Reset")
        s.key("alt+r")
        s.expect_memo(name + ": after Reset", "")
        s.expect_enabled(name + ": reset", "Open", "Message", "Exit", "Reset")
        s.key("alt+i")
        self.accept_dialog("Open Original Image", original, filter_steps)
        s.expect_enabled(name + ": original opened again", "Encrypt", "Decrypt", "Open", "Message", "Exit",
                         "Reset")
        s.key("alt+d")
        # The dialog opens with the original's name selected: the typed path replaces it.
        self.accept_dialog("Open Encrypted Image File", saved)
        self.box(CONFIRM_TITLE, "alt+y")
        s.expect_memo(name + ": decrypted", message)
        s.shot(name + "-decrypted")
        return saved


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--start-only", action="store_true",
                        help="only start the program, check its window and end it with Exit")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    files = os.path.join(out, "files")
    os.makedirs(files)
    s = Session(out, os.path.abspath(args.program))
    step = "start"
    try:
        s.start_display()
        originals = os.path.join(files, "originals")
        os.makedirs(originals)
        bmp = os.path.join(originals, "original.bmp")
        write_bmp(bmp, 64, 48)
        jpeg = os.path.join(originals, "photo.dat")  # a JPEG the Bitmap File entry would not read
        write_jpeg(jpeg, 64, 48)
        wmf = os.path.join(originals, "drawing.bin")  # a metafile, read only by the Metafile entry
        write_wmf(wmf)
        small = os.path.join(originals, "small.bmp")
        write_bmp(small, 16, 8)  # holds 16 characters

        roads = Roads(s, files)
        step = "start-up"
        s.start_program()
        s.main_window()
        s.shot("started")
        s.expect_enabled("start-up", "Open", "Message", "Exit", "Reset")
        if args.start_only:
            step = "Exit"
            s.key("alt+e")  # Encrypt Image is disabled: Alt+E is Exit
            wait_until(s.program_ended, "the program to end")
            if s.app.returncode != 0:
                raise Failure("the program ended with status %d" % s.app.returncode)
            print("window start-up passed; screenshots in %s" % s.shots)
            return 0

        step = "road through the Bitmap File entry"
        roads.road("bitmap", bmp, "The quick brown fox jumps over the lazy dog 0123456789")
        step = "road through the Jpeg File entry"
        roads.road("jpeg", jpeg, "Hidden in a JPEG picture", filter_steps=1)
        step = "road through the Metafile entry"
        roads.road("metafile", wmf, "Hidden in a metafile", filter_steps=2)

        step = "cancelled dialogs"
        s.key("alt+i")
        roads.cancel_dialog("Open Original Image")
        s.expect_enabled("Open Original Image cancelled", "Encrypt", "Decrypt", "Open", "Message", "Exit", "Reset")
        s.key("alt+m")
        roads.cancel_dialog("Open Message to Encrypt")
        s.key("alt+d")
        roads.cancel_dialog("Open Encrypted Image File")
        # Decrypt Image still asks; No leaves nothing to show, so the area empties.
        roads.box(CONFIRM_TITLE, "alt+n")
        s.expect_memo("Decrypt's dialog cancelled, No", "")
        s.expect_enabled("Decrypt's dialog cancelled", "Encrypt", "Decrypt", "Open", "Message", "Exit", "Reset")
        s.key("alt+e")
        s.expect_enabled("encrypted", "Encrypt", "Decrypt", "Open", "Message", "Exit", "Save", "Reset")
        s.key("alt+s")
        roads.cancel_dialog("Save Encrypted Image As")
        s.expect_enabled("Save's dialog cancelled", "Open", "Message", "Exit", "Reset")

        step = "too long a message"
        s.key("alt+i")
        roads.accept_dialog("Open Original Image", small, filter_steps=0)
        folder = roads.fresh_folder("long")
        long_message = "A message of forty characters, too long."
        with open(os.path.join(folder, "long.txt"), "w") as f:
            f.write(long_message)
        s.key("alt+m")
        roads.accept_dialog("Open Message to Encrypt", os.path.join(folder, "long.txt"))
        s.expect_memo("too long: message loaded", long_message)
        s.key("alt+e")
        roads.box(BOX_TITLE)
        saved = os.path.join(folder, "long-hidden.bmp")
        s.key("alt+s")
        roads.accept_dialog("Save Encrypted Image As", saved)
        s.key("alt+i")
        roads.accept_dialog("Open Original Image", small)
        s.key("alt+d")
        roads.accept_dialog("Open Encrypted Image File", saved)
        roads.box(CONFIRM_TITLE, "alt+y")
        s.expect_memo("too long: what fitted", long_message[:16])

        step = "Exit"
        s.key("alt+r")
        s.expect_enabled("reset before Exit", "Open", "Message", "Exit", "Reset")
        s.shot("before-exit")
        s.key("alt+e")  # Encrypt Image is disabled: Alt+E is Exit
        wait_until(s.program_ended, "the program to end")
        if s.app.returncode != 0:
            raise Failure("the program ended with status %d" % s.app.returncode)

        step = "start-up without Athena.bmp"
        lonely = os.path.join(out, "without-athena")
        os.makedirs(lonely)
        program = os.path.join(lonely, "tamvid")
        shutil.copy2(s.program, program)
        s.start_program(program)
        # The error box comes before the window.
        roads.box(BOX_TITLE)
        s.main_window()
        s.shot("started-without-athena")
        s.expect_enabled("started without Athena.bmp", "Open", "Message", "Exit", "Reset")
        s.key("alt+e")
        wait_until(s.program_ended, "the program to end")

        leftovers = os.listdir(os.path.join(s.home, ".config"))
        if leftovers:
            raise Failure("the program wrote into the configuration folder: %s" % leftovers)
    except Failure as failure:
        try:
            s.shot("failure")
        except Exception:
            pass
        print("window test FAILED at %s: %s" % (step, failure), file=sys.stderr)
        print("screenshots: %s" % s.shots, file=sys.stderr)
        print("program output: %s" % os.path.join(out, "programs.log"), file=sys.stderr)
        return 1
    finally:
        s.stop()
    print("window test passed; screenshots in %s" % s.shots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
