#!/usr/bin/env bash
# Sourced by the scripts that drive lorvane_item_panel on a virtual display:
# the program, the screenshot folder and the state file; waiting for a state
# line, clicking a reported place, screenshots, starting and quitting.
# The caller sets $title (the library's name) before sourcing, and calls with
# <lorvane_item_panel> [screenshot folder].
set -euo pipefail
program=$1
shots=${2:-${LV_PANEL_SHOTS:-}}
needs="xdotool import"
. "$(dirname "${BASH_SOURCE[0]}")/../../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

. "$(dirname "${BASH_SOURCE[0]}")/../../../../../app/tests/xvfb_places.sh"

run() {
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
