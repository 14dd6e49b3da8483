#!/usr/bin/env bash
# The item panel and the author and source lists in the real program, driven
# as a user would: a row of the table shows its item in the panel; the detail
# tab changes the item's type through its question and toggles read mode; the
# notes tab shows the item's note with the strip's buttons on hover, and a
# ticked task is saved; the attached files are listed under their count, a file
# dragged in from another program attaches to the item, one is renamed, one
# made the default, one exported through the save dialog and one deleted (its
# file in the Trash), and a row dragged onto another program's window is
# offered as a copy only (the file stays); the Authors entry shows the author
# list, which filters by two values, renames one in every item and deletes one;
# the Sources list filters by two values.
# Light, then dark (the stored setting).
# Usage: panel_window_xvfb.sh <lorvane_item_panel> <kit_drag_source> <panel_drop_target> [screenshot folder]
set -euo pipefail
program=$1
dragger=$2
target=$3
shots=${4:-${LV_PANEL_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/../../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"
title="Panel Demo"

# A line of the state, without its key; waits up to 120 s for one matching $1.
wait_state() {
  for _ in $(seq 1 480); do
    grep -qx -- "$1" "$LV_TEST_STATE" 2>/dev/null && return 0
    sleep 0.25
  done
  echo "--- state"; cat "$LV_TEST_STATE" 2>/dev/null || true
  fail "no state line \"$1\" (line ${BASH_LINENO[0]})"
}
at() { grep "^$1 " "$LV_TEST_STATE" | tail -1 | sed "s/^$1 //" | awk '{print $(NF-1), $NF}'; }
pos() { # key: waits for its place on screen to hold still and prints it
  local was now
  wait_state "$1 \(.* \)*[0-9][0-9]* [0-9][0-9]*"
  now=$(at "$1" || true)
  # A list that just changed lays out again a moment later, its rows a few
  # pixels off: two reports in a row must agree.
  for _ in $(seq 1 20); do
    was=$now
    sleep 0.45
    now=$(at "$1" || true)
    [ -n "$now" ] && [ "$now" = "$was" ] && break
  done
  printf '%s\n' "$now"
}
# Sets x and y to what the command prints; a failure inside it ends the script
# with its report, not with xdotool reading the report as a place.
place() {
  local out
  out=$("$@") || { printf '%s\n' "$out"; exit 1; }
  read -r x y <<<"$out"
}
click() { # key [button]
  place pos "$1"
  xdotool mousemove "$x" "$y" sleep 0.15 click "${2:-1}"
  sleep 0.3
}
menu_entry() { # title
  wait_state "MENU $1|1|[0-9]* [0-9]*"
  grep "^MENU $1|" "$LV_TEST_STATE" | tail -1 | cut -d'|' -f3
}
pick() { # title [screenshot]: chooses the entry of the open menu
  place menu_entry "$1"
  [ -n "${2:-}" ] && shot "$2"
  xdotool mousemove "$x" "$y" sleep 0.15 click 1
}
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$shots/$1.png" || true
}

"$program" --make "$home/$title.lvlib" >"$home/run-make.txt" 2>&1 || fail "could not make the library"

run() { # mode
  "$program" "$home/$title.lvlib" >"$home/run-$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "$title") || fail "the library did not open ($1)"
  xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" 1270 780 2>/dev/null || true
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  sleep 1 # the places after the resize
}
quit() {
  xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+q 2>/dev/null || kill "$pid"
  wait_exit
  [ "$status" = 0 ] || fail "the program ended with $status"
}

run light
# The table starts on its first row, and the panel shows it; with that row
# deselected (Ctrl+click), the placeholder; a row shows its item in the tabs.
wait_state "SELECTED i1"
wait_state "PANEL 2 [0-9]"
place pos "ROW i1"
xdotool mousemove "$x" "$y" sleep 0.15 keydown ctrl click 1 keyup ctrl
wait_state "PANEL 0 [0-9]"
shot panel-window-empty
click "ROW i3"
wait_state "SELECTED i3"
click "ROW i1"
wait_state "SELECTED i1"
wait_state "PANEL 2 [0-9]"
# Every tab can be chosen, the overview and the annotations too.
wait_state "TAB 0 1 [0-9]* [0-9]*"
wait_state "TAB 3 1 [0-9]* [0-9]*"
wait_state "ASSETHEADER (2) [0-9]* [0-9]*"
click "TAB 3"
wait_state "PANEL 2 3"
shot panel-window-annotations
click "TAB 1"
wait_state "PANEL 2 1"
shot panel-window-detail

# The type: the menu, then the question, then the item is a book.
click TYPEAREA
pick Book
sleep 1
shot panel-window-type-question
xdotool key Return
wait_state "DOCTYPE i1 bk"

# Read mode on and off.
click READMODE
wait_state "READONLY 1"
shot panel-window-readmode
click READMODE
wait_state "READONLY 0"

# The notes tab: the buttons show over the strip; a ticked task is saved.
click "TAB 2"
wait_state "PANEL 2 2"
wait_state "NOTEBUTTONS 0 0"
place pos "NOTESTRIP 0"
xdotool mousemove "$x" "$y"
wait_state "NOTEBUTTONS 0 1"
# Quick edit opens the panel's sheet; edit goes to the notes view.
wait_state "NOTEEDIT 0 1"
click "NOTETEXT 0" 3
wait_state "MENU Quick Edit|1|[0-9]* [0-9]*"
wait_state "MENU Edit|1|[0-9]* [0-9]*"
wait_state "MENU Export…|1|[0-9]* [0-9]*"
wait_state "MENU Delete|1|[0-9]* [0-9]*"
shot panel-window-note-menu
xdotool key Escape
sleep 0.5
click "TASK 0 1"
wait_state "NOTE # Reading list||Some \*\*bold\*\* words.||- \[ \] first task|- \[x\] second task|"
shot panel-window-notes

# The attached files. One dragged in from another program attaches to the item.
drag() { # from-x from-y to-x to-y [screenshot] [the source's output]: the button held all the way
  xdotool mousemove "$1" "$2" sleep 0.3 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + ($3 - $1) * step / 8)) $(($2 + ($4 - $2) * step / 8))
    sleep 0.1
  done
  sleep 0.4
  xdotool mousemove $(($3 + 3)) $(($4 + 2))
  [ -n "${5:-}" ] && shot "$5"
  sleep 0.3
  [ -z "${6:-}" ] || wait_accepted "$6"
  xdotool mouseup 1
}
wait_state "ASSETS paper.pdf,figure.png"
mkdir -p "$home/incoming"
printf 'a,b\n1,2\n' >"$home/incoming/data.csv"
"$dragger" files "$home/incoming/data.csv" >"$home/run-dragger.txt" 2>&1 &
other=$!
source_win=$(wait_window "Drag Source") || fail "no drag source window"
xdotool windowmove --sync "$source_win" 20 600 2>/dev/null || true
sleep 0.5
place pos "ASSET 1"
drag 100 660 "$x" "$y" panel-window-asset-drop "$home/run-dragger.txt"
wait_state "ASSETS paper.pdf,figure.png,data.csv"
kill "$other" 2>/dev/null || true
wait "$other" 2>/dev/null || true
other=
shot panel-window-assets

# Rename from the row's menu: the extension stays.
click "ASSET 2" 3
pick Rename
sleep 0.5
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "table"
xdotool key Return
wait_state "ASSETS paper.pdf,figure.png,table.csv"
# Make default: the row goes first.
click "ASSET 2" 3
wait_state "MENU Export…|1|[0-9]* [0-9]*"
pick "Make Default" panel-window-asset-menu
wait_state "ASSETS table.csv,paper.pdf,figure.png"
# Export saves a copy where the user says, through the save dialog; the
# file's extension is added to the name typed.
click "ASSET 0" 3
pick "Export…"
wait_window "Save As" >/dev/null || fail "no save dialog"
sleep 0.5
shot panel-window-asset-export
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$home/exported-copy"
xdotool key Return
for _ in $(seq 1 120); do
  [ -f "$home/exported-copy.csv" ] && break
  sleep 0.25
done
[ "$(cat "$home/exported-copy.csv" 2>/dev/null)" = "$(printf 'a,b\n1,2')" ] || fail "the export wrote no copy"
# Delete after the question: the file goes to the Trash of the scratch home.
click "ASSET 2" 3
pick Delete
sleep 1
shot panel-window-asset-delete
xdotool key Return
wait_state "ASSETS table.csv,paper.pdf"
for _ in $(seq 1 120); do [ -e "$XDG_DATA_HOME/Trash/files/figure.png" ] && break; sleep 0.25; done
[ -e "$XDG_DATA_HOME/Trash/files/figure.png" ] || fail "figure.png is not in the Trash"

# A row dragged onto another program's window: a copy only, the file stays.
"$target" 20 600 >"$home/run-target.txt" 2>&1 &
other=$!
wait_window "Drop Target" >/dev/null || fail "no drop target window"
sleep 0.5
place pos "ASSET 0"
drag "$x" "$y" 130 660
for _ in $(seq 1 120); do grep -q "^DROP " "$home/run-target.txt" && break; sleep 0.25; done
grep -qx "DROP copy-only table.csv stays" "$home/run-target.txt" ||
  fail "the drop target saw: $(cat "$home/run-target.txt")"
kill "$other" 2>/dev/null || true
wait "$other" 2>/dev/null || true
other=

# The authors: Wu alone, then Lee added; Smith renamed; Wu deleted everywhere.
click "NAV author"
wait_state "VALUE Wu [0-9]* [0-9]*"
click "VALUE Wu"
wait_state "SELECT 0 au0=Wu"
wait_state "VALUE Lee [0-9]* [0-9]*"
place pos "VALUE Lee"
xdotool mousemove "$x" "$y" sleep 0.15 keydown ctrl click 1 keyup ctrl
wait_state "SELECT 0 au0=Lee,Wu"
shot panel-window-authors
place pos "VALUE Smith"
xdotool mousemove "$x" "$y" sleep 0.15 click --repeat 2 --delay 80 1
sleep 0.6
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "Smyth"
xdotool key Return
wait_state "AUTHORS Lee,Smyth,Wu"
click "VALUE Wu" 3
sleep 0.6
xdotool key Down Down Return
sleep 1
xdotool key Return
wait_state "AUTHORS Lee,Smyth"

# The sources (the book lost the journal's "Cell"): Nature, then Penguin added.
click "NAV source"
wait_state "VALUE Nature [0-9]* [0-9]*"
click "VALUE Nature"
wait_state "SELECT 1 container=Nature"
place pos "VALUE Penguin"
xdotool mousemove "$x" "$y" sleep 0.15 keydown ctrl click 1 keyup ctrl
wait_state "SELECT 1 container=Nature,distr=Penguin"
shot panel-window-sources
quit

# Dark, from the stored setting: the panel as the last run left it.
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
click "NAV allItems"
click "ROW i1"
wait_state "PANEL 2 2"
click "TAB 1"
wait_state "PANEL 2 1"
shot panel-window-dark
quit
echo "PASS"
