#!/usr/bin/env bash
# The file writer's fault cases through tamvid-cli, as root and as an ordinary user
# (nobody, through runuser) when run as root:
#     scripts/writer-faults.sh [path/to/tamvid-cli]
# Each case says "ok" or "FAIL" with what it saw; the script fails when any case does.
# A case that needs root or a facility the machine lacks says "skip" and why. As root,
# the script turns fs.protected_symlinks, fs.protected_regular and fs.protected_fifos
# on for its run and puts each back as it found it at the end (CI machines are its own).
set -euo pipefail
cd "$(dirname "$0")/.."
cli_source="$(realpath "${1:-build/cli/tamvid-cli}")"
make_picture="${MAKE_PICTURE:-build/bench/tamvid-make-picture}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tamvid-writer-faults.XXXXXX")"
chmod 0755 "$work"
restore_settings=()
cleanup() {
  local i setting
  for ((i = ${#restore_settings[@]} - 1; i >= 0; i--)); do # the last change first
    setting="${restore_settings[i]}"
    echo "${setting#*=}" >"/proc/sys/fs/${setting%%=*}"
  done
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
# switch_on SETTING VALUE: fs.SETTING at VALUE for the rest of the run, as root.
switch_on() {
  local now
  now="$(cat "/proc/sys/fs/$1")"
  if [ "$now" != "$2" ]; then
    restore_settings+=("$1=$now")
    echo "$2" >"/proc/sys/fs/$1"
  fi
}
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
  switch_on protected_symlinks 1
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

# 8. The kernel's protected_regular and protected_fifos rules, at settings 1 and 2: in
# a sticky world-writable folder a 0666 file and a FIFO of uid 1000 are refused to root
# and to nobody, as `echo x > file` is refused, and nothing is written.
if ((root)); then
  mkdir -m 1777 pr
  chmod 1777 pr
  printf 'theirs' >pr/out.bmp
  mkfifo pr/fifo
  chmod 0666 pr/out.bmp pr/fifo
  chown 1000:1000 pr/out.bmp pr/fifo
  for level in 1 2; do
    switch_on protected_regular "$level"
    switch_on protected_fifos "$level"
    if sh -c 'echo x > pr/out.bmp' 2>/dev/null; then
      fail "protected_regular=$level: the shell itself may write pr/out.bmp"
      continue
    fi
    timeout 30 cat pr/fifo >fifo.out &
    reader=$!
    for who in root nobody; do
      run=("$cli"); [ "$who" = nobody ] && run=(runuser -u nobody -- "$cli")
      for name in pr/out.bmp pr/fifo; do
        expect "protected_*=$level, $name as $who" 1 "Cannot create file $name: Permission denied" -- "${run[@]}" decode o.bmp "$name" \
          && ok "protected_*=$level: $name refused to $who"
      done
    done
    kill "$reader" 2>/dev/null || true
    wait "$reader" 2>/dev/null || true
    [ "$(cat pr/out.bmp)" = theirs ] && [ ! -s fifo.out ] && ok "protected_*=$level: nothing written" \
      || fail "protected_*=$level: a protected file was written"
  done
else
  skip "protected_regular and protected_fifos: switching them and another user's files need root"
fi

# 9. Eight hides at once into one hard-linked target leave one whole result: the file
# of one of them, byte for byte.
picture 1200 1000 par.bmp
for k in 1 2 3 4 5 6 7 8; do
  printf 'message number %s from one of eight writers' "$k" >"par$k.txt"
  "$cli" hide par.bmp "par$k.txt" "par$k.ref"
done
whole=1
for round in 1 2 3; do
  "$cli" hide par.bmp m1.txt p.bmp && rm -f p2.bmp && ln p.bmp p2.bmp
  pids=()
  for k in 1 2 3 4 5 6 7 8; do "$cli" hide par.bmp "par$k.txt" p2.bmp & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || { fail "concurrent hides, round $round: a hide failed"; whole=0; }; done
  k="$("$cli" reveal par.bmp p.bmp - | sed -n 's/^message number \([1-8]\) .*/\1/p')"
  if [ -z "$k" ] || ! same p.bmp "par$k.ref" || ! same p2.bmp p.bmp; then
    fail "concurrent hides, round $round: the target is no single writer's result"
    whole=0
  fi
done
((whole)) && ok "eight concurrent hides into a hard-linked target leave one whole result (3 rounds)"

# 10. Another user's file keeps its owner, group, mode and ACL when nobody, who may
# write it, hides into it (rewritten in place, as `cat >` writes it).
if ((root)); then
  mkdir -m 0777 owned
  chmod 0777 owned
  "$cli" hide o.bmp m1.txt owned/theirs.bmp
  chown 1000:1000 owned/theirs.bmp
  chmod 0666 owned/theirs.bmp
  "$cli" hide o.bmp m1.txt owned/acl.bmp
  chmod 0664 owned/acl.bmp
  have_acl=0
  command -v setfacl >/dev/null && setfacl -m u:nobody:rw- owned/acl.bmp 2>/dev/null && have_acl=1
  before="$(stat -c '%i %U %G %a' owned/theirs.bmp owned/acl.bmp)"
  acl_before="$( ((have_acl)) && getfacl -c owned/acl.bmp)"
  runuser -u nobody -- "$cli" hide o.bmp m2.txt owned/theirs.bmp
  ((have_acl)) && runuser -u nobody -- "$cli" hide o.bmp m2.txt owned/acl.bmp
  if [ "$(stat -c '%i %U %G %a' owned/theirs.bmp owned/acl.bmp)" = "$before" ] \
    && [ "$( ((have_acl)) && getfacl -c owned/acl.bmp)" = "$acl_before" ] \
    && [ "$("$cli" reveal o.bmp owned/theirs.bmp -)" = "second message" ] && [ "$(ls -A owned | tr '\n' ' ')" = "acl.bmp theirs.bmp " ]; then
    ok "another user's file keeps owner, group, mode$( ((have_acl)) && echo ' and ACL')"
  else
    fail "another user's file: $(stat -c '%i %U %G %a' owned/theirs.bmp owned/acl.bmp | tr '\n' ' ') was $before"
  fi
else
  skip "another user's file: making one needs root"
fi

# 11. A bind-mounted file, which no rename replaces, is rewritten in place: the mounted
# name and the mount's source both hold the new picture, whichever is written.
if ((root)) && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  "$cli" hide o.bmp m1.txt src.bmp
  cp o.bmp mnt.bmp
  if expect "bind-mounted target" 0 "^$" -- unshare -m bash -c "
      mount --bind src.bmp mnt.bmp && '$cli' hide o.bmp m2.txt mnt.bmp && cmp -s src.bmp mnt.bmp &&
      [ \"\$('$cli' reveal o.bmp mnt.bmp -)\" = 'second message' ] &&
      '$cli' hide o.bmp m1.txt src.bmp && [ \"\$('$cli' reveal o.bmp mnt.bmp -)\" = 'first message' ]"; then
    ok "bind-mounted target and the mount's source are rewritten in place"
  fi
else
  skip "bind mount: needs root and unshare"
fi

# 12. An output named by a descriptor of the process is written into the descriptor,
# as "-" is: appended after what the file held, where `>>` opened it.
"$cli" decode o.bmp - >dash.bmp
for name in /proc/self/fd/1 /dev/stdout /dev/fd/1; do
  printf 'kept' >appended
  cp appended appended.expected
  cat dash.bmp >>appended.expected
  inode="$(stat -c %i appended)"
  if "$cli" decode o.bmp "$name" >>appended && same appended appended.expected && [ "$(stat -c %i appended)" = "$inode" ]; then
    ok "decode to $name >> file appends"
  else
    fail "decode to $name >> file: the file was not appended to"
  fi
done

# 13. kill -9 during a rewrite in place (the moment the target's first byte shows it has
# begun) leaves the new picture, or a file marked from its first byte as interrupted,
# which info refuses; never a picture that is partly old and partly new.
picture 4000 3000 inplace.bmp
"$cli" hide inplace.bmp m2.txt inplace.new
for round in 1 2 3; do
  "$cli" hide inplace.bmp m1.txt ip.bmp && rm -f ip2.bmp && ln ip.bmp ip2.bmp
  "$cli" hide inplace.bmp m2.txt ip2.bmp &
  pid=$!
  first=B
  while kill -0 "$pid" 2>/dev/null && [ "$first" = B ]; do
    first="$(head -c 1 ip.bmp | tr '\0' '0')"
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if same ip.bmp inplace.new; then
    ok "kill -9 during a rewrite in place, round $round: the new picture (the rewrite was over)"
  elif [ "$(head -c 7 ip.bmp | tail -c 6)" = tamvid ] && expect "marked file" 1 "ip.bmp" -- "$cli" info ip.bmp; then
    ok "kill -9 during a rewrite in place, round $round: marked as interrupted, info refuses it"
  else
    fail "kill -9 during a rewrite in place, round $round: starts '$(head -c 16 ip.bmp | od -An -c | tr -s ' ')'"
  fi
done

# 14. Ctrl-C while another writer holds the lock of a file to be rewritten in place ends
# the wait: the hide says once which file it waits for, ends as an interrupted command
# does (130), and leaves the file unchanged under both names, with nothing beside it.
# The lock is held by Python (a lock of the traditional kind, which ours conflicts with);
# the hide is started with SIGINT at its default, which a script's background jobs lack.
"$cli" hide o.bmp m1.txt lk.bmp && rm -f lk2.bmp && ln lk.bmp lk2.bmp && cp lk.bmp lk.keep
python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "r+b"); fcntl.lockf(f, fcntl.LOCK_EX); print("locked", flush=True); time.sleep(60)' lk.bmp >lk.held &
holder=$!
for _ in $(seq 100); do [ -s lk.held ] && break; sleep 0.1; done
: >lk.err
before="$(ls -A | sort | tr '\n' ' ')"
python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' "$cli" hide o.bmp m2.txt lk2.bmp 2>lk.err &
waiter=$!
for _ in $(seq 100); do grep -q waiting lk.err && break; sleep 0.1; done
kill -INT "$waiter"
rc=0
wait "$waiter" || rc=$?
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
if [ "$rc" -eq 130 ] && [ "$(grep -c 'lk2.bmp: another program is writing this file; waiting' lk.err)" = 1 ] && same lk.bmp lk.keep \
  && same lk2.bmp lk.keep && [ "$(ls -A | sort | tr '\n' ' ')" = "$before" ]; then
  ok "Ctrl-C while another writer holds the lock: the wait ends (130), the file unchanged, nothing left"
else
  fail "Ctrl-C while another writer holds the lock: exit $rc, stderr '$(cat lk.err)'"
fi

echo "writer faults: $failures failed"
((failures == 0))
