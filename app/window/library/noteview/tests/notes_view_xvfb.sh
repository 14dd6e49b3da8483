#!/usr/bin/env bash
# The notes view of the real program, driven as a user would: File > New Note
# opens the view with a new note, typing continues a list, Ctrl+S saves; a
# numbered list renumbers, the link popover writes a link; more typing, a kill
# two seconds after it stops, and a restart (dark this time): the text is back
# and unsaved, and Ctrl+S saves it; a last start with the toolbar hidden.
# Usage: notes_view_xvfb.sh <lorvane_notes> <lv_make_search_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_NOTES_VIEW_SHOTS:-}}
needs="xdotool import compare"
. "$(dirname "$0")/../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
[ -n "$shots" ] && mkdir -p "$shots"
. "$(dirname "$0")/notes_xvfb.sh"

# The crash copy of a note holding $1, if any.
autosaved() { grep -l -F -- "$1" "$support"/note_autosave/*/*.json 2>/dev/null | head -1; }
# The menus, the sidebar, the toolbar's buttons and the editor
# are found where the program reports them.
export LV_TEST_STATE=$home/state.txt
. "$(dirname "$0")/../../../../app/tests/xvfb_places.sh"
# The whole screen, not the window (as xvfb_places.sh takes).
shot() { screen_shot "$1"; }

"$maker" "$home/Demo.lvlib" >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }

"$program" "$home/Demo.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
win=$(wait_window Demo) || fail "the library did not open"
sleep 1
# File > New Note: the notes view with a new, unsaved note (its id in new_id).
press "MENUBAR File"
shot notes-file-menu
pick "New Note"
wait_until '[ -s "$(ls "$support"/note_autosave/*/new_id 2>/dev/null | head -1)" ]'
keys F i e l d space n o t e s Return minus space f i r s t Return s e c o n d
shot notes-light-typed
# Return continued the list: the crash copy, written once typing pauses, has it.
wait_until '[ -n "$(autosaved "Field notes\n- first\n- second")" ]'
before=$(saves)
keys ctrl+s
wait_until '[ "$(saves)" -gt "$before" ]'
shot notes-light-saved

# A numbered list: an item put in above the others renumbers them.
keys Return Return 1 period space a Return b Return c Up Up End Return n e w
wait_until '[ -n "$(autosaved "1. a\n2. new\n3. b\n4. c")" ]'
shot notes-renumbered
# The toolbar's link button: a new link at the caret, written in its popover.
press "BUTTON editorInsertLink"
sleep 1
keys T i t l e Return h t t p s colon slash slash x period o r g
shot notes-link-popover
keys Return
wait_until '[ -n "$(autosaved "2. new[Title](https://x.org)")" ]'
shot notes-link-applied

# More text, then the program dies two seconds after typing stops.
keys Return Return a f t e r space t h e space s a v e
wait_until '[ -n "$(autosaved "after the save")" ]'
sleep 0.5
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true

# Dark, from the stored setting; the library opens where it was left.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
export LV_NOTE_PLACES='text=after the save'
"$program" "$home/Demo.lvlib" >"$home/run2.txt" 2>&1 &
pid=$!
win=$(wait_window Demo) || fail "the library did not reopen"
sleep 2
# The notes entry of the sidebar, then the editor, which opens the newest note.
press "NAV notes"
press "EDITOR"
sleep 0.5
shot notes-dark-restored
# The pointer over a toolbar button tints its icon with the highlight colour.
place pos "BUTTON editorInsertBold"
icon="20x20+$((x - 10))+$((y - 10))"
xdotool mousemove $((x + 200)) $((y - 200))
sleep 0.5
import -window root "$home/hover-off.png"
xdotool mousemove "$x" "$y"
wait_until 'import -window root "$home/hover-on.png" &&
  [ "$(compare -metric AE "$home/hover-off.png[$icon]" "$home/hover-on.png[$icon]" null: 2>&1 | cut -d" " -f1)" -gt 20 ]'
shot notes-dark-toolbar-hover
before=$(saves)
# Only an unsaved text is saved: Ctrl+S stores it once more.
keys ctrl+s
wait_until '[ "$(saves)" -gt "$before" ]'
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"

# The toolbar hidden in the device's settings: the note opens without it.
python3 - "$support/.deviceconf" <<'EOS'
import json, sys
with open(sys.argv[1]) as f:
    conf = json.load(f)
conf["editorToolbarHidden"] = True
with open(sys.argv[1], "w") as f:
    json.dump(conf, f)
EOS
"$program" "$home/Demo.lvlib" >"$home/run3.txt" 2>&1 &
pid=$!
win=$(wait_window Demo) || fail "the library did not open a third time"
press "NAV notes"
press "EDITOR"
place pos "PLACE text"
grep -q "^BUTTON " "$LV_TEST_STATE" && fail "the hidden toolbar shows: $(grep "^BUTTON " "$LV_TEST_STATE")"
shot notes-dark-toolbar-hidden
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"
echo "PASS"
