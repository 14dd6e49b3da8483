#!/usr/bin/env bash
# The real library window's item pane, driven as a user would: rows clicked, the
# file display toggled from the toolbar, files stepped through, the preview
# panel's files walked with the arrow keys, both path menus
# opened, the sort turned, a double click opening a PDF in a stand-in
# application (a .desktop file), files dragged from the kit's drag source with
# no key, Ctrl and Ctrl+Shift (handed to the import with 16, 1, 2) and refused
# while a window-modal dialog is open; then quit and reopen: sort and pane as
# left; a dark run. Screenshots go to the folder given or LV_ITEM_VIEWS_SHOTS.
# Usage: item_views_xvfb.sh <lorvane_item_views> <kit_drag_source> [folder]
set -euo pipefail
program=$1
dragger=$2
shots=${3:-${LV_ITEM_VIEWS_SHOTS:-}}
needs="xdotool import convert"
. "$(dirname "$0")/../../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt LV_TEST_IMPORTS=$home/imports.txt LV_TEST_COMMANDS=$home/commands.txt
: >"$LV_TEST_IMPORTS"; : >"$LV_TEST_COMMANDS"
[ -n "$shots" ] && mkdir -p "$shots"

# state, value, wait_value, wait_match and xy come from xvfb_common.sh.
click_at() { xdotool mousemove $(xy "$1") sleep 0.1 click 1; sleep 0.3; }
row_at() { state | awk -v id="$1" '$1 == "ROW" && $3 == id { print $4; exit }'; }
shot() { [ -n "$shots" ] || return 0; sleep 0.5; import -window root "$shots/$1.png"; }

# The library: PDFs, an image and a file without extension.
printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
  '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj' \
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj' 'trailer<</Root 1 0 R>>' '%%EOF' >"$home/src.pdf"
convert -size 40x30 xc:steelblue "$home/src.png"
LV_TEST_PDF=$home/src.pdf LV_TEST_PNG=$home/src.png "$program" --make "$home/Papers.lvlib" >/dev/null 2>&1 ||
  fail "could not make the library"

# The stand-in application that opens PDFs: it writes down what it was given.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$home/standin.sh" <<EOS
#!/bin/sh
echo "OPENED \$1" >>"$home/opened.txt"
EOS
chmod +x "$home/standin.sh"
printf '[Desktop Entry]\nType=Application\nName=Stand-in Reader\nExec=%s %%f\nMimeType=application/pdf;\n' \
  "$home/standin.sh" >"$XDG_DATA_HOME/applications/standin-reader.desktop"
printf '[Default Applications]\napplication/pdf=standin-reader.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

run() { # log name
  "$program" "$home/Papers.lvlib" >"$home/$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window Papers) || fail "the library window did not open"
  wait_match ROW ".*"
  sleep 0.5
}
quit() {
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}

run run1
# Sorted by title: A B C D.
[ "$(state | awk '$1 == "ROW" { printf "%s", $3 }')" = ABCD ] || fail "rows are not ABCD: $(state | grep ROW)"
wait_value DISPLAY "0 0"

# The columns are wider than the window: clicks on rows keep the table where
# it is sideways (the title column sits to the right of the icon columns).
hmax=$(value HSCROLL | cut -d' ' -f2)
[ "${hmax:-0}" -gt 0 ] || fail "the table does not scroll sideways: $(value HSCROLL)"
wait_match HSCROLL "^0 "
# A row, then the display shown by the toolbar's toggle: A's PDF.
click_at "$(row_at C)"
click_at "$(row_at A)"
sleep 0.5
wait_match HSCROLL "^0 "
click_at "$(value TOGGLE)"
wait_match DISPLAY "^1 "
wait_match SHOWN "^A:attention.pdf "
shot light-display-pdf
# Next file: A's image; next: C's file without extension (the placeholder); next: D.
click_at "$(value 'BUTTON selectNextFile:')"
wait_match SHOWN "^A:figure.png "
click_at "$(value 'BUTTON selectNextFile:')"
wait_value SHOWN "C:circuit placeholder"
shot light-display-no-extension
click_at "$(value 'BUTTON selectNextFile:')"
wait_match SHOWN "^D:deep.pdf "
# Previous from D's only file: back to C.
click_at "$(value 'BUTTON selectPreviousFile:')"
wait_match SHOWN "^C:circuit "
click_at "$(row_at D)"
wait_match SHOWN "^D:deep.pdf "
wait_match HSCROLL "^0 "

# Space previews the selected row's files in the preview panel; the right
# arrow walks A's PDF, A's image, C's file (B has none), D's PDF; the left
# arrow walks back; Escape closes and the table keeps the row reached.
click_at "$(row_at A)"
wait_match SELECTED "^A A$"
xdotool key space
wait_value PREVIEW "1 pdf Attention is a paper [1]"
shot light-preview-pdf
xdotool key Right
wait_value PREVIEW "1 image Attention is a paper [2]"
shot light-preview-image
xdotool key Right
wait_value PREVIEW "1 icon Circuit notes"
wait_match SELECTED "^C C$"
xdotool key Right
wait_value PREVIEW "1 pdf Deep learning"
wait_match SELECTED "^D D$"
xdotool key Left
wait_value PREVIEW "1 icon Circuit notes"
xdotool key Escape
wait_match PREVIEW "^0 "
wait_match SELECTED "^C C$"
click_at "$(row_at D)"
wait_match SHOWN "^D:deep.pdf "

# The item menu lists every item; choosing the first shows A.
click_at "$(value 'SEGMENT 0' | cut -d' ' -f1)"
wait_value MENU "Attention is a paper|Blank item|Circuit notes|Deep learning"
shot light-item-menu
xdotool key Escape
sleep 0.3
click_at "$(value 'SEGMENT 1' | cut -d' ' -f1)"
wait_value MENU "deep.pdf"
shot light-asset-menu
xdotool key Escape
sleep 0.3

# The sort: the title header turns it.
click_at "$(value 'HEADER title')"
wait_value SORT "title-"
[ "$(state | awk '$1 == "ROW" { printf "%s", $3 }')" = DCBA ] || fail "rows are not DCBA after the turn"

# A double click on D opens its PDF in the stand-in application.
xdotool mousemove $(xy "$(row_at D)") sleep 0.1 click --repeat 2 --delay 80 1
for _ in $(seq 1 120); do grep -q "deep.pdf" "$home/opened.txt" 2>/dev/null && break; sleep 0.25; done
grep -q "deep.pdf" "$home/opened.txt" 2>/dev/null || fail "the double click opened nothing"

# Files dragged onto the table from another program.
drops=0
imports() { grep -c "^IMPORT" "$LV_TEST_IMPORTS" || true; }
drag() { # keys [refused]
  local keys=$1 before
  before=$(imports)
  drag_from_source "$keys" "$(xy "$(row_at B)")" files "$home/src.pdf" "$home/src.png"
  [ "$drops" = 0 ] && shot light-drop-blur
  [ -n "${2:-}" ] || wait_accepted
  xdotool mouseup 1
  drops=$((drops + 1))
  # The keys stay down until the drop is answered: the table reads them from
  # the server when it gets to the drop, which on a loaded machine is later.
  for _ in $(seq 1 120); do grep -q "^RESULT" "$home/source.txt" && break; sleep 0.25; done
  # The source ends only once the table has the files: its drag returns as
  # soon as it sends the drop, and the table fetches them after that.
  if [ -z "${2:-}" ]; then
    for _ in $(seq 1 40); do [ "$(imports)" -gt "$before" ] && break; sleep 0.25; done
  fi
  [ -n "$keys" ] && xdotool keyup $keys
  result=$(grep "^RESULT" "$home/source.txt" || true)
  kill "$other" 2>/dev/null || true
  wait "$other" 2>/dev/null || true
}
for combo in "none 16" "ctrl 1" "ctrl+shift 2"; do
  read -r keys op <<<"$combo"
  [ "$keys" = none ] && keys=""
  drag "$keys"
  tail -1 "$LV_TEST_IMPORTS" | grep -qx "IMPORT op=$op $home/src.pdf $home/src.png" ||
    fail "drop with '$keys': $(tail -1 "$LV_TEST_IMPORTS")"
done
[ -s "$home/src.pdf" ] && [ -s "$home/src.png" ] || fail "the dragged files did not stay in place"

# Under the (stand-in) import panel the table refuses the drag.
echo dialog >>"$LV_TEST_COMMANDS"
wait_window "Import Panel" >/dev/null || fail "the dialog did not open"
shot light-dialog
before=$(imports)
drag "" refused
sleep 1
[ "$(imports)" = "$before" ] || fail "a drop under the dialog was imported"
[ "$result" = "RESULT 0" ] || fail "the source was told \"$result\" under the dialog"
echo close >>"$LV_TEST_COMMANDS"
sleep 0.5

height=$(value DISPLAY | cut -d' ' -f2)
columns=$(value COLUMNS)
[ -n "$columns" ] || fail "no columns reported"
quit

# Reopened: the turned sort, the columns and the shown pane as left.
run run2
wait_value SORT "title-"
wait_value DISPLAY "1 $height"
wait_value COLUMNS "$columns"
quit

# Dark.
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run run3
click_at "$(row_at A)"
wait_match SHOWN "^A:attention.pdf "
shot dark-display-pdf
# Sorted D C B A now: from A's image the walk wraps round to D.
xdotool key space
wait_value PREVIEW "1 pdf Attention is a paper [1]"
shot dark-preview-pdf
xdotool key Right
wait_value PREVIEW "1 image Attention is a paper [2]"
xdotool key Right
wait_value PREVIEW "1 pdf Deep learning"
wait_match SELECTED "^D D$"
xdotool key Escape
wait_match PREVIEW "^0 "
click_at "$(value 'SEGMENT 0' | cut -d' ' -f1)"
wait_match MENU "Attention"
shot dark-item-menu
xdotool key Escape
quit
echo "PASS"
