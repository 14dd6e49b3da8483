#!/bin/bash
# Drives annotation editing in the PDF reader's test window under Xvfb with
# xdotool, on a file that another program (mutool run) annotated first: marks
# known words four ways, restyles the other program's highlight, edits, moves
# and resizes its note, deletes a mark and undoes that, leaves edit mode. Then
# checks the file with mutool, qpdf and pdftotext, reopens it dark, and leaves
# screenshots and page images in the output folder.
# Usage: pdfedit_drive.sh <pdfreader_window> <output folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
needs="xdotool mutool qpdf pdftotext pdftoppm import"
. "$here/../../../app/tests/xvfb_common.sh"
window=$1
out=$2
mkdir -p "$out"
"$window" --make-lines "$out/plain.pdf"
mutool run "$here/pdfedit_annotate.js" "$out/plain.pdf" "$out/sample.pdf"
pdftotext "$out/sample.pdf" "$out/text-before.txt"
mutool run "$here/pdfedit_list.js" "$out/sample.pdf" >"$out/annots-before.txt"

fail() {
    echo "FAIL: $*" >&2
    tail -n 2 "$log" >&2
    exit 1
}

state() { grep "^STATE" "$log" | tail -n 1; }
field() { state | sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }

# Waits until the last state line matches the pattern. The waits end after
# 60 s of the clock: on a loaded machine each poll takes far longer than its
# sleep, and a program starved for 10 s is no fault.
wait_for() {
    local end=$((SECONDS + 60))
    while ! state | grep -q -- "$1"; do
        [ "$SECONDS" -gt "$end" ] && fail "timed out waiting for: $1"
        sleep 0.05
    done
}

wait_gone() {
    local end=$((SECONDS + 60))
    while state | grep -q -- "$1"; do
        [ "$SECONDS" -gt "$end" ] && fail "timed out waiting for no: $1"
        sleep 0.05
    done
}

# The screen point of a point of page 1 (PDF space).
at() {
    awk -v o="$(field origin)" -v s="$(field ppt)" -v x="$1" -v y="$2" \
        'BEGIN { split(o, a, ","); printf "%d %d", a[1] + x * s, a[2] - y * s }'
}

drag_screen() {
    xdotool mousemove "$1" "$2" mousedown 1
    xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
    xdotool mousemove "$3" "$4" mouseup 1
}

# Drags over page text from one page point to another.
drag() {
    set -- $(at "$1" "$2") $(at "$3" "$4")
    drag_screen "$@"
}

click() {
    set -- $(at "$1" "$2")
    xdotool mousemove "$1" "$2" click 1
}

# Clicks kind button N (0 highlight, 1 underline, 2 strike-out, 3 squiggly).
kind() {
    k=$(field kind)
    xdotool mousemove $(( ${k%,*} + 32 * $1 )) "${k#*,}" click 1
}

start() {
    log="$out/$1.log"
    shift
    # Made before the program starts: the waits read it before its redirect may have.
    : >"$log"
    "$window" "$out/sample.pdf" --edit "$@" >"$log" 2>/dev/null &
    pid=$!
    wait_for "r0 page=0"
    wait_for "drawn=1"
    xdotool search --sync --name "Reader 1" >/dev/null
    click 300 300
}

stop() {
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# --- light: the whole edit
start light
xdotool key ctrl+e
wait_for "edit=1"
import -window root "$out/light-edit-mode.png"
drag 70 672 126 664
wait_for "hp=1"
import -window root "$out/light-highlight-popover.png"
kind 3
wait_for "annots=Highlight,Text,Squiggly"
xdotool key Escape
wait_for "hp=0 .*undo=1 "
drag 140 672 300 664
wait_for "hp=1"
kind 0
xdotool key Escape
wait_for "hp=0 .*undo=2 "
drag 70 632 250 624
wait_for "hp=1"
kind 1
xdotool key Escape
wait_for "hp=0 .*undo=3 "
drag 70 592 250 584
wait_for "hp=1"
kind 2
xdotool key Escape
wait_for "hp=0 .*undo=4 "
# The other program's highlight becomes an underline, in a colour typed
# into the well's picker; a press back on the popover closes the picker.
click 150 708
wait_for "active=Highlight hp=1"
kind 1
w=$(field well)
xdotool mousemove "${w%,*}" "${w#*,}" click 1
wait_for "cp=1 html=[1-9]"
h=$(field html)
xdotool mousemove "${h%,*}" "${h#*,}" click 1
xdotool key ctrl+a
xdotool type --delay 20 "#00a0ff"
import -window root "$out/light-colour-picker.png"
kind 1
wait_for "cp=0"
state | grep -q "hp=1" && xdotool key Escape
wait_for "hp=0 .*undo=5 "
# Its note: a new text, moved, resized.
click 310 510
wait_for "active=Text .*tp=1"
import -window root "$out/light-note-handles.png"
xdotool key ctrl+a
xdotool type --delay 20 "new text"
xdotool key Escape
wait_for "tp=0 .*undo=6 "
set -- $(at 310 510)
drag_screen "$1" "$2" $(($1 + 60)) $(($2 + 40))
wait_for "undo=7 "
c=$(field corner)
drag_screen "${c%,*}" "${c#*,}" $((${c%,*} + 20)) $((${c#*,} + 20))
wait_for "undo=8 "
import -window root "$out/light-resized.png"
# Deleted and brought back.
click 100 668
wait_for "active=Squiggly"
xdotool key Escape
xdotool key Delete
wait_gone "Squiggly"
xdotool key ctrl+z
# Back, and active again with its popover open.
wait_for "active=Squiggly hp=1"
xdotool key Escape
wait_for "hp=0"
xdotool key ctrl+e
wait_for "edit=0"
wait_for "saving=0"
stop

# --- the file as any program reads it
mutool run "$here/pdfedit_list.js" "$out/sample.pdf" >"$out/annots-after.txt"
cat "$out/annots-after.txt"
for expected in ' Squiggly ' ' Highlight rect=' ' Underline ' ' StrikeOut ' 'contents="new text"'; do
    grep -q -- "$expected" "$out/annots-after.txt" || fail "no '$expected' in the file"
done
[ "$(grep -c ' Underline ' "$out/annots-after.txt")" -eq 2 ] || fail "not two underlines"
grep ' Text ' "$out/annots-after.txt" | grep -q 'author="Other"' || fail "the note lost its author"
grep ' Underline ' "$out/annots-after.txt" | grep -q 'color=0,0.63,1 ' || fail "no underline in the picked colour"
grep ' Squiggly ' "$out/annots-after.txt" | grep -q 'quads=[0-9]' || fail "the squiggly has no quads"
grep -q 'Highlight.*author="Other"' "$out/annots-after.txt" && fail "the other program's highlight is still there"
qpdf --check "$out/sample.pdf" >"$out/qpdf-check.txt" || fail "qpdf --check"
pdftotext "$out/sample.pdf" "$out/text-after.txt"
cmp -s "$out/text-before.txt" "$out/text-after.txt" || fail "the text changed"
pdftoppm -r 60 -f 1 -l 1 -png "$out/sample.pdf" "$out/page"

# --- dark: reopened, it lists the same; looking changes nothing
before=$(md5sum <"$out/sample.pdf")
start dark --dark
types=$(awk '$1 == 0 { printf "%s%s", sep, $2; sep = "," }' "$out/annots-after.txt")
wait_for "annots=$types\$"
xdotool key ctrl+e
wait_for "edit=1"
click 100 668
wait_for "hp=1"
import -window root "$out/dark-highlight-popover.png"
xdotool key Escape
wait_for "hp=0"
note=$(awk '$2 == "Text" { split(substr($3, 6), r, ","); print (r[1] + r[3]) / 2, (r[2] + r[4]) / 2 }' \
    "$out/annots-after.txt")
click $note
wait_for "active=Text"
import -window root "$out/dark-note-handles.png"
xdotool key Escape
xdotool key ctrl+e
wait_for "edit=0"
stop
[ "$(md5sum <"$out/sample.pdf")" = "$before" ] || fail "looking changed the file"
echo "PASS; screenshots in $out"
