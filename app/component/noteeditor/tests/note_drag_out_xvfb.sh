#!/usr/bin/env bash
# A note's selection dragged into another program on a virtual display: in the
# note editor's test window a line of Markdown is typed, part of it selected
# with Shift+Left, and the selection dragged with the mouse onto a drop target
# of its own process. The target must get the selection's Markdown source as
# plain text, delimiters and all, offered as a copy; the note keeps its text
# and its selection.
# Screenshots (the drag over the target, then the drop) go to the folder given,
# or to $LV_NOTE_SHOTS.
# Usage: note_drag_out_xvfb.sh <note_editor_demo> <note_drop_target> [screenshot folder]
set -euo pipefail
demo=$1
target=$2
shots=${3:-${LV_NOTE_SHOTS:-}}
needs="xdotool"
. "$(dirname "$0")/../../../app/tests/xvfb_common.sh"
. "$(dirname "$0")/note_demo_xvfb.sh"
dropped=$home/dropped.txt
heard() { awk -v k="$1" 'index($0, k " ") == 1 { print substr($0, length(k) + 2); exit }' "$dropped" 2>/dev/null || true; }
wait_heard() { # key pattern
  for _ in $(seq 1 240); do
    heard "$1" | grep -qE -- "$2" && return 0
    sleep 0.25
  done
  fail "the drop target heard $1 \"$(heard "$1")\", not matching \"$2\"; all: $(cat "$dropped" 2>/dev/null)"
}

start
xdotool type --delay 40 -- 'Drag **bold** and `code` out'
line='# A note\n\nDrag **bold** and `code` out'
wait_value TEXT "$line"
xdotool key --delay 40 Left Left Left Left
for _ in $(seq 1 19); do xdotool key shift+Left; done
wait_value SELECTION '**bold** and `code`'

"$target" "$dropped" 940 100 >"$home/source.txt" 2>&1 &
other=$!
wait_window "Note Drop Target" >/dev/null || fail "no drop target window"
read -r sx sy <<<"$(xy "$(value SELECTED)")"
tx=1090 ty=200
xdotool mousemove "$sx" "$sy" sleep 0.3 mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((sx + (tx - sx) * step / 8)) $((sy + (ty - sy) * step / 8))
  sleep 0.1
done
xdotool mousemove $((tx + 3)) $((ty + 2))
wait_heard OVER "text/plain"
shot note-drag-over-target
xdotool mouseup 1
wait_heard FORMATS "."
# Plain text only: the Markdown source as it stands, no rich text.
[ "$(heard FORMATS)" = "text/plain" ] || fail "the drop offered $(heard FORMATS), not text/plain alone"
[ "$(heard TEXT)" = '**bold** and `code`' ] || fail "the drop brought \"$(heard TEXT)\""
[ "$(heard "DATA text/plain")" = '**bold** and `code`' ] || fail "text/plain held \"$(heard "DATA text/plain")\""
[ "$(heard ACTION)" = 1 ] || fail "the drop was taken as action $(heard ACTION), not a copy"
wait_idle
# A copy leaves the note as it was, its selection too, though the drag showed
# on its way out where it would have landed in the note.
wait_value TEXT "$line"
wait_value SELECTION '**bold** and `code`'
shot note-dropped-on-target
kill "$other"
wait "$other" 2>/dev/null || true
other=
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the demo ended with $status"
echo "PASS"
