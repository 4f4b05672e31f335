#!/usr/bin/env bash
# Builds the Debian package build/tamvid_<version>_<arch>.deb from the CMake build
# (CPack's DEB generator over the install rules, dependencies from dpkg-shlibdeps) and
# checks it: lintian, appstreamcli validate, desktop-file-validate and man --warnings on
# the files as the package holds them. Extra arguments go to the CMake configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --packaging
echo "Building tamvid and tamvid-cli (log: build/package-build.log)..."
mkdir -p build
if ! bash scripts/build.sh "$@" >build/package-build.log 2>&1; then
  tail -n 40 build/package-build.log >&2
  echo "package.sh: the build failed (whole log: build/package-build.log)" >&2
  exit 1
fi
rm -f build/tamvid_*.deb
(cd build && cpack -G DEB >package-cpack.log 2>&1) || {
  cat build/package-cpack.log >&2
  echo "package.sh: cpack failed" >&2
  exit 1
}
deb=$(ls build/tamvid_*.deb)
echo "Built $deb; checking it..."

# The files as the package holds them.
tree=build/package-tree
rm -rf "$tree"
dpkg-deb -x "$deb" "$tree"
failed=0
check() {
  local name=$1
  shift
  local out
  if out=$("$@" 2>&1); then
    echo "  $name: passed"
  else
    echo "  $name: FAILED"
    echo "$out" | sed 's/^/    /'
    failed=1
  fi
}
# lintian: errors and warnings fail; what remains is justified in packaging/lintian-overrides.
lintian_check() {
  local out
  out=$(lintian --fail-on error,warning --suppress-tags-from-file packaging/lintian-overrides "$deb" 2>&1) \
    || { echo "$out"; return 1; }
  [ -z "$out" ] || echo "$out" >&2
}
check "lintian" lintian_check
check "appstreamcli validate" appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml
check "desktop-file-validate" desktop-file-validate "$tree"/usr/share/applications/*.desktop
man_check() {
  local page out
  for page in "$tree"/usr/share/man/man1/*.1.gz; do
    out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || { echo "$page: $out"; return 1; }
  done
}
check "man --warnings" man_check
check "bash -n on the completion" bash -n "$tree"/usr/share/bash-completion/completions/tamvid-cli
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
if ((failed)); then
  echo "package.sh: $deb fails its checks" >&2
  exit 1
fi
echo "package.sh: $deb passed its checks (apt-get install ./$deb installs it)"
