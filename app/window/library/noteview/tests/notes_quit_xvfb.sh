#!/usr/bin/env bash
# A note's last words at the end of a run, in the real program: a new note
# typed and the program sent SIGTERM half a second later, then more words and
# Ctrl+Q as soon: the library holds them after each quit, and the log has no
# failed save. A new note never saved and a kill: the next start offers its
# text back. The Format menu's commands on a selection, and their keys.
# Usage: notes_quit_xvfb.sh <lorvane_notes> <lv_make_search_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_NOTES_QUIT_SHOTS:-}}
needs="xdotool import sqlite3"
. "$(dirname "$0")/../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
[ -n "$shots" ] && mkdir -p "$shots"
. "$(dirname "$0")/notes_xvfb.sh"
export LV_TEST_STATE=$home/state.txt
. "$(dirname "$0")/../../../../app/tests/xvfb_places.sh"
shot() { screen_shot "$1"; }

package="$home/Demo.lvlib"
"$maker" "$package" >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }

# Notes of the library whose Markdown is exactly $1, read after a quit.
notesSaying() {
  sqlite3 -readonly "$package/db.lvdocdb/db.sqlite3" \
    "SELECT count(*) FROM docs WHERE json_extract(body,'\$._t')='N' AND json_extract(body,'\$.md')='$1'"
}
noFailedSave() {
  if grep -q -e "Failed to save note" -e "db is nil" "$logs"/*; then
    fail "$1: $(grep -h -e "Failed to save note" -e "db is nil" "$logs"/* | head -3)"
  fi
}
start() {
  "$program" "$package" >"$home/$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window Demo) || fail "the library did not open ($1)"
  sleep 1
}
newNote() {
  press "MENUBAR File"
  pick "New Note"
  wait_until '[ -s "$(ls "$support"/note_autosave/*/new_id 2>/dev/null | head -1)" ]'
}
# The notes view with its newest note open, the caret at its end.
openNewest() {
  press "NAV notes"
  press "EDITOR"
  keys ctrl+End
}

# SIGTERM half a second after the last key: before any pause could save it.
start run1
newNote
keys S i g n a l l e d space n o t e
sleep 0.5
kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "SIGTERM exited with $status"
[ "$(notesSaying "Signalled note")" = 1 ] || fail "after SIGTERM the library holds $(notesSaying "Signalled note") notes saying it"
noFailedSave SIGTERM

# Ctrl+Q the same way, in the note reopened after the restart.
export LV_NOTE_PLACES='end=note'
start run2
openNewest
wait_state "PLACE end [0-9]* [0-9]*"
keys comma space t h e n space C t r l plus Q
sleep 0.5
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"
[ "$(notesSaying "Signalled note, then Ctrl+Q")" = 1 ] || fail "after Ctrl+Q the note does not hold the last words"
noFailedSave "Ctrl+Q"

# A new note never saved, and a kill once its crash copy is written: the next
# start offers it back, and a quit then stores it.
start run3
newNote
keys N e v e r space s a v e d
wait_until 'copied "Never saved"'
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
export LV_NOTE_PLACES='back=Never saved'
start run4
press "NAV notes"
# Its row in the list, and its text in the editor once chosen.
wait_state "ROW Never saved.*|[0-9]* [0-9]*"
read -r x y <<<"$(grep "^ROW Never saved" "$LV_TEST_STATE" | tail -1 | cut -d'|' -f2)"
xdotool mousemove "$x" "$y" sleep 0.15 click 1
wait_state "PLACE back [0-9]* [0-9]*"
shot notes-quit-offered-back
press "EDITOR"
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the quit after the restore exited with $status"
[ "$(notesSaying "Never saved")" = 1 ] || fail "the note offered back was not stored"
noFailedSave "restore"

# The Format menu acts on the selection in the note; Ctrl+B, Ctrl+I and Ctrl+U
# from the text do the same.
export LV_NOTE_PLACES='end=Never saved'
start run5
openNewest
# A new line "a word b" with "word" selected.
wordLine() { keys End Return a space w o r d space b Left Left ctrl+shift+Left; }
format() { # the entry's title, without its key
  press "MENUBAR Format"
  wait_state "MENU $1	.*|1|[0-9]* [0-9]*"
  [ "$1" = Bold ] && shot notes-format-menu
  local x y
  read -r x y <<<"$(grep "^MENU $1	" "$LV_TEST_STATE" | tail -1 | awk -F'|' '{print $3}')"
  xdotool mousemove "$x" "$y" sleep 0.15 click 1
  sleep 0.3
}
for entry in Bold Strikethrough Highlight "Heading 4"; do
  wordLine
  format "$entry"
done
for key in ctrl+i ctrl+u ctrl+b; do
  wordLine
  keys "$key"
done
shot notes-format-applied
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the last quit exited with $status"
expected=$'Never saved\na **word** b\na ~~word~~ b\na ==word== b\n#### a word b\na *word* b\na _word_ b\na **word** b'
[ "$(notesSaying "$expected")" = 1 ] ||
  fail "the formatted note reads: $(sqlite3 -readonly "$package/db.lvdocdb/db.sqlite3" "SELECT json_extract(body,'\$.md') FROM docs WHERE json_extract(body,'\$._t')='N'")"
noFailedSave "Format menu"
echo "PASS"
