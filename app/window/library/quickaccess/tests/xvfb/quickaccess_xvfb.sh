#!/usr/bin/env bash
# The real program's quick-access palette over 100,000 items, driven as a user
# would: opened from the toolbar, typed into, its group, tag, author, keyword
# and item rows run with a double click (the item is located and its file
# shown), then a keyword row; reopened with an empty field it lists those five picks as recent,
# newest first. Then the library's preferences: the cite-key pattern's help
# opens beside them and a clicked token lands in the pattern while the field
# keeps the keyboard. A second start, dark, for the screenshots. Screenshots
# go to the folder given or LV_QUICKACCESS_SHOTS.
# Usage: quickaccess_xvfb.sh <lorvane_quickaccess_state> <lv_make_large_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_QUICKACCESS_SHOTS:-}}
needs="xdotool import"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../../../app/tests/xvfb_common.sh"
. "$here/../../../../../app/tests/xvfb_state.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

point() { xdotool mousemove "$(field "$1" "$2" 1)" "$(field "$1" "$2" 2)"; sleep 0.2; }
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.6
  import -window root "$shots/$1.png"
}
start() { # run name
  "$program" "$home/Big.lvlib" >"$home/$1.txt" 2>&1 &
  pid=$!
  window=$(wait_window Big) || fail "the library window did not open ($1)"
  wait_line "TABLE count="
}
quit() {
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}
# Opens the palette from the toolbar and waits for all its titles.
open_palette() {
  wait_line "TOOL quickAccess="
  [ "$(field TOOL quickAccess 3)" = 1 ] || fail "quick access is disabled"
  point TOOL quickAccess
  xdotool click 1
  wait_line "PALETTE items=100000"
}
# Types $1 into the palette, then runs the row "$2" of the section numbered $3.
run_row() {
  xdotool type --delay 50 "$1"
  wait_line "PALETTE query=$1"
  wait_line "QAROW $3|$2="
  point QAROW "$3|$2"
  xdotool click --repeat 2 --delay 80 1
  wait_gone "PALETTE field="
}
# The library's preferences on the cite-key tab, its pattern's help opened by
# the row's button after a click in the field.
open_pattern_help() {
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+comma
  wait_line "PREFTAB 6="
  point PREFTAB 6
  xdotool click 1
  wait_line "PATTERN 0="
  point PATTERN 0
  xdotool click 1
  xdotool key End
  wait_line "FOCUS lv::JabrefRuleInputNS"
  xdotool mousemove "$(field PATTERN 0 3)" "$(field PATTERN 0 4)"
  sleep 0.2
  xdotool click 1
  wait_line "HELP 1"
  wait_line "HELPROW [authEtAl]="
  # Beside the preferences, yet whole on the screen.
  local frame screen
  frame=$(grep '^HELPFRAME ' "$LV_TEST_STATE" | tail -1 | cut -d' ' -f2 | cut -d= -f1)
  screen=$(grep '^HELPFRAME ' "$LV_TEST_STATE" | tail -1 | cut -d= -f2)
  IFS=, read -r fl ft fr fb <<<"$frame"
  IFS=, read -r sl st sr sb <<<"$screen"
  [ "$fl" -ge "$sl" ] && [ "$ft" -ge "$st" ] && [ "$fr" -le "$sr" ] && [ "$fb" -le "$sb" ] ||
    fail "the help window $frame runs off the screen $screen"
}

# 100,000 items "A study of things, part N" by "Author <N mod 5000>, A." with
# the keyword "kw<N mod 2000>"; the tag "Urgent", the smart group "Reading
# list", and the file item99999.txt of the last item.
"$maker" "$home/Big.lvlib" 100000 --palette >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }
start run1
wait_line "TABLE count=100000"

open_palette
shot light-palette-full
run_row "reading" "Reading list" 1
wait_line "SELECT /group/grp-reading"

open_palette
run_row "urgent" "Urgent" 2
wait_line "SELECT /tag/tag-urgent"

open_palette
xdotool type --delay 50 "author 4321"
wait_line "QAROW 3|Author 4321, A.="
shot light-palette-narrowed
point QAROW "3|Author 4321, A."
xdotool click --repeat 2 --delay 80 1
wait_gone "PALETTE field="
wait_line "SELECT /author"
wait_line "FILTER Author 4321, A."

open_palette
run_row "part 99999" "A study of things, part 99999" 6
wait_line "SELECT /allItems"
wait_line "SELECTED item99999"
wait_line "SHOWN 1 item99999:item99999.txt"

open_palette
run_row "kw1234" "kw1234" 5
wait_line "KEYWORDS kw1234"
wait_line "SHOWKEYWORD 1"
wait_line "KEYWORDLIST 1"

# Reopened with an empty field: the five picks, newest first.
open_palette
for n in 0 1 2 3 4; do wait_line "RECENT $n="; done
expected="5|kw1234
6|A study of things, part 99999
3|Author 4321, A.
2|tag-urgent
1|grp-reading"
[ "$(grep '^RECENT ' "$LV_TEST_STATE" | cut -d= -f2-)" = "$expected" ] ||
  fail "the recent picks are $(grep '^RECENT ' "$LV_TEST_STATE")"
wait_line "QAROW 0|A study of things, part 99999="
wait_line "QAROW 0|Reading list="
xdotool key Escape
wait_gone "PALETTE field="

# The pattern: its help beside the preferences window; a token clicked lands
# in the field, which keeps the keyboard.
open_pattern_help
wait_line "FOCUS lv::JabrefRuleInputNS"
before=$(field PATTERN 0 5)
point HELPROW "[authEtAl]"
xdotool click 1
wait_line "PATTERN 0=$(value PATTERN 0 | cut -d, -f1-4),$before[authEtAl]"
wait_line "FOCUS lv::JabrefRuleInputNS"
shot light-pattern-help
quit

# The dark look, from the stored setting: the palette full and narrowed, and
# the pattern help.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
start run2
open_palette
wait_line "QAROW 0|"
shot dark-palette-full
xdotool type --delay 50 "author 4321"
wait_line "QAROW 3|Author 4321, A.="
shot dark-palette-narrowed
xdotool key Escape Escape
wait_gone "PALETTE field="
open_pattern_help
point HELPROW "[authForeIni]"
shot dark-pattern-help
quit
echo "PASS"
