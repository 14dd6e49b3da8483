#!/usr/bin/env bash
# The staged program's toolbar search, driven as a user would, light then dark:
# Ctrl+Shift+F and "orchard" open the result popover over the library's own
# full-text index; the first annotation hit, chosen with the arrows and opened
# with Return, selects its item in the table (the selection the program keeps
# for the library when it quits names it). The dark run's menu bar and an open
# menu are shot too.
# Usage: real_search_xvfb.sh <Lorvane program> <lv_make_search_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_WINDOW_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/xvfb_common.sh"
[ -n "$shots" ] && mkdir -p "$shots"

"$maker" "$home/Search Demo.lvlib" >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }

run() { # mode
  find "$home" -name .localpref -delete
  "$program" "$home/Search Demo.lvlib" >"$home/run-$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "Search Demo") || fail "the library did not open ($1)"
  wait_idle
  before=$(windows)
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+shift+f
  sleep 0.3
  xdotool type --delay 60 "orchard"
  popover=$(wait_new_window "$before") || fail "no result popover ($1)"
  # The hits come with the popover; a refresh after them starts again from the first.
  wait_idle
  shot "$1-real-search-hits"
  # Notes, files, then annotations, two of each: the fifth hit is the first annotation.
  xdotool key Down Down Down Down
  sleep 0.3
  shot "$1-real-search-annotation-chosen"
  xdotool key Return
  wait_window_gone "$popover" || fail "the popover stayed open ($1)"
  wait_idle
  shot "$1-real-search-hit-opened"
  if [ "$1" = dark ]; then
    # The menu bar's File menu, open.
    xdotool mousemove --window "$win" 20 10 click 1
    sleep 0.5
    shot "$1-real-menu-open"
    xdotool key Escape
  fi
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the $1 run exited with $status"
  # The table's selection is kept with the library when it closes.
  pref=$(find "$home" -name .localpref | head -1)
  [ -n "$pref" ] || fail "the library kept no local preferences ($1)"
  grep -q '"item-pear"' "$pref" || fail "the opened hit's item is not the selection ($1): $(cat "$pref")"
}

run light
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
echo "PASS"
