#!/usr/bin/env bash
# The notes list over 10,000 notes on 3,000 items on a virtual display: light
# and dark, then a new note typed and the program killed two seconds later; on
# the restart the note is back, unsaved, with its text, and no other note changed.
# Usage: notelist_xvfb.sh <notelist_gallery> [screenshot folder]
set -euo pipefail
gallery=$1
shots=${2:-${LV_NOTELIST_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
library=$home/library
mkdir -p "$library"

wait_for() { # pattern (a regular expression for grep), in $out
  for _ in $(seq 1 480); do
    grep -q -- "$1" "$out" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "no line \"$1\""
}
shot() { # name
  [ -n "$shots" ] || return 0
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$shots/$1.png" || true
}
start() { # run name, gallery arguments
  out=$home/run-$1.txt
  shift
  "$gallery" "$library" "$@" >"$out" 2>&1 &
  pid=$!
  win=$(wait_window "Notes Gallery") || fail "no gallery window"
  wait_for "^NOTES "
  xdotool windowactivate --sync "$win" 2>/dev/null || true
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

start light --notes 10000 --items 3000
grep -q "^READY 1[0-9][0-9][0-9][0-9] " "$out" || fail "not every note listed: $(grep ^READY "$out")"
before=$(grep "^NOTES " "$out")
wait_for "^THUMBS "
shot notelist-light
stop

start dark --dark
wait_for "^THUMBS "
shot notelist-dark

# A new note, typed into; the crash copy is written after a second.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 150)) $((Y + 120)) click 1
sleep 0.3
xdotool key ctrl+n
sleep 0.5
xdotool type --delay 30 "Typed before the crash"
sleep 2
shot notelist-typed
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true

start restart
grep -q "^TEMP [0-9.]* Typed before the crash$" "$out" || fail "the unsaved note did not come back: $(grep -E '^(TEMP|READY)' "$out")"
[ "$(grep "^NOTES " "$out")" = "$before" ] || fail "other notes changed: $before / $(grep "^NOTES " "$out")"
sleep 0.5
shot notelist-restored
stop
echo "PASS"
