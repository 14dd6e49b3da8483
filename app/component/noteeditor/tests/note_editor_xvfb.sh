#!/usr/bin/env bash
# The note editor in a test window on a virtual display, typed into with xdotool:
# a list continued by Return, then the program is killed two seconds after the
# typing stops. Started again on the same library, the editor shows the typed
# text from its crash copy, unsaved; closed with Ctrl+Q it saves the note, and a
# third start finds it clean. Screenshots (light and dark; the toolbar floating,
# fixed and hidden) go to the folder given, or to $LV_NOTE_SHOTS.
# Usage: note_editor_xvfb.sh <note_editor_demo> [screenshot folder]
set -euo pipefail
demo=$1
shots=${2:-${LV_NOTE_SHOTS:-}}
needs="xdotool"
. "$(dirname "$0")/../../../app/tests/xvfb_common.sh"
. "$(dirname "$0")/note_demo_xvfb.sh"

shot() { [ -n "$shots" ] && command -v import >/dev/null && import -window root -crop 900x600+0+0 "$shots/$1.png" || true; }

start
xdotool type --delay 40 -- "Typed before the crash."
xdotool key Return
xdotool type --delay 40 -- "- first"
xdotool key Return
xdotool type --delay 40 -- "second"
# Return continued the list.
wait_value TEXT "# A note\n\nTyped before the crash.\n- first\n- second"
wait_value DIRTY true
folder=$(value AUTOSAVE)
[ -n "$folder" ] || fail "the editor has no autosave folder"
for _ in $(seq 1 240); do
  ls "$folder"/*.json >/dev/null 2>&1 && break
  sleep 0.25
done
ls "$folder"/*.json >/dev/null 2>&1 || fail "no autosave record in $folder"
shot note-editor-typed
# The crash: two seconds after the typing stopped, nothing saved to the library.
sleep 2
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true

start
wait_value TEXT "# A note\n\nTyped before the crash.\n- first\n- second"
wait_value DIRTY true
shot note-editor-restored
# Closing the window commits the note.
xdotool key ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the demo ended with $status"
wait_value DIRTY false

# Clean now: the stored text, no autosave to restore.
start --dark
wait_value TEXT "# A note\n\nTyped before the crash.\n- first\n- second"
wait_value DIRTY false
shot note-editor-dark
kill "$pid"; wait "$pid" 2>/dev/null || true

start --fixed
shot note-editor-fixed
kill "$pid"; wait "$pid" 2>/dev/null || true
start --toolbar-hidden
shot note-editor-hidden
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "PASS"
