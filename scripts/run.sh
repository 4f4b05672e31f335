#!/usr/bin/env bash
# Installs what is missing, builds the window, and starts it on its default picture.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
tamvid opens a window and needs a display: start this from a desktop session, or
give it a virtual display (Debian packages xvfb and xauth):
  xvfb-run -a bash scripts/run.sh
TEXT
  exit 1
fi
bash scripts/install-deps.sh
echo "Building the window (tamvid; the first build takes a few minutes)..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tamvid
# Qt wants a private runtime folder; a shell outside a desktop session has none.
runtime=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="$(mktemp -d "${TMPDIR:-/tmp}/tamvid-runtime.XXXXXX")"
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime"
fi
echo "Starting build/app/tamvid"
status=0
build/app/tamvid "$@" || status=$?
[ -z "$runtime" ] || rm -rf "$runtime"
exit "$status"
