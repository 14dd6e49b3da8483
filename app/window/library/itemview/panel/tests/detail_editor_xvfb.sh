#!/usr/bin/env bash
# The detail editor in the real program, typed into as a user would: the title,
# the authors (a name with a comma, one completed from the library's names)
# and the keywords of one item, then the title and keywords of
# three items at once; the placeholder of differing titles; a row made taller
# by its resizer, which the next run keeps. Light, then dark.
# Usage: detail_editor_xvfb.sh <lorvane_item_panel> [screenshot folder]
title="Panel Demo"
. "$(dirname "$0")/program_xvfb.sh"

tab_to() { # row key: Tab until that row is edited
  for _ in $(seq 1 12); do
    grep -qx "EDITROW $1 1 [0-9]* [0-9]*" "$LV_TEST_STATE" 2>/dev/null && return 0
    xdotool key Tab
    sleep 0.6
  done
  wait_state "EDITROW $1 1 [0-9]* [0-9]*"
}
edit() { # row key: clicks into the row and waits for it to be edited
  click "EDITROW $1 [01]"
  wait_state "EDITROW $1 1 [0-9]* [0-9]*"
}

"$program" --make "$home/$title.lvlib" >"$home/run-make.txt" 2>&1 || fail "could not make the library"
run light
wait_state "SELECTED i1"
click "TAB 1"
wait_state "PANEL 2 1"
wait_state "ITEM i1|Cell Atlas|Lee;Wu|cells"

# One item: the title, written when the row is left.
edit title
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "Cell Atlas, Revised"
xdotool key Tab
wait_state "EDITROW subtitle 1 [0-9]* [0-9]*"
wait_state "ITEM i1|Cell Atlas, Revised|Lee;Wu|cells"
# The authors: a name completed from the library, then one holding a comma.
edit au0
xdotool key --clearmodifiers ctrl+End Return
xdotool type --delay 80 "Smi"
wait_state "COMPLETIONS [0-9]*"
shot detail-editor-author-completion
xdotool key Return
xdotool key Return
xdotool type --delay 40 "Doe, Jane"
xdotool key Tab
wait_state "ITEM i1|Cell Atlas, Revised|Lee;Wu;Smith;Doe, Jane|cells"
# The keywords, reached by Tab: comma-separated.
tab_to keywords
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 80 ", imaging" # keywords have no completion
xdotool key Tab
wait_state "ITEM i1|Cell Atlas, Revised|Lee;Wu;Smith;Doe, Jane|cells;imaging"
shot detail-editor-one

# Three items: the titles differ, so the row shows the placeholder; what is
# typed goes to all three, and the authors' row left alone keeps each list.
# The table sorts by title (i1, i3, i2): the shift-click goes to the lowest row.
last=$(grep "^ROW i[123] [0-9]* [0-9]*$" "$LV_TEST_STATE" | sort -n -k4 | tail -1 | awk '{print $2}')
click "ROW ${last:-i2}" shift
wait_state "SELECTED i[123],i[123],i[123]"
sleep 1
shot detail-editor-three-placeholder
# The form kept its scroll place at the keywords: the wheel brings the title back.
out=$(pos "EDITROW abstr [01]"); read -r x y <<<"$out"
xdotool mousemove "$x" "$y" sleep 0.2 click --repeat 10 --delay 60 4
edit title
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "Shared"
xdotool key Tab
wait_state "ITEM i1|Shared|Lee;Wu;Smith;Doe, Jane|cells;imaging"
wait_state "ITEM i2|Shared|Smith;Lee|maps;imaging"
wait_state "ITEM i3|Shared|Wu|"
wait_state "EDITROW subtitle 1 [0-9]* [0-9]*"
tab_to keywords
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "field"
xdotool key Tab
wait_state "ITEM i1|Shared|Lee;Wu;Smith;Doe, Jane|field"
wait_state "ITEM i3|Shared|Wu|field"

# The abstract's resizer dragged down 60 points.
out=$(pos "RESIZER abstr"); read -r x y <<<"$out"
xdotool mousemove "$x" "$y" sleep 0.2 mousedown 1 sleep 0.2 mousemove "$x" $((y + 30)) sleep 0.2 \
  mousemove "$x" $((y + 60)) sleep 0.3 mouseup 1
sleep 0.5
tall=$(grep "^ROWHEIGHT abstr " "$LV_TEST_STATE" | tail -1 | awk '{print $3}')
[ "${tall:-0}" -ge 100 ] || fail "the resizer left the abstract at ${tall:-nothing}"
shot detail-editor-three
quit

printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
click "ROW i2"
wait_state "SELECTED i2"
wait_state "PANEL 2 1"
wait_state "ROWHEIGHT abstr $tall" # the height the user gave it
edit au0
xdotool key --clearmodifiers ctrl+End Return
xdotool type --delay 80 "Do"
wait_state "COMPLETIONS [0-9]*"
shot detail-editor-dark
xdotool key Escape BackSpace BackSpace BackSpace Tab
wait_state "ITEM i2|Shared|Smith;Lee|field"
quit
echo "PASS"
