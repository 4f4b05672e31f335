#!/usr/bin/env python3
"""Checks that every include points down the layers of the tree, and that Qt stays in
the window and the painter.

Top folders, bottom to top: base < picture < message < engine < cli, app (the two
programs side by side: neither includes the other). Inside picture/, each folder is a
layer of its own (the map in docs/ARCHITECTURE.md lists them):

    1 model/     2 layout/     3 modules/     4 dib/
    5 bmp/, jpeg/, icon/, png/, metafile/   (the codecs, side by side)
    6 formats/, draw/                       (the two modules, side by side)
    7 open/

A file may include its own folder and any lower layer; an include of a higher layer,
or of another folder of the same layer, is reported with the file, its line and the
include, and the check fails. Two more rules:

- Qt is the window's and the painter's: a Qt header (<QImage>, <QtCore/...>) is
  included only in app/ and picture/draw/, so every other target builds and links
  without Qt (tamvid-cli starts without it, and loads draw/ as a module).
- The programs open pictures through picture/open/ and hold them as picture/model/
  objects: cli/ includes no other folder of picture/ (no codec), so that the command
  line follows the same routes as the window. A folder missing from these tables fails too, so that a
new folder is given its place. Includes are read as written: "picture/bmp/BmpCodec.h"
from the top of the tree (a name without a folder is the including file's own folder).

Usage: scripts/check-layers.py [ROOT]   (ROOT: the checkout, by default this script's
parent folder). Exit status 0 when every include points down, 1 otherwise.
"""

import os
import re
import sys

TOP_LAYERS = {"base": 0, "picture": 1, "message": 2, "engine": 3, "cli": 4, "app": 4}
PICTURE_LAYERS = {
    "model": 1,
    "layout": 2,
    "modules": 3,
    "dib": 4,
    "bmp": 5, "jpeg": 5, "icon": 5, "png": 5, "metafile": 5,
    "formats": 6, "draw": 6,
    "open": 7,
}
# Includes between folders of the same layer that docs/ARCHITECTURE.md explains, as
# (from folder, to folder); none today.
SAME_LAYER_ALLOWED = set()

# The units that may include Qt's headers.
QT_ALLOWED = {("app", None), ("picture", "draw")}
# The folders of picture/ that cli/ may include.
CLI_PICTURE_FOLDERS = {"model", "open"}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A Qt header: <QImage>, <QtGui/QImage>, <QtCore>.
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*<(Q[A-Za-z0-9_]*(/[^>]*)?)>')


def unit_of(path):
    """The checked unit of a path from the top of the tree: ("picture", folder) inside
    picture/, (top folder, None) elsewhere; None outside the checked folders."""
    parts = path.split("/")
    top = parts[0]
    if top not in TOP_LAYERS:
        return None
    if top == "picture":
        # Files right in picture/ (its CMakeLists.txt) are no layer's.
        return ("picture", parts[1]) if len(parts) > 2 else ("picture", None)
    return (top, None)


def describe(unit):
    top, folder = unit
    return f"picture/{folder}/" if folder else f"{top}/"


def rank(unit):
    top, folder = unit
    if top == "picture" and folder is not None:
        return PICTURE_LAYERS.get(folder)
    return TOP_LAYERS[top]


def check_include(source, target):
    """None when the include from unit source to unit target points down; the reason
    otherwise."""
    if source == target:
        return None
    if source[0] != target[0]:
        # Between top folders.
        if TOP_LAYERS[target[0]] < TOP_LAYERS[source[0]]:
            return None
        return f"{source[0]}/ may include only the folders below it ({lower_tops(source[0])})"
    if source[0] != "picture":
        return None
    # Between folders of picture/.
    source_rank, target_rank = rank(source), rank(target)
    if target_rank < source_rank:
        return None
    if target_rank == source_rank and (source[1], target[1]) in SAME_LAYER_ALLOWED:
        return None
    where = "in the same layer as" if target_rank == source_rank else "above"
    return f"{describe(target)} (layer {target_rank}) is {where} {describe(source)} (layer {source_rank})"


def lower_tops(top):
    below = [name for name, r in TOP_LAYERS.items() if r < TOP_LAYERS[top]]
    return ", ".join(f"{name}/" for name in below) or "none"


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    failures = []
    checked = 0
    for top in TOP_LAYERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                source = unit_of(path)
                if source[0] == "picture" and source[1] is not None and source[1] not in PICTURE_LAYERS:
                    failures.append(f"{path}: the folder picture/{source[1]}/ has no layer "
                                    "(add it to scripts/check-layers.py and the map in docs/ARCHITECTURE.md)")
                    continue
                checked += 1
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        qt = QT_INCLUDE.match(line)
                        if qt and source not in QT_ALLOWED:
                            failures.append(f"{path}:{number}: includes <{qt.group(1)}>: Qt is included only in "
                                            "app/ and picture/draw/ (move the code that needs it there)")
                            continue
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = match.group(1)
                        target = unit_of(included)
                        if target is None:
                            # A name without a known top folder: the including file's folder.
                            local = os.path.normpath(os.path.join(os.path.dirname(path), included))
                            target = unit_of(local.replace(os.sep, "/"))
                            if target is None:
                                continue
                        if target[0] == "picture" and target[1] is not None and target[1] not in PICTURE_LAYERS:
                            failures.append(f"{path}:{number}: includes {included}: "
                                            f"picture/{target[1]}/ has no layer")
                            continue
                        if (source == ("cli", None) and target[0] == "picture" and target[1] is not None
                                and target[1] not in CLI_PICTURE_FOLDERS):
                            failures.append(f"{path}:{number}: includes {included}: cli/ includes of picture/ "
                                            "only open/ and model/ (no codec)")
                            continue
                        reason = check_include(source, target)
                        if reason:
                            failures.append(f"{path}:{number}: includes {included}: {reason}")
    for failure in failures:
        print(f"check-layers: {failure}", file=sys.stderr)
    if failures:
        print(f"check-layers: {len(failures)} include(s) break the layers", file=sys.stderr)
        return 1
    print(f"check-layers: {checked} files, every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
