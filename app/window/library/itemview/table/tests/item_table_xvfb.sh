#!/usr/bin/env bash
# The item table over a 100,000-item library on a virtual display, driven with
# xdotool: sort by a header click, select, scroll with the keys, filter by
# typing. Screenshots go to the folder given second (light and dark).
set -euo pipefail
program=$1
shots=${2:-}
needs="xdotool"
. "$(dirname "$0")/../../../../../app/tests/xvfb_common.sh"
state=$home/state.txt

shot() { [ -n "$shots" ] && mkdir -p "$shots" && command -v import >/dev/null && import -window root "$shots/$1.png" || true; }
value() { sed -n "s/^$1=//p" "$state"; }
# Waits up to 60 s for the state file to show the line.
wait_state() {
  for _ in $(seq 1 240); do
    grep -q "^$1\$" "$state" 2>/dev/null && return 0
    sleep 0.25
  done
  cat "$state" 2>/dev/null || true
  return 1
}
# Waits up to 60 s for the selection to hold this many rows.
wait_selected() {
  for _ in $(seq 1 240); do
    [ "$(value selected | tr ',' '\n' | grep -c .)" = "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; sleep 0.4; }

run() {
  local look=$1
  rm -f "$state"
  if [ "$look" = dark ]; then "$program" 100000 "$state" --dark >"$home/run-$look.txt" 2>&1 &
  else "$program" 100000 "$state" >"$home/run-$look.txt" 2>&1 & fi
  pid=$!
  window=$(wait_window "Item Table") || fail "no item table window"
  wait_state "rows=100000" || fail "the table did not show 100,000 rows"
  wait_state "first=item[0-9]*" || fail "no first row"
  sleep 0.5
  shot "$look-sorted-by-title"

  # A header click on the title column, already first: it turns.
  click "$(value header_x)" "$(value header_y)"
  wait_state "sort=title:desc" || fail "the title header did not turn the sort"
  # Select the third row, extend with Shift-click, then move with the keys.
  local x y h
  x=$(value row_x); y=$(value row_y); h=$(value row_h)
  click "$x" $((y + 2 * h))
  wait_state "selected=item[0-9]*" || fail "a click did not select one row"
  xdotool mousemove --window "$window" "$x" $((y + 5 * h)) keydown shift click 1 keyup shift
  wait_selected 4 || fail "Shift-click did not select four rows: $(value selected)"
  # The selection followed the turned sort to the end: two pages up, one down.
  xdotool key --clearmodifiers Page_Up Page_Up Down
  wait_selected 1 || fail "the keys did not move the selection"
  shot "$look-scrolled-selected"
  # Type a filter.
  click "$(value filter_x)" "$(value filter_y)"
  xdotool type --delay 40 "deep learning"
  for _ in $(seq 1 120); do
    rows=$(value rows)
    [ "$rows" -lt 100000 ] && [ "$rows" -gt 0 ] && break
    sleep 0.25
  done
  [ "$(value rows)" -lt 100000 ] && [ "$(value rows)" -gt 0 ] || fail "the filter gave $(value rows) rows"
  sleep 0.5
  shot "$look-filtered"
  xdotool key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}

run light
run dark
echo "PASS"
