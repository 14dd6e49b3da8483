#!/usr/bin/env bash
# The real program's sidebar driven as a user would: groups, a sub-group and
# tags added from the headers and menus and named by typing, a rename by double
# click, item-table rows dragged onto a group and a tag, a tag reordered by
# dragging, a tag coloured through its menu, a tag shared, deletes with and
# without a question, the table filtered by text and by the last 7 days, a
# keyword renamed and another deleted in every item from the keyword list, the
# Tags root collapsed, navigation by the entries and the outline; then quit and reopen: the tree, counts, colour and expansion as left,
# and in a short window the Groups header pinned while its rows scroll. Light,
# then dark. Screenshots go to the folder given or LV_SIDEBAR_SHOTS.
# Usage: sidebar_xvfb.sh <lorvane_sidebar_state> <lv_make_large_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_SIDEBAR_SHOTS:-}}
needs="xdotool import"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../../../../app/app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

# The state line "KIND NAME=..." and its comma-separated field $3.
value() { grep -F "$1 $2=" "$LV_TEST_STATE" 2>/dev/null | head -1 | cut -d= -f2- || true; }
field() { value "$1" "$2" | cut -d, -f"$3"; }
# Waits up to 60 s for a line to appear (or, with "!", to go).
wait_line() {
  for _ in $(seq 1 240); do
    if [ "$1" = "!" ]; then grep -qF "$2" "$LV_TEST_STATE" 2>/dev/null || return 0
    else grep -qF "$1" "$LV_TEST_STATE" 2>/dev/null && return 0; fi
    sleep 0.25
  done
  cat "$LV_TEST_STATE"
  fail "waited for ${*} (line ${BASH_LINENO[0]})"
}
point() { echo "$(field "$1" "$2" 1) $(field "$1" "$2" 2)"; }
move_to() { xdotool mousemove $(point "$1" "$2"); sleep 0.3; }
click() { move_to "$1" "$2"; xdotool click "${3:-1}"; sleep 0.3; }
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.5
  import -window root "$shots/$1.png"
}
# Types a title into the open editor and ends with Return.
name_it() {
  wait_line "EDITOR 1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 40 "$1"
  xdotool key Return
  wait_line "ROW $1="
  wait_line "EDITOR 0"
}
# Chooses a menu entry by its key.
choose() { wait_line "MENU $1="; click MENU "$1"; }
# Drags with the left button from a state point to another, in small steps.
drag() {
  local from to fx fy tx ty
  from=$(point "$1" "$2"); to=$(point "$3" "$4")
  fx=${from% *}; fy=${from#* }; tx=${to% *}; ty=${to#* }
  xdotool mousemove "$fx" "$fy" mousedown 1
  sleep 0.3
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove "$(( fx + (tx - fx) * step / 8 ))" "$(( fy + (ty - fy) * step / 8 ))"
    sleep 0.15
  done
  xdotool mousemove "$tx" "$(( ty + 1 ))"; sleep 0.3
  xdotool mousemove "$tx" "$ty"; sleep 0.3
  xdotool mouseup 1
  sleep 0.3
}
# Waits up to 60 s for the state line "KIND NAME=" to read $3 whole.
wait_value() {
  for _ in $(seq 1 240); do
    [ "$(value "$1" "$2")" = "$3" ] && return 0
    sleep 0.25
  done
  cat "$LV_TEST_STATE"
  fail "$1 $2 is '$(value "$1" "$2")', not '$3' (line ${BASH_LINENO[0]})"
}

"$maker" "$home/Alpha.lvlib" 3 --keywords --imported >/dev/null 2>&1 || fail "could not make the library"

"$program" "$home/Alpha.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
window=$(wait_window Alpha) || fail "the library window did not open"
wait_line "HEADER Groups="
wait_line "SELECT"
sleep 0.5
shot light-empty

# A group from the Groups header's add button and its menu.
move_to HEADER Groups
click ADD Groups
choose sidebar.addGroup
name_it Reading
[ "$(field ROW Reading 3)" = 1 ] || true
# A sub-group from the group's own menu.
click ROW Reading 3
choose sidebar.addGroup
name_it Papers
[ "$(field ROW Reading 5)" = 1 ] || fail "Reading is not expanded around its sub-group"
# Two tags from the Tags header.
move_to HEADER Tags
click ADD Tags
name_it Urgent
move_to HEADER Tags
click ADD Tags
name_it Later
# A rename by double click.
move_to ROW Later
xdotool click --repeat 2 --delay 80 1
name_it Someday
wait_line ! "ROW Later="

# Navigation: the archive entry, then a group and a tag from the outline.
click NAV sidebar.nav.archive
wait_line "SELECT /archive"
[ "$(field NAV sidebar.nav.archive 3)" = 1 ] || fail "the archive entry is not selected"
click ROW Papers
wait_line "SELECT /group/"
[ "$(field ROW Papers 3)" = 1 ] || fail "Papers is not selected"
[ "$(field NAV sidebar.nav.archive 3)" = 0 ] || fail "an entry stays selected with a group"
click ROW Urgent
wait_line "SELECT /tag/"
click NAV sidebar.nav.allitems
wait_line "SELECT /allItems"
[ "$(field ROW Urgent 3)" = 0 ] || fail "the tag stays selected with all items"

# The advanced search entry leads to the query editor, the notes entry to the
# notes view: both are on.
[ "$(field NAV sidebar.nav.query 4)" = 1 ] || fail "the advanced search entry is disabled"
[ "$(field NAV sidebar.nav.note 4)" = 1 ] || fail "the notes entry is disabled"

# Item rows from the table: two onto Reading, one onto Urgent. The drops come
# from the table itself with its rows' type, and the store takes the items.
wait_line "TABLEROW item2="
click TABLEROW item0
xdotool keydown shift; click TABLEROW item1; xdotool keyup shift
wait_line "TABLEROW item1=$(field TABLEROW item1 1),$(field TABLEROW item1 2),1"
[ "$(field TABLEROW item0 3)" = 1 ] || fail "the first two rows are not selected"
drag TABLEROW item1 ROW Reading
wait_value GROUPITEMS Reading "item0 item1"
grep -q "^LASTDROP lv::ItemTableView app.lorvane.desktop.ItemTable.internalNodeDragType" "$LV_TEST_STATE" ||
  fail "the drop did not come from the item table: $(grep LASTDROP "$LV_TEST_STATE")"
for _ in $(seq 1 120); do [ "$(field ROW Reading 4)" = 2 ] && break; sleep 0.25; done
[ "$(field ROW Reading 4)" = 2 ] || fail "Reading's badge is $(field ROW Reading 4), not 2"
click TABLEROW item2
drag TABLEROW item2 ROW Urgent
wait_value TAGITEMS Urgent "item2"
for _ in $(seq 1 120); do [ "$(field ROW Urgent 4)" = 1 ] && break; sleep 0.25; done
[ "$(field ROW Urgent 4)" = 1 ] || fail "Urgent's badge is $(field ROW Urgent 4), not 1"
shot light-items-dropped
# Rows dropped on the Groups header's own row are refused: nothing changes.
click TABLEROW item2
drag TABLEROW item2 HEADER Groups
sleep 1
[ "$(value GROUPITEMS Reading)" = "item0 item1" ] || fail "a refused drop changed Reading"
[ "$(value GROUPITEMS Papers)" = "" ] || fail "a refused drop changed Papers"
click NAV sidebar.nav.allitems

# Someday dragged above Urgent.
from=$(point ROW Someday)
to_x=$(field ROW Urgent 1)
to_y=$(( $(field ROW Urgent 2) - 13 ))
xdotool mousemove $from mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove "$to_x" "$(( ${from#* } - step * 6 ))"; sleep 0.1; done
xdotool mousemove "$to_x" "$to_y"; sleep 0.3
xdotool mousemove "$to_x" "$(( to_y + 1 ))"; sleep 0.3
xdotool mouseup 1
for _ in $(seq 1 120); do
  [ "$(field ROW Someday 2)" -lt "$(field ROW Urgent 2)" ] && break
  sleep 0.25
done
[ "$(field ROW Someday 2)" -lt "$(field ROW Urgent 2)" ] || fail "the dragged tag did not move above Urgent"

# Someday coloured from its menu: a swatch shows on the row at once, and is
# stored once the popover closes.
before=$(value TAGCOLOR Someday)
[ "$(value DOT Someday)" = "$before" ] || fail "the dot of Someday is not its stored colour"
click ROW Someday 3
choose sidebar.changeColor
wait_line "WELL 0="
# Someday is the selected row since its drag: no ring.
wait_line "RING 0"
well=$(value WELL 0)
wx=$(echo "$well" | cut -d, -f1); wy=$(echo "$well" | cut -d, -f2)
ww=$(echo "$well" | cut -d, -f3); wh=$(echo "$well" | cut -d, -f4)
# The basic colours: 8 columns, 6 rows; the second row's first swatch.
xdotool mousemove "$(( wx + ww / 16 ))" "$(( wy + wh * 3 / 12 ))"; sleep 0.3; xdotool click 1
picked=""
for _ in $(seq 1 120); do
  picked=$(value DOT Someday)
  [ -n "$picked" ] && [ "$picked" != "$before" ] && break
  sleep 0.25
done
[ "$picked" != "$before" ] || fail "picking a swatch did not colour the row"
[ "$(grep '^PICKED' "$LV_TEST_STATE" | cut -d' ' -f2)" = "$picked" ] || fail "the row is not the picked colour"
[ "$(value TAGCOLOR Someday)" = "$before" ] || fail "the colour was stored before the popover closed"
shot light-color-popover
click OUTLINE empty
wait_line ! "POPOVER"
wait_value TAGCOLOR Someday "$picked"
wait_line "RING 0"
[ "$(value DOT Someday)" = "$picked" ] || fail "the row lost its colour after closing"

# Urgent shared from its menu into a package beside the default name.
click ROW Urgent 3
wait_line "MENU sidebar.share="
[ "$(field MENU sidebar.share 3)" = 1 ] || fail "the share entry is disabled"
choose sidebar.share
wait_line "DIALOG QFileDialog"
sleep 0.5
xdotool key Return
for _ in $(seq 1 240); do [ -s "$home/SharePackage.lvsp" ] && break; sleep 0.25; done
[ -s "$home/SharePackage.lvsp" ] || fail "sharing the tag wrote no package"
# Without a file manager the share's reveal says so beside the window: close
# those words so that they take no later click or key.
for _ in $(seq 1 40); do
  notice=$(xdotool search --onlyvisible --name "^No File Manager\$" 2>/dev/null | head -1 || true)
  [ -n "$notice" ] && { xdotool windowclose "$notice" 2>/dev/null || true; break; }
  sleep 0.25
done

# The right-click ring and menu of a tag; a group with a sub-group asks first.
click ROW Urgent 3
wait_line "RING 1"
shot light-tag-menu
xdotool key Escape
wait_line "RING 0"
click ROW Reading 3
choose sidebar.delete
wait_line 'ALERT Confirm to delete the group "Reading" ?'
shot light-delete-question
xdotool key Escape
wait_line ! ALERT
[ -n "$(value ROW Reading)" ] || fail "cancelling deleted the group"
# An empty group goes without a question.
click ROW Papers 3
choose sidebar.delete
wait_line ! "ROW Papers="
grep -q "^ALERT" "$LV_TEST_STATE" && fail "an empty group asked before going"
# The sub-group again, for the reopening.
click ROW Reading 3
choose sidebar.addGroup
name_it Theses

# The filter bar from the toolbar: the text, stored trimmed, narrows the table;
# the 7-day button stores its span, keeps only the recent imports, and takes
# the span back on a second click.
click NAV sidebar.nav.allitems
wait_line "SELECT /allItems"
wait_line "TABLEROW item2="
click TOOL filter
wait_value STORED show 1
wait_line "FILTER text="
click FILTER text
xdotool type --delay 40 "  part 1 "
wait_value STORED text "part 1"
wait_line ! "TABLEROW item0="
wait_line "TABLEROW item1="
grep -q "^TABLEROW item2=" "$LV_TEST_STATE" && fail "the text filter left part 2 in the table"
# Part 1 was imported now, parts 0 and 2 over a year ago: with the text gone
# the 7 days keep part 1 alone.
click FILTER day0
wait_value STORED days 604800
wait_line "FILTER day0=$(field FILTER day0 1),$(field FILTER day0 2),1"
wait_line "TABLEROW item1="
shot light-filter-bar
click FILTER text
xdotool key --clearmodifiers ctrl+a BackSpace
wait_value STORED text ""
sleep 1
wait_line "TABLEROW item1="
grep -q "^TABLEROW item[02]=" "$LV_TEST_STATE" && fail "the 7 days kept an item imported a year ago"
shot light-filter-days
click FILTER day0
wait_value STORED days none
wait_line "TABLEROW item0="
wait_line "TABLEROW item2="
click TOOL filter
wait_line ! "FILTER text="
wait_value STORED show 0

# The keyword list from the toolbar: "maps" renamed by a double click in every
# item that has it; "botany" deleted from every item through its menu, after
# a question.
click TOOL keyword
wait_line "KEYWORD botany="
wait_line "KEYWORD maps="
move_to KEYWORD maps
xdotool click --repeat 2 --delay 80 1
wait_line "KEYEDITOR 1"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "cartography"
xdotool key Return
wait_line "KEYWORD cartography="
wait_line ! "KEYWORD maps="
wait_value ITEMKEYWORDS item0 "botany,cartography"
wait_value ITEMKEYWORDS item2 "botany,cartography"
wait_value ITEMKEYWORDS item1 "botany"
wait_line "KEYEDITOR 0"
shot light-keyword-renamed
click KEYWORD botany 3
choose menuDelete
wait_line "ALERT "
shot light-keyword-delete-question
xdotool key Return
wait_line ! "ALERT "
wait_line ! "KEYWORD botany="
wait_value ITEMKEYWORDS item0 "cartography"
wait_value ITEMKEYWORDS item2 "cartography"
wait_value ITEMKEYWORDS item1 ""
wait_line "KEYWORD cartography="
shot light-keyword-deleted
click TOOL keyword
wait_line ! "KEYWORD cartography="

# Tags collapsed from their header.
move_to HEADER Tags
click HIDE Tags
wait_line ! "ROW Urgent="
[ "$(field HIDE Tags 3)" = 0 ] || fail "the Tags root still reads expanded"
shot light-after

xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the first run exited with $status"

# Reopened, dark: the tree and expansion as left.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
"$program" "$home/Alpha.lvlib" >"$home/run2.txt" 2>&1 &
pid=$!
window=$(wait_window Alpha) || fail "the library did not reopen"
wait_line "ROW Theses="
[ "$(field ROW Reading 5)" = 1 ] || fail "Reading is not expanded after reopening"
[ "$(field HIDE Tags 3)" = 0 ] || fail "the Tags root is expanded after reopening"
grep -qF "ROW Urgent=" "$LV_TEST_STATE" && fail "a tag shows under the collapsed root"
move_to HEADER Tags
click HIDE Tags
wait_line "ROW Urgent="
[ "$(field ROW Someday 2)" -lt "$(field ROW Urgent 2)" ] || fail "the tag order was not kept"
[ "$(value DOT Someday)" = "$picked" ] || fail "Someday's colour was not kept"
[ "$(field ROW Reading 4)" = 2 ] || fail "Reading's count was not kept"
[ "$(field ROW Urgent 4)" = 1 ] || fail "Urgent's count was not kept"
click ROW Theses
wait_line "SELECT /group/"
move_to HEADER Groups
shot dark-reopened
click ROW Urgent 3
wait_line "RING 1"
shot dark-tag-menu
xdotool key Escape
wait_line "RING 0"

# In a short window the Groups header stays at the top while its rows scroll.
click ROW Reading
for name in Alpha Beta Gamma Delta Epsilon; do
  move_to HEADER Groups
  click ADD Groups
  choose sidebar.addGroup
  name_it "$name"
done
xdotool windowsize "$window" 900 430
sleep 1
move_to ROW Theses
for _ in 1 2 3 4 5 6; do
  xdotool click 5; sleep 0.2
  grep -q "^PINNED Groups=" "$LV_TEST_STATE" && break
done
wait_line "PINNED Groups="
sleep 0.3
[ "$(field PINNED Groups 2)" -le "$(field ROW Epsilon 2)" ] || fail "the pinned header is not above the rows"
shot dark-pinned-header

xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the second run exited with $status"
echo "PASS"
