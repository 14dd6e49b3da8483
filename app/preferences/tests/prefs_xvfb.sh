#!/usr/bin/env bash
# The real program on a virtual display: a library's preferences window opens
# with Ctrl+comma, shows "Library - Thesis", and a click on "Alternate row
# colours" is in ".deviceconf" after the quit. A screenshot goes to
# $LV_PREF_SHOTS when it is set.
# Usage: prefs_xvfb.sh <Lorvane program> <lv_make_search_library>
set -euo pipefail
program=$1
make_library=$2
needs="xdotool"
. "$(dirname "$0")/../../app/tests/xvfb_common.sh"
deviceconf=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group/AppSupport/.deviceconf

"$make_library" "$home/Thesis.lvlib" >/dev/null 2>&1 || fail "the library was not made"
"$program" "$home/Thesis.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
library=$(wait_window Thesis) || fail "the library window did not open"
prefs=
for _ in $(seq 1 120); do
  xdotool windowfocus --sync "$library" key --clearmodifiers ctrl+comma 2>/dev/null || true
  for _ in $(seq 1 8); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
      [ "$(xdotool getwindowgeometry "$w" | grep -c 'Geometry: 640x580')" = 1 ] && prefs=$w
    done
    [ -n "$prefs" ] && break 2
    sleep 0.25
  done
done
[ -n "$prefs" ] || fail "no preferences window of 640 x 580 opened"
sleep 0.5
if [ -n "${LV_PREF_SHOTS:-}" ]; then
  import -window root "$LV_PREF_SHOTS/real-preferences.png" 2>/dev/null || true
fi
# The check box of "Alternate row colours": sidebar 180, pane inset 20, body inset 20.
xdotool mousemove --window "$prefs" 227 149 click 1
sleep 0.5
xdotool windowfocus --sync "$library" key --clearmodifiers ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the quit ended with $status"
[ -e "$deviceconf" ] || fail "no .deviceconf was written"
grep -q '"tableAlternateRow": *false' "$deviceconf" || fail "the click did not reach .deviceconf: $(cat "$deviceconf")"
echo "PASS"
