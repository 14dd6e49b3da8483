#!/usr/bin/env bash
# Quits the staged program holding a library of 100,000 items, every way a user
# or the session can: a quit cap of one millisecond with SIGTERM, Ctrl+W, Ctrl+Q
# and SIGTERM twice. Each run must end with 0 and leave the package either as it
# was or at the working copy's latest version, never between; the changes a
# run did not carry back arrive with the next one. A second copy of the program
# opening the library meanwhile is refused.
# Usage: quit_large_xvfb.sh <Lorvane program> <lv_make_large_library> [items]
set -euo pipefail
program=$1
maker=$2
items=${3:-100000}
needs="xdotool sqlite3"
. "$(dirname "$0")/xvfb_common.sh"
package="$home/Big.lvlib"
pendingItems=10

packageDb="$package/db.lvdocdb/db.sqlite3"
query() { sqlite3 -readonly "$packageDb" "$1"; }
packageVersion() { query "SELECT json_extract(body,'\$.versionid') FROM docs WHERE json_extract(body,'\$._t')='HV'"; }
pendingInPackage() { query "SELECT count(*) FROM docs WHERE id LIKE 'pending%' AND json_extract(body,'\$._t')='I'"; }
closedCount() { cat "$logs"/* | grep -c "Library closed." || true; }
lastSavedVersion() { cat "$logs"/* | grep "Saved latest version: " | tail -1 | sed 's/.*Saved latest version: \([^ ]*\) @.*/\1/'; }

# After a run: the package is whole and at the working copy's latest version;
# no working copy is left marked as opening.
check_at_latest() {
  [ "$(query 'PRAGMA integrity_check')" = ok ] || fail "$1: the package's database is damaged"
  [ "$(pendingInPackage)" = "$pendingItems" ] || fail "$1: the package lacks the working copy's changes"
  [ "$(packageVersion)" = "$(lastSavedVersion)" ] || fail "$1: the package is not at the latest version"
  if find "$XDG_DATA_HOME" -name .opening | grep -q .; then fail "$1: a working copy still carries .opening"; fi
}

# A library of many items whose working copy holds changes the package lacks,
# as a process that died before closing leaves it.
"$maker" "$package" "$items" "$pendingItems" >"$home/make.txt" 2>&1 || fail "could not make the library"
[ "$(pendingInPackage)" = 0 ] || fail "the package already has the pending items"
before=$(packageVersion)

# A cap of one millisecond: SIGTERM as soon as the window shows. The program
# ends with 0; a library that was copying back was waited for, one that had
# not begun leaves the package exactly as it was.
LV_QUIT_CAP_MS=1 "$program" "$package" >"$home/run1.txt" 2>&1 &
pid=$!
wait_window Big >/dev/null || fail "the library did not open"
kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "the capped quit exited with $status"
[ "$(query 'PRAGMA integrity_check')" = ok ] || fail "capped quit: the package's database is damaged"
case "$(pendingInPackage)" in
  0) [ "$(packageVersion)" = "$before" ] || fail "capped quit: the package changed without its items";;
  "$pendingItems") [ "$(packageVersion)" = "$(lastSavedVersion)" ] || fail "capped quit: the package is between versions";;
  *) fail "capped quit: the package holds part of the changes";;
esac

# Quits the running program with the key $1 in the library's window.
quit_by_key() {
  local closed
  closed=$(closedCount)
  xdotool windowfocus --sync "$library" key --clearmodifiers "$1"
  wait_exit
  [ "$status" = 0 ] || fail "$1 exited with $status"
  [ "$(closedCount)" -gt "$closed" ] || fail "$1: no \"Library closed.\""
  check_at_latest "$1"
}

# The runs below check the copy back itself, which a loaded machine can take
# past the quit's usual time limit: that limit is the first run's concern.
export LV_QUIT_CAP_MS=300000

# Ctrl+W on the reopened library: the changes are in the package.
"$program" >"$home/run2.txt" 2>&1 &
pid=$!
library=$(wait_window Big) || fail "the library did not reopen"
quit_by_key ctrl+w

# Ctrl+Q, while a second copy of the program tries to open the same library.
"$program" >"$home/run3.txt" 2>&1 &
pid=$!
library=$(wait_window Big) || fail "the library did not reopen"
copy="$home/Copy.app"
bundle=$(dirname "$(dirname "$(dirname "$program")")")
cp -r "$bundle" "$copy"
# Without its helper programs the copy hands nothing to the mediator, so it does
# not displace the first program (the hand-over's own check covers that).
rm -rf "$copy/Contents/Library"
"$copy/Contents/MacOS/$(basename "$program")" "$package" >"$home/other.txt" 2>&1 &
other=$!
started=$SECONDS
# grep reads the files itself: "cat | grep -q" fails under pipefail whenever
# grep stops at its match while cat is still writing a long log.
refused() { grep -q "Failed to open $package: .*open in another Lorvane window or program" "$logs"/*; }
# As long as the first program's start may take: a whole program starts on
# a machine that may be loaded. A copy that ended has nothing more to say.
for _ in $(seq 1 480); do
  refused && break
  kill -0 "$other" 2>/dev/null || break
  sleep 0.25
done
if ! refused; then
  echo "--- other.txt"
  tail -n 40 "$home/other.txt"
  kill -0 "$other" 2>/dev/null && copyState="not ended" || copyState="ended"
  fail "a second program was not refused the library in $((SECONDS - started)) s (it has $copyState)"
fi
kill -KILL "$other" 2>/dev/null || true
wait "$other" 2>/dev/null || true
quit_by_key ctrl+q

# SIGTERM twice: one close, exit 0, and the second signal changes nothing.
"$program" >"$home/run4.txt" 2>&1 &
pid=$!
wait_window Big >/dev/null || fail "the library did not reopen"
closed=$(closedCount)
kill -TERM "$pid"
kill -TERM "$pid" 2>/dev/null || true
wait_exit
[ "$status" = 0 ] || fail "SIGTERM exited with $status"
[ "$(( $(closedCount) - closed ))" = 1 ] || fail "SIGTERM: not exactly one \"Library closed.\""
check_at_latest "SIGTERM"
echo "PASS"
