#!/usr/bin/env bash
# Annotation editing in the real program, driven as a user would: an item's
# PDF, which another program (mutool run) gave a note, opened from the item
# pane; in edit mode a highlight added over a line, the note's text edited,
# the highlight deleted; the program quit at once. The file then holds the
# note alone, with its new text, and the program opened again shows that.
# The reader never makes notes itself, so the note comes from the other program.
# Usage: pdfedit_program_xvfb.sh <lorvane_pdf_reader> <pdfreader_window> [folder]
set -euo pipefail
program=$1
window=$2
shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
needs="xdotool mutool qpdf pdftotext import"
. "$here/../../../app/tests/xvfb_common.sh"
. "$here/reader_program_common.sh"
# The screen point of a point of page 1 (PDF space).
at() {
  awk -v o="$(value ORIGIN)" -v s="$(value PPT)" -v x="$1" -v y="$2" \
    'BEGIN { split(o, a, ","); printf "%d %d", a[1] + x * s, a[2] - y * s }'
}
# Scrolls the pages by the wheel (bounded) until the page point is in sight.
into_view() {
  local y top bottom origin
  for _ in $(seq 1 40); do
    set -- "$1" "$2" $(at "$1" "$2")
    IFS=, read -r top bottom <<<"$(value VIEWSPAN)"
    y=$4
    [ "$y" -gt $((top + 20)) ] && [ "$y" -lt $((bottom - 20)) ] && return 0
    origin=$(value ORIGIN)
    xdotool mousemove $(xy "$(value PAGES)") click $([ "$y" -gt $((bottom - 20)) ] && echo 5 || echo 4)
    for _ in $(seq 1 40); do [ "$(value ORIGIN)" != "$origin" ] && break; sleep 0.25; done
  done
  fail "the page point $1,$2 never came into sight"
}
click_page() { into_view "$1" "$2"; set -- $(at "$1" "$2"); xdotool mousemove "$1" "$2" click 1; }
drag_page() {
  set -- $(at "$1" "$2") $(at "$3" "$4")
  xdotool mousemove "$1" "$2" mousedown 1
  xdotool mousemove $((($1 + $3) / 2)) $((($2 + $4) / 2))
  xdotool mousemove "$3" "$4" mouseup 1
}

"$window" --make-lines "$home/plain.pdf"
mutool run "$here/pdfedit_annotate.js" "$home/plain.pdf" "$home/paper.pdf" note
pdftotext "$home/paper.pdf" "$home/text-before.txt"
"$program" --make "$home/Papers.lvlib" "$home/paper.pdf" >/dev/null 2>&1 || fail "could not make the library"
file=$home/Papers.lvlib/assets/paper.pdf

open_item() { # log name
  run "$1"
  open_pdf
}

open_item edit
wait_value ANNOTS Text
wait_value NOTE "old text"
shot 1-opened
click_at "$(value EDITBUTTON)"
wait_value EDIT 1
shot 2-edit-mode

# A highlight over the third line, "Eta theta iota".
drag_page 70 632 250 624
wait_value HP 1
shot 3-highlight-popover
click_at "$(value KIND)"
wait_value ANNOTS Text,Highlight
xdotool key Escape
wait_value HP 0
wait_value UNDO 1
shot 4-highlighted

# The note's text replaced; it reaches the document when the popover closes.
click_page 310 510
wait_value ACTIVE Text
wait_value TP 1
xdotool key ctrl+a
xdotool type --delay 20 "edited text"
shot 5-note-typed
xdotool key Escape
wait_value TP 0
wait_value NOTE "edited text"
wait_value UNDO 2

# The highlight chosen and deleted by key.
click_page 150 628
wait_value ACTIVE Highlight
wait_value HP 1
xdotool key Escape
wait_value HP 0
xdotool key Delete
wait_value ANNOTS Text
wait_value UNDO 3
shot 6-highlight-deleted

# Quit still in edit mode: the edits are written before the program ends.
quit_program
mutool run "$here/pdfedit_list.js" "$file" >"$home/annots.txt"
cat "$home/annots.txt"
[ "$(wc -l <"$home/annots.txt")" = 1 ] || fail "the file holds $(wc -l <"$home/annots.txt") annotations, not the note alone"
grep -q '^0 Text rect=.* contents="edited text" .*author="Other"' "$home/annots.txt" ||
  fail "the note in the file is not the edited one"
qpdf --check "$file" >/dev/null || fail "qpdf --check"
pdftotext "$file" "$home/text-after.txt"
cmp -s "$home/text-before.txt" "$home/text-after.txt" || fail "the text changed"

# Opened again: the note alone, with its new text; looking changes nothing.
before=$(md5sum <"$file")
open_item reopened
wait_value ANNOTS Text
wait_value NOTE "edited text"
shot 7-reopened
quit_program
[ "$(md5sum <"$file")" = "$before" ] || fail "opening the file again changed it"
echo "PASS"
