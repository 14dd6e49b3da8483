#!/usr/bin/env bash
# The overview tab in the real program, used as a user would: flag the first
# item, give it four stars, put it in a group and tag it from the menus the
# panel opens, at the panel's narrowest width; after a restart (dark) the tab
# and the values are as left.
# Usage: overview_xvfb.sh <lorvane_item_panel> [screenshot folder]
title="Panel Demo"
. "$(dirname "$0")/program_xvfb.sh"

"$program" --make "$home/$title.lvlib" >"$home/run-make.txt" 2>&1 || fail "could not make the library"
run light
wait_state "SELECTED i1"
click "TAB 0 1"
wait_state "PANEL 2 0"
wait_state "PANELWIDTH 200" # the panel opens at its narrowest
# Unflagged, no stars, in no group, no tags; the generated cite key.
wait_state "OVERVIEW 0|0|None||[^-|].*"
click OVFLAGAT
wait_state "OVERVIEW 1|0|None||.*"
click OVSTAR4AT
wait_state "OVERVIEW 1|4|None||.*"
click OVGROUPAT
pick Reading
wait_state "OVERVIEW 1|4|Reading||.*"
click OVTAGSAT
pick biology
wait_state "OVERVIEW 1|4|Reading|biology|.*"
xdotool key Escape
sleep 0.5
shot overview-light
quit

printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
wait_state "SELECTED i1"
wait_state "PANEL 2 0" # the tab as left
wait_state "OVERVIEW 1|4|Reading|biology|.*"
shot overview-dark
quit
echo "PASS"
