#!/usr/bin/env bash
# Installs what is missing, builds the window, and starts it on its default picture.
# Without a display, it builds the command-line tool instead, shows it hiding a line in
# the default picture and reading it back, and says how to see the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Building the command-line tool (tamvid-cli; the first build takes a few minutes)..."
  cmake --build build --target tamvid-cli tamvid_resources
  cat <<'TEXT'

There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot
open here. tamvid-cli does the same work from a shell; here it hides a line in the
window's default picture, build/app/Athena.bmp, and reads it back:

TEXT
  mkdir -p build/demo
  line='Meet me at the old mill at six.'
  echo "\$ printf '$line' | build/cli/tamvid-cli hide build/app/Athena.bmp - build/demo/secret.png"
  printf '%s' "$line" | build/cli/tamvid-cli hide build/app/Athena.bmp - build/demo/secret.png
  echo "\$ build/cli/tamvid-cli capacity build/app/Athena.bmp"
  build/cli/tamvid-cli capacity build/app/Athena.bmp
  echo "\$ build/cli/tamvid-cli reveal build/app/Athena.bmp build/demo/secret.png"
  build/cli/tamvid-cli reveal build/app/Athena.bmp build/demo/secret.png
  echo
  cat <<'TEXT'

build/cli/tamvid-cli --help tells the rest. To see the window, run this from a desktop
session, or give it a virtual display (installed above with xvfb and xauth):
  xvfb-run -a bash scripts/run.sh
TEXT
  exit 0
fi

echo "Building the window (tamvid; the first build takes a few minutes)..."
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
