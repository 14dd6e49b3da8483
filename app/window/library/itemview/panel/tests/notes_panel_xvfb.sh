#!/usr/bin/env bash
# The notes tab in the real program, used as a user would: one item's notes,
# then three items (the count of their notes), then Add, which asks for the
# item, opens the quick note sheet with the caret in it, and Ctrl+S, which
# saves the typed note and closes the sheet; a second one saved with a click on
# Save is one note in the library too. Light, then dark, where Edit in a
# note's menu opens the notes view on it.
# Usage: notes_panel_xvfb.sh <lorvane_item_panel> [screenshot folder]
title="Notes Demo"
. "$(dirname "$0")/program_xvfb.sh"

"$program" --make "$home/$title.lvlib" >"$home/run-make.txt" 2>&1 || fail "could not make the library"
run light
wait_state "SELECTED i1"
click "TAB 2"
wait_state "PANEL 2 2"
wait_state "NOTETEXT 0 [0-9]* [0-9]*"
wait_state "NOTEMESSAGE -"
shot notes-panel-one

# Three items: the list gives way to the count of their notes.
click "ROW i1"
xdotool key --clearmodifiers ctrl+a
wait_state "SELECTED i[123],i[123],i[123]"
wait_state "NOTEMESSAGE 3 items selected, notes: 2"
shot notes-panel-three

# Add asks for the item (the first, "Cell Atlas", is proposed), then the sheet
# comes down with the caret in it, where the text $1 is typed.
addNote() {
  click "NOTEADD"
  sleep 1
  xdotool key --clearmodifiers Return
  wait_state "SHEET 1 [01]"
  # Without a window manager nobody hands the keyboard back once the question is gone.
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  wait_state "SHEET 1 1"
  xdotool type --delay 40 "$1"
}
# Ctrl+S saves and closes it.
addNote "Typed in the sheet"
shot notes-panel-sheet
xdotool key --clearmodifiers ctrl+s
wait_state "NOTE Typed in the sheet"
wait_state "SHEET 0 0"

# Again, saved with a click on Save: the button takes the focus from the text
# before it saves, and the library gets one note, not two.
addNote "Saved by one click"
click "NOTESAVE"
wait_state "SHEET 0 0"
quit
notesSaying() {
  sqlite3 -readonly "$home/$title.lvlib/db.lvdocdb/db.sqlite3" \
    "SELECT count(*) FROM docs WHERE json_extract(body,'\$._t')='N' AND json_extract(body,'\$.md')='$1'"
}
[ "$(notesSaying "Saved by one click")" = 1 ] || fail "one click on Save made $(notesSaying "Saved by one click") notes"
[ "$(notesSaying "Typed in the sheet")" = 1 ] || fail "Ctrl+S made $(notesSaying "Typed in the sheet") notes"

# Dark, one item again: the new notes first.
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
click "ROW i1"
wait_state "SELECTED i1"
wait_state "PANEL 2 2"
wait_state "NOTETEXT 1 [0-9]* [0-9]*"
shot notes-panel-one-dark

# Edit in the newest note's menu: the notes view, with that note open.
place pos "NOTETEXT 0"
xdotool mousemove "$x" "$y" sleep 0.15 click 3
pick "Edit"
wait_state "NOTESVIEW Saved by one click"
shot notes-panel-edit-dark
quit
echo "notes panel: all steps passed"
