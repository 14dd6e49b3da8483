#!/usr/bin/env bash
# Annotation editing in the real program, driven as a user would: an item's
# PDF, which another program (mutool run) gave a highlight and a note, opened
# from the item pane; in edit mode known words marked four ways, the other
# program's highlight made an underline, its note re-texted, moved and
# resized, a mark deleted and brought back by undo; the program quit at once,
# still in edit mode. Any program then reads every mark as made, and the
# program opened again, dark, shows the same and leaves the file alone.
# The reader never makes notes itself, so the note comes from the other program.
# Usage: pdfedit_program_xvfb.sh <lorvane_pdf_reader> <pdfreader_window> [folder]
set -euo pipefail
program=$1
window=$2
shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
needs="xdotool mutool qpdf pdftotext pdftoppm pdfinfo import"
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
mutool run "$here/pdfedit_annotate.js" "$home/plain.pdf" "$home/paper.pdf"
pdftotext "$home/paper.pdf" "$home/text-before.txt"
"$program" --make "$home/Papers.lvlib" "$home/paper.pdf" >/dev/null 2>&1 || fail "could not make the library"
file=$home/Papers.lvlib/assets/paper.pdf

open_item() { # log name
  run "$1"
  open_pdf
}
# Clicks kind button N of the highlight popover (0 highlight, 1 underline, 2 strike-out, 3 squiggly).
kind() {
  local k
  k=$(value KIND)
  xdotool mousemove $((${k%,*} + 32 * $1)) "${k#*,}" click 1
}
# Marks the words between two page points as kind N; the undo count then reads $5.
mark() {
  into_view "$1" "$2"
  drag_page "$@"
  wait_value HP 1
  [ "$5" = 1 ] && shot 3-highlight-popover
  kind "$6"
  xdotool key Escape
  wait_value HP 0
  wait_value UNDO "$5"
}

open_item edit
wait_value ANNOTS Highlight,Text
wait_value NOTE "old text"
shot 1-opened
click_at "$(value EDITBUTTON)"
wait_value EDIT 1
shot 2-edit-mode

# "Delta" squiggled, "epsilon zeta" highlighted, "Eta theta iota" underlined,
# "Kappa lambda mu" struck out.
mark 70 672 126 664 1 3
mark 140 672 300 664 2 0
mark 70 632 250 624 3 1
mark 70 592 250 584 4 2
wait_value ANNOTS Highlight,Text,Squiggly,Highlight,Underline,StrikeOut
shot 4-four-kinds

# The other program's highlight becomes an underline.
click_page 150 708
wait_value ACTIVE Highlight
wait_value HP 1
kind 1
xdotool key Escape
wait_value HP 0
wait_value UNDO 5
wait_match ANNOTS "Underline.*Underline"

# Its note: a new text, which reaches the document when the popover closes;
# then moved and resized by dragging it and its corner knob.
click_page 310 510
wait_value ACTIVE Text
wait_value TP 1
shot 5-note-handles
xdotool key ctrl+a
xdotool type --delay 20 "edited text"
xdotool key Escape
wait_value TP 0
wait_value NOTE "edited text"
wait_value UNDO 6
# Moved right and up, where the reader's small pane still shows its corner.
corner=$(value CORNER)
set -- $(at 310 510)
xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 30)) $(($2 - 20)) mousemove $(($1 + 60)) $(($2 - 40)) mouseup 1
wait_value UNDO 7
for _ in $(seq 1 240); do [ "$(value CORNER)" != "$corner" ] && break; sleep 0.25; done
set -- $(xy "$(value CORNER)")
xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 10)) $(($2 + 10)) mousemove $(($1 + 20)) $(($2 + 20)) mouseup 1
wait_value UNDO 8
shot 6-note-moved-resized

# The squiggly deleted by key, then back by undo, active with its popover.
click_page 100 668
wait_value ACTIVE Squiggly
xdotool key Escape
wait_value HP 0
xdotool key Delete
wait_match ANNOTS "^((Highlight|Text|Underline|StrikeOut)(,|$))+$"
xdotool key ctrl+z
wait_value ACTIVE Squiggly
wait_value HP 1
xdotool key Escape
wait_value HP 0
wait_match ANNOTS "Squiggly"
shot 7-undone

# The underline of "Eta theta iota" made red through the well's picker.
click_page 100 628
wait_value ACTIVE Underline
wait_value HP 1
click_at "$(value WELL)"
wait_match HEX "^[0-9]+,[0-9]+$"
click_at "$(value HEX)"
xdotool key ctrl+a
xdotool type --delay 20 "#ff0000"
wait_match ANNOTS "Underline"
shot 7b-recolouring
# Clicks on a blank part of the page close the picker, then the popover.
for _ in $(seq 1 6); do
  [ "$(value HP)" = 0 ] && break
  set -- $(at 500 560)
  xdotool mousemove "$1" "$2" click 1
  sleep 0.7
done
wait_value HP 0

# The strike-out deleted for good.
click_page 100 588
wait_value ACTIVE StrikeOut
xdotool key Escape
wait_value HP 0
xdotool key Delete
wait_match ANNOTS "^((Highlight|Text|Underline|Squiggly)(,|$))+$"

# Quit still in edit mode: the edits are written before the program ends.
quit_program
mutool run "$here/pdfedit_list.js" "$file" >"$home/annots.txt"
cat "$home/annots.txt"
for expected in ' Squiggly ' ' Highlight rect=' 'contents="edited text"'; do
  grep -q -- "$expected" "$home/annots.txt" || fail "no '$expected' in the file"
done
grep -q ' StrikeOut ' "$home/annots.txt" && fail "the deleted strike-out is still in the file"
[ "$(grep -c ' Underline ' "$home/annots.txt")" = 2 ] || fail "not two underlines in the file"
grep -q 'Highlight.*author="Other"' "$home/annots.txt" && fail "the other program's highlight is still one"
grep -q 'Underline.*author="Other"' "$home/annots.txt" || fail "the restyled mark lost its author"
grep -q 'Underline.*color=1,0,0' "$home/annots.txt" || fail "no red underline in the file"
# Other readers read the file and list the same marks with the same texts,
# colours and authors.
pdfinfo "$file" >/dev/null || fail "pdfinfo cannot read the file"
/usr/bin/python3 "$here/pdfedit_fitz.py" "$file" >"$home/fitz-out.txt" || fail "PyMuPDF cannot read the file"
# (its binding prints a warning of its own among the lines)
grep "^[0-9]" "$home/fitz-out.txt" >"$home/fitz.txt"
sed -e 's/ rect=[^ ]*//' -e 's/ quads=.*$//' "$home/annots.txt" >"$home/annots-marks.txt"
diff "$home/annots-marks.txt" "$home/fitz.txt" || fail "PyMuPDF lists other marks than mutool"
grep ' Squiggly ' "$home/annots.txt" | grep -q 'quads=[0-9]' || fail "the squiggly has no quads"
# The note, made at [300 500 320 520], moved right and up and grown by its knob.
awk '$2 == "Text" { split(substr($3, 6), r, ","); exit !(r[1] > 310 && r[4] > 525 && r[3] - r[1] > 25) }' \
  "$home/annots.txt" || fail "the note was not moved and resized: $(grep ' Text ' "$home/annots.txt")"
grep ' Text ' "$home/annots.txt" | grep -q 'author="Other"' || fail "the note lost its author"
qpdf --check "$file" >/dev/null || fail "qpdf --check"
pdftotext "$file" "$home/text-after.txt"
cmp -s "$home/text-before.txt" "$home/text-after.txt" || fail "the text changed"
[ -z "$shots" ] || pdftoppm -r 60 -f 1 -l 1 -png "$file" "$shots/page"

# Opened again, dark: the same marks, the popovers and handles; looking changes nothing.
conf=$XDG_CONFIG_HOME/Lorvane/Lorvane.conf
mkdir -p "$(dirname "$conf")"
[ -f "$conf" ] && sed -i '/^theme=/d' "$conf"
if grep -q '^\[General\]' "$conf" 2>/dev/null; then
  sed -i '/^\[General\]/a theme=dark' "$conf"
else
  printf '[General]\ntheme=dark\n' >>"$conf"
fi
cat "$conf"
types=$(awk '$1 == 0 { printf "%s%s", sep, $2; sep = "," }' "$home/annots.txt")
before=$(md5sum <"$file")
open_item reopened
wait_value ANNOTS "$types"
wait_value NOTE "edited text"
shot 8-dark-reopened
click_at "$(value EDITBUTTON)"
wait_value EDIT 1
click_page 100 668
wait_value HP 1
shot 9-dark-highlight-popover
xdotool key Escape
wait_value HP 0
note=$(awk '$2 == "Text" { split(substr($3, 6), r, ","); print int((r[1] + r[3]) / 2), int((r[2] + r[4]) / 2) }' \
  "$home/annots.txt")
click_page $note
wait_value ACTIVE Text
wait_value TP 1
shot 10-dark-note-handles
xdotool key Escape
wait_value TP 0
click_at "$(value EDITBUTTON)"
wait_value EDIT 0
quit_program
[ "$(md5sum <"$file")" = "$before" ] || fail "opening the file again changed it"

# An edit in a read-only folder: leaving edit mode says why it cannot be
# written and loses nothing; made writable, Try Again writes it.
open_item readonly
click_at "$(value EDITBUTTON)"
wait_value EDIT 1
click_page $note
wait_value ACTIVE Text
wait_value TP 1
xdotool key ctrl+a
xdotool type --delay 20 "kept text"
xdotool key Escape
wait_value TP 0
wait_value NOTE "kept text"
before=$(md5sum <"$file")
chmod 0555 "$(dirname "$file")"
click_at "$(value EDITBUTTON)"
wait_match DIALOG "read-only"
shot 11-dark-read-only-folder
[ "$(md5sum <"$file")" = "$before" ] || fail "the file changed in a read-only folder"
chmod 0755 "$(dirname "$file")"
click_at "$(value 'DIALOGBUTTON Try Again')"
wait_value DIALOG ""
quit_program
mutool run "$here/pdfedit_list.js" "$file" | grep -q 'contents="kept text"' || fail "the retried write lost the note's text"
qpdf --check "$file" >/dev/null || fail "qpdf --check after the retry"
echo "PASS"
