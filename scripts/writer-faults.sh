#!/usr/bin/env bash
# The file writer's fault cases through tamvid-cli, as root and as an ordinary user
# (nobody, through runuser) when run as root:
#     scripts/writer-faults.sh [path/to/tamvid-cli]
# Each case says "ok" or "FAIL" with what it saw; the script fails when any case does.
# A case that needs root or a facility the machine lacks says "skip" and why. As root
# on a machine where fs.protected_symlinks is off, the script turns it on for its run
# and back off at the end (CI machines are its own).
set -euo pipefail
cd "$(dirname "$0")/.."
cli_source="$(realpath "${1:-build/cli/tamvid-cli}")"
make_picture="${MAKE_PICTURE:-build/bench/tamvid-make-picture}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tamvid-writer-faults.XXXXXX")"
chmod 0755 "$work"
restore_symlinks=""
cleanup() {
  [ -n "$restore_symlinks" ] && echo "$restore_symlinks" >/proc/sys/fs/protected_symlinks
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$cli_source" "$work/tamvid-cli"
cli="$work/tamvid-cli"

root=0
[ "$(id -u)" -eq 0 ] && root=1
failures=0
ok() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
skip() { echo "skip - $1"; }
# as_user COMMAND...: the command as nobody when run as root, else as the caller.
as_user() {
  if ((root)); then runuser -u nobody -- "$@"; else "$@"; fi
}
# expect NAME STATUS STDERR-PATTERN -- COMMAND...: runs the command and checks its exit
# status and that its standard error matches the pattern (grep -E).
expect() {
  local name="$1" status="$2" pattern="$3"
  shift 4
  local err rc=0
  err="$("$@" 2>&1 >/dev/null)" || rc=$?
  if [ "$rc" -ne "$status" ] || ! grep -Eq -- "$pattern" <<<"$err"; then
    fail "$name: exit $rc, stderr '$err'"
    return 1
  fi
  return 0
}
same() { cmp -s "$1" "$2"; }
# A 24-bit bitmap of W x H pixels with a gradient, written by Python when the bench's
# picture maker is not built.
picture() {
  if [ -x "$make_picture" ]; then
    "$make_picture" "$1" "$2" "$3" >/dev/null
  else
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
stride = (w * 3 + 3) & ~3
row = bytes((x * 7 + i) & 0xFF for x in range(w) for i in range(3)).ljust(stride, b'\0')
with open(path, 'wb') as f:
    f.write(b'BM' + struct.pack('<IHHI', 54 + stride * h, 0, 0, 54))
    f.write(struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0))
    for _ in range(h):
        f.write(row)
EOF
  fi
}

cd "$work"
picture 300 200 o.bmp
printf 'first message' >m1.txt
printf 'second message' >m2.txt
chmod 0644 o.bmp m1.txt m2.txt

# 1. Both or neither: a target with two names and a delta that cannot be written.
"$cli" hide o.bmp m1.txt t.bmp
ln t.bmp t2.bmp
cp t.bmp t.keep
if expect "hard-linked target, delta /dev/full" 1 "No space left on device" -- "$cli" hide --delta /dev/full o.bmp m2.txt t.bmp; then
  if same t.bmp t.keep && same t2.bmp t.keep && [ "$("$cli" reveal o.bmp t2.bmp -)" = "first message" ]; then
    ok "hard-linked target, delta /dev/full: both names keep the old message"
  else
    fail "hard-linked target, delta /dev/full: the target changed"
  fi
fi

# 2. A rewrite in place that cannot complete leaves the file as it was.
picture 600 600 big.bmp
"$cli" hide o.bmp m1.txt h.bmp
ln h.bmp h2.bmp
cp h.bmp h.keep
if expect "hard-linked target, ulimit -f" 1 "File too large" -- bash -c "ulimit -f 1000; exec '$cli' hide big.bmp m2.txt h.bmp"; then
  if same h.bmp h.keep && same h2.bmp h.keep; then
    ok "hard-linked target, ulimit -f: unchanged under both names"
  else
    fail "hard-linked target, ulimit -f: the file changed"
  fi
fi
if ((root)) && command -v unshare >/dev/null; then
  mkdir full
  # A 1200 KiB tmpfs in a mount namespace of its own holding a 1-link-too-many target
  # of 480 KiB: the new 1.4 MB cannot be written beside it.
  if expect "hard-linked target, full tmpfs" 1 "No space left on device" -- unshare -m bash -c "
      mount -t tmpfs -o size=1200k tmpfs full && cd full &&
      '$cli' hide ../o.bmp ../m1.txt f.bmp && head -c 480000 /dev/zero >>f.bmp && ln f.bmp f2.bmp && cp f.bmp ../f.keep &&
      { '$cli' hide ../big.bmp ../m2.txt f.bmp; rc=\$?; cmp -s f.bmp ../f.keep && cmp -s f2.bmp ../f.keep || rc=99;
        [ \"\$(ls -A | tr '\n' ' ')\" = 'f.bmp f2.bmp ' ] || rc=98; exit \$rc; }"; then
    ok "hard-linked target, full tmpfs: unchanged under both names, nothing left"
  fi
else
  skip "full tmpfs: mounting one needs root"
fi

# 3. ACLs and extended attributes are kept; the group keeps its ACL entry's rights.
if command -v setfacl >/dev/null && command -v setfattr >/dev/null; then
  "$cli" hide o.bmp m1.txt acl.bmp
  if setfacl -m u:nobody:rw-,g::r--,m::rw- acl.bmp 2>/dev/null && setfattr -n user.origin -v camera acl.bmp 2>/dev/null; then
    acl_before="$(getfacl -c acl.bmp)"
    mode_before="$(stat -c %a acl.bmp)"
    "$cli" hide o.bmp m2.txt acl.bmp
    if [ "$(getfacl -c acl.bmp)" = "$acl_before" ] && [ "$(stat -c %a acl.bmp)" = "$mode_before" ] \
      && [ "$(getfattr --only-values -n user.origin acl.bmp 2>/dev/null)" = camera ]; then
      ok "replacement keeps the ACL, the mode and user.origin"
    else
      fail "replacement lost metadata: $(getfacl -c acl.bmp | tr '\n' ' ') mode $(stat -c %a acl.bmp)"
    fi
  else
    skip "ACLs: the file system here keeps no ACLs or user attributes"
  fi
else
  skip "ACLs: setfacl or setfattr missing (packages acl and attr)"
fi

# 4. The kernel's protected_symlinks rule: a link planted by another user in a sticky
# world-writable folder is not followed by root.
if ((root)); then
  if [ "$(cat /proc/sys/fs/protected_symlinks)" != 1 ]; then
    restore_symlinks="$(cat /proc/sys/fs/protected_symlinks)"
    echo 1 >/proc/sys/fs/protected_symlinks
  fi
  mkdir -m 1777 sticky
  printf 'root only' >secret
  chmod 0600 secret
  runuser -u nobody -- ln -s "$work/secret" sticky/out.bmp
  runuser -u nobody -- ln -s "$work/planted" sticky/dangling.bmp
  expect "planted link to an existing file" 1 "Cannot create file sticky/out.bmp: Permission denied" -- "$cli" decode o.bmp sticky/out.bmp \
    && { [ "$(cat secret)" = "root only" ] && ok "planted link to an existing file is refused" || fail "the linked file changed"; }
  expect "planted dangling link" 1 "Cannot create file sticky/dangling.bmp: Permission denied" -- "$cli" decode o.bmp sticky/dangling.bmp \
    && { [ ! -e planted ] && ok "planted dangling link is refused" || fail "the dangling link's file was made"; }
else
  skip "protected_symlinks: a link owned by another user needs root"
fi

# 5 and 6. Rights of an ordinary user: a read-only file is refused; a writable file in
# a read-only folder is rewritten in place.
mkdir -m 0777 open closed
"$cli" hide o.bmp m1.txt open/ro.bmp
chmod 0444 open/ro.bmp
cp open/ro.bmp ro.keep
"$cli" hide o.bmp m1.txt closed/rw.bmp
chmod 0666 closed/rw.bmp
inode_before="$(stat -c %i closed/rw.bmp)"
chmod 0555 closed
expect "0444 file as an ordinary user" 1 "Cannot create file open/ro.bmp: Permission denied" -- as_user "$cli" hide o.bmp m2.txt open/ro.bmp \
  && { same open/ro.bmp ro.keep && ok "0444 file as an ordinary user is refused" || fail "the 0444 file changed"; }
if expect "writable file in a 0555 folder" 0 "^$" -- as_user "$cli" hide o.bmp m2.txt closed/rw.bmp; then
  if [ "$(stat -c %i closed/rw.bmp)" = "$inode_before" ] && [ "$("$cli" reveal o.bmp closed/rw.bmp -)" = "second message" ] \
    && [ "$(ls -A closed)" = rw.bmp ]; then
    ok "writable file in a 0555 folder is rewritten in place"
  else
    fail "writable file in a 0555 folder: not rewritten in place"
  fi
fi
expect "new file in a 0555 folder" 1 "Cannot create file closed/new.bmp: Permission denied" -- as_user "$cli" hide o.bmp m2.txt closed/new.bmp \
  && ok "new file in a 0555 folder is refused"
if ((root)); then
  "$cli" hide o.bmp m2.txt open/ro.bmp && [ "$("$cli" reveal o.bmp open/ro.bmp -)" = "second message" ] \
    && ok "root writes a 0444 file, as a redirection does" || fail "root was refused a 0444 file"
fi
chmod 0755 closed

# 7. kill -9 in the middle of a 100-megapixel hide leaves the folder as it was.
mkdir killed
picture 10000 10000 killed/huge.bmp
(cd killed && ls -A >../killed.before)
"$cli" hide killed/huge.bmp m1.txt killed/target.bmp &
pid=$!
grown=0
for _ in $(seq 600); do
  for fd in /proc/$pid/fd/*; do
    link="$(readlink "$fd" 2>/dev/null || true)"
    if [[ "$link" == "$work/killed/"* && "$link" != */huge.bmp ]] && [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt 50000000 ]; then
      grown=1
    fi
  done
  ((grown)) && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.05
done
kill -9 $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
(cd killed && ls -A >../killed.after)
if ((grown)) && cmp -s killed.before killed.after; then
  ok "kill -9 during a 100-megapixel hide leaves nothing behind"
elif ((grown)); then
  fail "kill -9 left: $(tr '\n' ' ' <killed.after)"
else
  fail "kill -9: the hide never held a growing file"
fi

echo "writer faults: $failures failed"
((failures == 0))
