#!/usr/bin/env bash
# The toolbar's search and library name in the program with its own item area
# (stand-in sidebar), driven as a user would: Ctrl+Shift+F and typing open the
# popover with notes, files and annotations; arrows cross sections; Escape
# closes and keeps the text; Return opens a hit and closes; an annotation hit
# selects its item in the real item table and shows its PDF. A right click on
# the name opens the package's path; choosing the package reveals it in a
# stand-in file manager on a private session bus. Light, then dark.
# Usage: search_xvfb.sh <lorvane_test_panes> <lv_make_search_library> <fake_file_manager> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
manager=$3
shots=${4:-${LV_WINDOW_SHOTS:-}}
for tool in xvfb-run xdotool dbus-run-session import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${LV_DBUS_INNER:-}" ]; then
  LV_DBUS_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
. "$(dirname "$0")/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt LV_TEST_REAL_ITEM_VIEW=1
[ -n "$shots" ] && mkdir -p "$shots"

# Waits for the popover to be closed with an empty list.
wait_closed() {
  for _ in $(seq 1 240); do
    [ "$(item "Search Demo" search 1,3,4,5)" = "0,0,0,-" ] && return 0
    sleep 0.25
  done
  fail "the popover did not close: $(field "Search Demo" search) (line ${BASH_LINENO[0]})"
}
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.5
  import -window root "$shots/$1.png"
}
# Moves the popover's selection with Down, a key at a time, until it is the
# given hit: a key lost on a loaded machine, or a late refresh of the same
# results that starts again from the first hit, only takes more presses.
down_to() { # section.item
  for _ in $(seq 1 16); do
    now=$(item "Search Demo" search 5)
    [ "$now" = "$1" ] && return 0
    xdotool key Down
    for _ in $(seq 1 100); do [ "$(item "Search Demo" search 5)" != "$now" ] && break; sleep 0.1; done
  done
  fail "Down did not reach hit $1: $(field "Search Demo" search) (line ${BASH_LINENO[0]})"
}
wait_for() { # file pattern
  for _ in $(seq 1 120); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}

"$maker" "$home/Search Demo.lvlib" >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }
"$manager" >"$home/manager.txt" 2>&1 &
other=$!
wait_for "$home/manager.txt" READY || fail "the stand-in file manager did not start"

run() { # mode
  "$program" "$home/Search Demo.lvlib" >"$home/run-$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "Search Demo") || fail "the library did not open ($1)"
  # The search field: the whole popover at the field's width, three sections.
  for _ in $(seq 1 40); do [ -n "$(field "Search Demo" search)" ] && break; sleep 0.25; done
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+shift+f
  sleep 0.3
  xdotool type --delay 60 "orchard"
  wait_field "Search Demo" search "1,500,3,6,0.0" # 3 × 28 + 6 × 78 = 552, at most 500
  shot "$1-search-sections"
  down_to 1.0
  wait_field "Search Demo" search "1,500,3,6,1.0"
  down_to 2.1
  wait_field "Search Demo" search "1,500,3,6,2.1"
  shot "$1-search-annotation-selected"
  xdotool key Escape
  wait_closed
  # Typing again reopens; Return opens the selected hit and closes.
  xdotool key BackSpace
  xdotool type --delay 60 "d"
  wait_field "Search Demo" search "1,500,3,6,0.0"
  xdotool key Return
  wait_closed

  # A file hit opens in the item table: its item selected, that file in the
  # file display.
  xdotool key --clearmodifiers ctrl+shift+f
  sleep 0.3
  xdotool type --delay 60 "orchard"
  wait_field "Search Demo" search "1,500,3,6,0.0"
  down_to 1.1
  xdotool key Return
  wait_closed
  wait_field "Search Demo" table "item-apple,survey.txt,1"
  shot "$1-file-hit-opened"

  # An annotation hit opens in the item table: its item selected, its PDF in
  # the file display.
  xdotool key --clearmodifiers ctrl+shift+f
  sleep 0.3
  xdotool type --delay 60 "orchard"
  wait_field "Search Demo" search "1,500,3,6,0.0"
  down_to 2.0
  wait_field "Search Demo" search "1,500,3,6,2.0"
  xdotool key Return
  wait_closed
  wait_field "Search Demo" table "item-pear,orchards.pdf,1"
  shot "$1-annotation-hit-opened"

  # The name's path menu; the package is its first entry.
  xdotool mousemove "$(item "Search Demo" toolbar.documentName 1)" "$(item "Search Demo" toolbar.documentName 2)" click 3
  for _ in $(seq 1 40); do [ "$(item "Search Demo" namemenu 1)" = 1 ] && break; sleep 0.25; done
  [ "$(item "Search Demo" namemenu 1)" = 1 ] || fail "the path menu did not open ($1)"
  entries=$(item "Search Demo" namemenu 2)
  [ "$entries" -ge 3 ] || fail "the path menu has $entries entries"
  shot "$1-name-menu"
  before=$(grep -c "^SHOWITEMS" "$home/manager.txt" || true)
  xdotool key Down Return
  for _ in $(seq 1 120); do
    [ "$(grep -c "^SHOWITEMS" "$home/manager.txt" || true)" -gt "$before" ] && break
    sleep 0.25
  done
  [ "$(grep "^SHOWITEMS" "$home/manager.txt" | tail -1)" = "SHOWITEMS file://$home/Search%20Demo.lvlib" ] ||
    fail "reveal asked for '$(grep SHOWITEMS "$home/manager.txt" | tail -1)'"

  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the $1 run exited with $status"
}

run light
# The dark look, from the stored setting.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
echo "PASS"
