#!/usr/bin/env bash
# A filter list and the filter bar on a virtual display, driven with xdotool:
# clicks select values (Ctrl adds one), a double click renames a value in place,
# a right click opens the value's menu whose Delete asks first, and the bar's
# buttons and field write the day span and the trimmed text. The gallery prints
# each wish the list reports; the script checks them in order.
# Usage: filter_xvfb.sh <filter_gallery> [screenshot folder]
# Runs itself under xvfb-run when no display is given.
set -euo pipefail
gallery=$1
shots=${2:-${LV_FILTER_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
out=$home/gallery.txt

fail() { echo "FAIL: $*"; echo "--- gallery output"; cat "$home"/gallery*.txt 2>/dev/null || true; exit 1; }
wait_for() { # pattern
  for _ in $(seq 1 120); do
    grep -qx -- "$1" "$out" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "no line \"$1\""
}
shot() { # name [root]
  [ -n "$shots" ] || return 0
  if [ "${2:-}" = root ]; then
    eval "$(xdotool getwindowgeometry --shell "$win")"
    import -window root -crop "$((WIDTH + 200))x$((HEIGHT + 200))+$X+$Y" "$shots/$1.png" || true
  else
    import -window "$win" "$shots/$1.png" || true
  fi
}
at() { grep "^$1 " "$out" | head -1 | cut -d' ' -f"$2"; } # the x and y of a printed place
row() { local l; l=$(grep "^ROW $1 $2 " "$out"); echo "${l#ROW $1 $2 }"; }

# The dark look, photographed.
"$gallery" --dark >"$home/gallery-dark.txt" 2>&1 &
pid=$!
win=$(wait_window "Filter Gallery") || fail "no gallery window"
out=$home/gallery-dark.txt wait_for "FIELD.*" 2>/dev/null || true
sleep 0.5
shot filter-dark
kill "$pid"; wait "$pid" 2>/dev/null || true

"$gallery" >"$out" 2>&1 &
pid=$!
win=$(wait_window "Filter Gallery") || fail "no gallery window"
for _ in $(seq 1 120); do grep -q "^FIELD" "$out" && break; sleep 0.25; done
grep -q "^FIELD" "$out" || fail "the gallery printed no places"
xdotool windowactivate --sync "$win" 2>/dev/null || true

# Selecting: one value, then another section's value added with Ctrl.
read -r x y < <(row 0 0)
xdotool mousemove "$x" "$y" click 1
wait_for "SELECT au0=Lee"
read -r x y < <(row 1 1)
xdotool mousemove "$x" "$y" keydown ctrl click 1 keyup ctrl
wait_for "SELECT au0=Lee container=Nature"

# Renaming in place: a double click, the new text, Return.
read -r x y < <(row 0 1)
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
sleep 0.5
shot filter-editing
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 " Smyth "
xdotool key Return
wait_for "RENAME au0 Smyth Smith"

# The menu of an unselected value: Delete asks, Return confirms, only that value
# goes, and the selection is left as it was.
selects=$(grep -c "^SELECT" "$out")
read -r x y < <(row 0 2)
xdotool mousemove "$x" "$y" click 3
sleep 0.6
shot filter-menu root
xdotool key Down Down Return
sleep 0.8
shot filter-confirm root
xdotool key Return
wait_for "DELETE au0=Wu"
[ "$(grep -c "^SELECT" "$out")" = "$selects" ] || fail "the right click changed the selection"

# The bar: seven days, then one month, then the same again (no span); a word typed with spaces.
xdotool mousemove "$(at "BUTTON 0" 3)" "$(at "BUTTON 0" 4)" click 1
wait_for "DAY 604800"
xdotool mousemove "$(at "BUTTON 1" 3)" "$(at "BUTTON 1" 4)" click 1
wait_for "DAY 2592000"
shot filter-month
xdotool mousemove "$(at "BUTTON 1" 3)" "$(at "BUTTON 1" 4)" click 1
wait_for "DAY none"
xdotool mousemove "$(at FIELD 2)" "$(at FIELD 3)" click 1
xdotool type --delay 30 "  quantum  "
wait_for "TEXT quantum"
sleep 0.3
shot filter-light
[ "$(grep -c '^TEXT ' "$out")" -le 2 ] || fail "the typing was written more than once"
echo "PASS"
