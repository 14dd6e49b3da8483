#!/usr/bin/env bash
# The notes tab in the real program, used as a user would: one item's notes,
# then three items (the count of their notes), then Add, which asks for the
# item, opens the quick note sheet with the caret in it, and Ctrl+S, which
# saves the typed note and closes the sheet. Light, then dark, where Edit in a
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
# comes down with the caret in it; Ctrl+S saves and closes it.
click "NOTEADD"
sleep 1
xdotool key --clearmodifiers Return
wait_state "SHEET 1 [01]"
# Without a window manager nobody hands the keyboard back once the question is gone.
xdotool windowfocus --sync "$win" 2>/dev/null || true
wait_state "SHEET 1 1"
xdotool type --delay 40 "Typed in the sheet"
shot notes-panel-sheet
xdotool key --clearmodifiers ctrl+s
wait_state "NOTE Typed in the sheet"
wait_state "SHEET 0 0"
quit

# Dark, one item again: the new note first.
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
wait_state "NOTESVIEW Typed in the sheet"
shot notes-panel-edit-dark
quit
echo "notes panel: all steps passed"
