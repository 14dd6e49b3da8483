#!/usr/bin/env bash
# The notes tab in the real program, used as a user would: one item's notes,
# then three items (the count of their notes), then Add, which asks for the
# item, opens the quick note sheet with the caret in it, and Ctrl+S, which
# saves the typed note and closes the sheet. Light, then dark.
# Usage: notes_panel_xvfb.sh <lorvane_item_panel> [screenshot folder]
set -euo pipefail
program=$1
shots=${2:-${LV_PANEL_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/../../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"
title="Notes Demo"

wait_state() { # pattern: a whole line of the state, waited for up to 120 s
  for _ in $(seq 1 480); do
    grep -qx -- "$1" "$LV_TEST_STATE" 2>/dev/null && return 0
    sleep 0.25
  done
  echo "--- state"; cat "$LV_TEST_STATE" 2>/dev/null || true
  fail "no state line \"$1\" (line ${BASH_LINENO[0]})"
}
pos() { # key: its place on screen once two reports agree
  local was now
  wait_state "$1 \(.* \)*[0-9][0-9]* [0-9][0-9]*"
  now=$(grep "^$1 " "$LV_TEST_STATE" | tail -1 | awk '{print $(NF-1), $NF}')
  for _ in $(seq 1 20); do
    was=$now
    sleep 0.45
    now=$(grep "^$1 " "$LV_TEST_STATE" | tail -1 | awk '{print $(NF-1), $NF}')
    [ -n "$now" ] && [ "$now" = "$was" ] && break
  done
  printf '%s\n' "$now"
}
click() { # key
  local out x y
  out=$(pos "$1") || { printf '%s\n' "$out"; exit 1; }
  read -r x y <<<"$out"
  xdotool mousemove "$x" "$y" sleep 0.15 click 1
  sleep 0.3
}
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$shots/$1.png" || true
}
run() { # name [appearance]
  "$program" "$home/$title.lvlib" >"$home/run-$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "$title") || fail "the library did not open ($1)"
  xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" 1270 780 2>/dev/null || true
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  sleep 1
}
quit() {
  xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+q 2>/dev/null || kill "$pid"
  wait_exit
  [ "$status" = 0 ] || fail "the program ended with $status"
}

"$program" --make "$home/$title.lvlib" >"$home/run-make.txt" 2>&1 || fail "could not make the library"
run light
wait_state "SELECTED i1"
click "TAB 2"
wait_state "PANEL 2 2"
wait_state "NOTETEXT 0 [0-9]* [0-9]*"
wait_state "NOTEMESSAGE -"
shot notes-panel-one

# Three items: the list gives way to the count of their notes.
click "ROW i1"
xdotool key --clearmodifiers ctrl+a
wait_state "SELECTED i[123],i[123],i[123]"
wait_state "NOTEMESSAGE 3 items selected, notes: 2"
shot notes-panel-three

# Add asks for the item (the first, "Cell Atlas", is proposed), then the sheet
# comes down with the caret in it; Ctrl+S saves and closes it.
click "NOTEADD"
sleep 1
xdotool key --clearmodifiers Return
wait_state "SHEET 1 [01]"
# Without a window manager nobody hands the keyboard back once the question is gone.
xdotool windowfocus --sync "$win" 2>/dev/null || true
wait_state "SHEET 1 1"
xdotool type --delay 40 "Typed in the sheet"
shot notes-panel-sheet
xdotool key --clearmodifiers ctrl+s
wait_state "NOTE Typed in the sheet"
wait_state "SHEET 0 0"
quit

# Dark, one item again: the new note first.
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
click "ROW i1"
wait_state "SELECTED i1"
wait_state "PANEL 2 2"
wait_state "NOTETEXT 1 [0-9]* [0-9]*"
shot notes-panel-one-dark
quit
echo "notes panel: all steps passed"
