#!/usr/bin/env bash
# Installs the Debian package that scripts/package.sh built, as a user would
# (apt-get install ./tamvid_*.deb, dependencies from Debian's archive), uses what it
# installed: tamvid-cli over a round trip from /usr/bin, its manual page and completion,
# the window's start-up from /usr/bin/tamvid in a virtual display; then removes it and
# checks that nothing of it stays. Needs root (or sudo); CI runs it on its own machine.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
deb=$(ls build/tamvid_*.deb)
log=build/package-test.log
: >"$log"
echo "Installing $deb (log: $log)..."
if dpkg-query -W -f='${Status}' tamvid 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test.sh: tamvid is installed already; remove it first (apt-get remove tamvid)" >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "./$deb" >>"$log" 2>&1 \
  || { tail -n 40 "$log" >&2; echo "package-test.sh: installing $deb failed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tamvid-package.XXXXXX")
status=0
(
  set -e
  cd "$work"
  [ "$(command -v tamvid-cli)" = /usr/bin/tamvid-cli ]
  [ "$(command -v tamvid)" = /usr/bin/tamvid ]
  cp /usr/libexec/tamvid/Athena.bmp original.bmp
  printf 'Hidden by the installed tamvid-cli\r\n' >message.txt
  # The round trip, to a bitmap file and to PNG (the PNG writer), the format module
  # (a PNG read back by content), and standard input as the original.
  tamvid-cli hide original.bmp message.txt target.bmp
  tamvid-cli hide original.bmp message.txt target.png
  tamvid-cli reveal original.bmp target.bmp >revealed.txt
  cmp message.txt revealed.txt
  tamvid-cli reveal - target.png <original.bmp >revealed-png.txt
  cmp message.txt revealed-png.txt
  tamvid-cli info target.png | grep -q ' format=png$'
  echo "  tamvid-cli round trip: passed"
  MANWIDTH=80 man --warnings tamvid-cli 2>&1 >/dev/null | { ! grep .; }
  MANWIDTH=80 man tamvid 2>/dev/null | grep -q 'no command line'
  echo "  man tamvid, man tamvid-cli: passed"
  bash -c 'source /usr/share/bash-completion/bash_completion
    COMP_WORDS=(tamvid-cli hide --route ""); COMP_CWORD=3; COMP_LINE="tamvid-cli hide --route "; COMP_POINT=${#COMP_LINE}
    _completion_loader tamvid-cli; _tamvid_cli tamvid-cli "" --route; [ "${COMPREPLY[*]}" = "auto bitmap jpeg metafile" ]'
  echo "  bash completion: passed"
) >>"$log" 2>&1 || status=$?
if ((status == 0)); then
  grep ': passed$' "$log"
  echo "  the window's start-up from /usr/bin/tamvid (virtual display; screenshots in build/window-installed)..."
  if python3 scripts/window-test.py --program /usr/bin/tamvid --out build/window-installed --start-only >>"$log" 2>&1; then
    echo "  the window's start-up: passed"
  else
    status=1
  fi
fi
rm -rf "$work"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq --purge tamvid >>"$log" 2>&1 || status=1
for path in /usr/bin/tamvid /usr/bin/tamvid-cli /usr/libexec/tamvid /usr/lib/tamvid /usr/share/metainfo/org.brelux.tamvid.metainfo.xml; do
  [ ! -e "$path" ] || { echo "package-test.sh: $path stays after removing the package" >>"$log"; status=1; }
done
if ((status)); then
  tail -n 40 "$log" >&2
  echo "package-test.sh: FAILED (whole log: $log)" >&2
  exit 1
fi
echo "package-test.sh: installed, used and removed $deb"
