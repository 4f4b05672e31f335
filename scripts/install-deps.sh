#!/usr/bin/env bash
# Installs, from Debian 12's packages, everything Tamvid needs to build, test and run;
# with --packaging also the tools that build and check the Debian package. The package
# manager's output goes to build/install-deps.log and is shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libpng-dev zlib1g-dev libtiff-dev libwebp-dev libgif-dev libheif-dev libavif-dev
  libgtest-dev libgmock-dev
  python3 python3-pil
  # the encrypted pipe's test: a message encrypted with gpg before it is hidden
  gnupg
  # the file writer's fault cases: ACLs and extended attributes to keep
  acl attr
  # the test that each input is opened once counts the opens of a run
  strace
  # the PNG writer: deflate (ISA-L); pngcheck checks its files in the tests
  libisal-dev pngcheck
  clang libclang-rt-14-dev llvm
  # the window test: a virtual display, a window manager, key events, screenshots, the clipboard
  xvfb xauth openbox xdotool imagemagick xclip x11-utils
)
if [ "${1:-}" = --packaging ]; then
  # the Debian package: dpkg-shlibdeps, its checks (lintian, AppStream, the desktop
  # entry, the manual pages) and the installed completion's loader
  packages+=(dpkg-dev file lintian appstream desktop-file-utils man-db bash-completion)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  mkdir -p build
  log=build/install-deps.log
  echo "Installing ${#missing[@]} missing packages (log: $log): ${missing[*]}"
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
      --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "install-deps.sh: the package manager failed (whole log: $log)" >&2
    exit 1
  fi
fi
