#!/usr/bin/env bash
# The item panel's views over a real library on a virtual display, driven with
# xdotool as a user would: the author list filters by two values, renames one
# in every item and deletes one; the source list filters by two values; the
# attachment list opens a file, renames one, makes one the default, deletes one
# to the Trash and drags one onto a drop target (copy only, the file stays);
# the detail toolbar changes the item's type through its question and toggles
# read mode. The gallery prints what the library did; the script checks it.
# Usage: panel_xvfb.sh <panel_gallery> [screenshot folder]
set -euo pipefail
gallery=$1
shots=${2:-${LV_PANEL_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/../../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
out=$home/run-gallery.txt
mkdir -p "$XDG_DATA_HOME" # the Trash lies there

wait_for() { # pattern, from line $mark on
  for _ in $(seq 1 240); do
    tail -n +"${mark:-1}" "$out" 2>/dev/null | grep -qx -- "$1" && return 0
    sleep 0.25
  done
  fail "no line \"$1\""
}
since() { mark=$(($(wc -l <"$out") + 1)); }
shot() { # name
  [ -n "$shots" ] || return 0
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "$((WIDTH + 40))x$((HEIGHT + 120))+$X+$Y" "$shots/$1.png" || true
}
at() { grep "^$1 " "$out" | tail -1 | sed "s/^$1 //"; }
menu() { # entry title: the place printed when the menu showed
  wait_for "MENUSHOWN"
  grep "^MENU $1 | " "$out" | tail -1 | sed 's/.* | //'
}
start() { # gallery arguments
  "$gallery" "$@" >"$out" 2>&1 &
  pid=$!
  win=$(wait_window "Panel Gallery") || fail "no gallery window"
  mark=1 wait_for "READY"
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  since
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

# The dark look, photographed.
start --dark
sleep 0.5
shot panel-dark
stop

# The sources: two values chosen.
start --sources
read -r x y < <(at "ROW 0 1")
xdotool mousemove "$x" "$y" click 1
wait_for "SELECT container=Nature"
read -r x y < <(at "ROW 0 0")
xdotool mousemove "$x" "$y" keydown ctrl click 1 keyup ctrl
wait_for "SELECT container=Cell,Nature"
shot panel-sources
stop

start
# The type: the menu opens on the journal article; a book drops the journal's
# values, so the question comes first; OK changes the item.
since
read -r x y < <(at TYPEAREA)
xdotool mousemove "$x" "$y" click 1
read -r bx by < <(menu "Book")
shot panel-type-menu
xdotool mousemove "$bx" "$by" click 1
sleep 0.8
shot panel-type-question
xdotool key Return
wait_for "TYPE bk"

# Read mode on and off again.
since
read -r x y < <(at READMODE)
xdotool mousemove "$x" "$y" click 1
wait_for "READONLY true"
sleep 0.3
shot panel-readmode
xdotool mousemove "$x" "$y" click 1
wait_for "READONLY false"
# The authors (Lee chosen at the start): Wu alone, then Lee added; Smith renamed
# in place; Wu deleted from every item.
read -r x y < <(at "ROW 0 2")
xdotool mousemove "$x" "$y" click 1
wait_for "SELECT au0=Wu"
read -r x y < <(at "ROW 0 0")
xdotool mousemove "$x" "$y" keydown ctrl click 1 keyup ctrl
wait_for "SELECT au0=Lee,Wu"
read -r x y < <(at "ROW 0 1")
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
sleep 0.5
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "Smyth"
xdotool key Return
wait_for "VALUES Lee,Smyth,Wu"
since
read -r x y < <(at "ROW 0 2")
xdotool mousemove "$x" "$y" click 3
sleep 0.6
xdotool key Down Down Return
sleep 0.8
xdotool key Return
wait_for "VALUES Lee,Smyth"
shot panel-authors

# The attachments: a click opens; Return renames the selected row.
since
read -r x y < <(at "ASSET 1")
xdotool mousemove "$x" "$y" click 1
wait_for "OPEN figure.png"
xdotool key Return
sleep 0.5
shot panel-asset-rename
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "chart"
xdotool key Return
wait_for "ASSETS paper.pdf,chart.png,data.csv"
# Make default from the menu of the third row.
since
read -r x y < <(at "ASSET 2")
xdotool mousemove "$x" "$y" click 3
read -r x y < <(menu "Make Default")
sleep 0.3
shot panel-asset-menu
xdotool mousemove "$x" "$y" click 1
wait_for "ASSETS data.csv,paper.pdf,chart.png"
# Delete the chart (now the third row): asked first, then in the Trash.
since
read -r x y < <(at "ASSET 2")
xdotool mousemove "$x" "$y" click 3
read -r x y < <(menu "Delete")
xdotool mousemove "$x" "$y" click 1
sleep 0.8
shot panel-asset-delete
xdotool key Return
wait_for "ASSETS data.csv,paper.pdf"
for _ in $(seq 1 40); do [ -e "$XDG_DATA_HOME/Trash/files/chart.png" ] && break; sleep 0.25; done
[ -e "$XDG_DATA_HOME/Trash/files/chart.png" ] || fail "chart.png is not in the Trash"

# Drag the first row onto the drop target: copy only, the file stays in the package.
read -r x y < <(at "ASSET 0")
read -r dx dy < <(at "DROPZONE")
xdotool mousemove "$x" "$y" mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((x + (dx - x) * step / 8)) $((y + (dy - y) * step / 8))
  sleep 0.1
done
sleep 0.3
xdotool mouseup 1
wait_for "DROP copy-only data.csv stays"

shot panel-light
stop
echo "PASS"
