#!/usr/bin/env bash
# The real program's advanced search driven as a user would: the rule
# "title contains X AND (author includes Y OR date after 2020-01-01)" built with
# the rows' fields, pop-ups and + (Ctrl for a group); Search shows the matching
# items; Save adds a smart group to the sidebar; Edit Smart Group from the
# outline's menu shows the same rows; an unsaved rule left at quit is what
# advanced search shows after reopening; in the dark look the header collapses
# the rows. Screenshots go to the folder given or
# LV_QUERY_SHOTS.
# Usage: queryeditor_xvfb.sh <lorvane_sidebar_state> <lv_make_large_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_QUERY_SHOTS:-}}
needs="xdotool import"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../../../../../app/app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

# The state line "KIND NAME=..." and its comma-separated field $3.
value() { grep -F "$1 $2=" "$LV_TEST_STATE" 2>/dev/null | head -1 | cut -d= -f2- || true; }
field() { value "$1" "$2" | cut -d, -f"$3"; }
# Waits up to 60 s for a line to appear.
wait_line() {
  for _ in $(seq 1 240); do
    grep -qF "$1" "$LV_TEST_STATE" 2>/dev/null && return 0
    sleep 0.25
  done
  cat "$LV_TEST_STATE"
  fail "waited for $1 (line ${BASH_LINENO[0]})"
}
# Waits up to 60 s for field $3 of "KIND NAME" to read $4.
wait_is() {
  for _ in $(seq 1 240); do
    [ "$(field "$1" "$2" "$3")" = "$4" ] && return 0
    sleep 0.25
  done
  cat "$LV_TEST_STATE"
  fail "$1 $2 reads '$(field "$1" "$2" "$3")', not '$4' (line ${BASH_LINENO[0]})"
}
# Waits up to 60 s until field $1's place has stayed the same for half a second.
wait_settled() {
  local last="" now
  for _ in $(seq 1 120); do
    now=$(field QFIELD "$1" 1),$(field QFIELD "$1" 2)
    [ "$now" != "," ] && [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.5
  done
  fail "QFIELD $1 did not settle (line ${BASH_LINENO[0]})"
}
click() { wait_line "$1 $2="; xdotool mousemove $(field "$1" "$2" 1) $(field "$1" "$2" 2); sleep 0.2; xdotool click "${3:-1}"; }
# Opens a row's pop-up, types the start of an entry and takes it. A pop-up
# that opened after the typing on a loaded machine is opened again (three times
# at most); Return has closed it either way.
choose_popup() { # row.n prefix expected
  local attempt
  for attempt in 1 2 3; do
    click QPOP "$1"
    sleep 0.5
    xdotool type --delay 60 "$2"
    xdotool key Return
    for _ in $(seq 1 40); do
      [ "$(field QPOP "$1" 3)" = "$3" ] && return 0
      sleep 0.25
    done
  done
  wait_is QPOP "$1" 3 "$3"
}
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.5
  import -window root "$shots/$1.png"
}
# The rows as shown: each row's pop-ups and field, one row a line.
rows() {
  local n r
  n=$(value QUERY rows)
  for r in $(seq 0 $((n - 1))); do
    echo "$(field QPOP "$r.0" 3)|$(field QPOP "$r.1" 3)|$(field QFIELD "$r" 3)"
  done
}
start() { # run name
  "$program" "$home/Alpha.lvlib" >"$home/$1.txt" 2>&1 &
  pid=$!
  window=$(wait_window Alpha) || fail "the library window did not open ($1)"
  wait_line "NAV sidebar.nav.query="
}
quit() {
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}

# Thirty items "A study of things, part N" by Smith and Doe, dated 2020-05-17:
# "part 1" is in 1 and 10 to 19.
"$maker" "$home/Alpha.lvlib" 30 --dated >/dev/null 2>&1 || fail "could not make the library"
start run1
[ "$(field NAV sidebar.nav.query 4)" = 1 ] || fail "the advanced search entry is disabled"
click NAV sidebar.nav.query
wait_line "QUERY rows=2"
click QFIELD 1
xdotool type --delay 40 "part 1"
wait_is QFIELD 1 3 "part 1"
# Ctrl with + adds a group holding one condition after the title row.
wait_line "QADD 1="
xdotool mousemove $(field QADD 1 1) $(field QADD 1 2)
sleep 0.2
xdotool keydown ctrl click 1 keyup ctrl
wait_line "QUERY rows=4"
choose_popup 2.0 "Any" "Any"
choose_popup 3.0 "Author" "Author"
click QFIELD 3
xdotool type --delay 40 "Nobody"
wait_is QFIELD 3 3 "Nobody"
click QADD 3
wait_line "QUERY rows=5"
choose_popup 4.0 "Date" "Date"
choose_popup 4.1 "is a" "is after"
# Tab into the picker selects its year; the digits fill year, month and day.
wait_line "QFIELD 4="
click QPOP 4.1
xdotool key Escape
sleep 0.3
xdotool key Tab
sleep 0.3
xdotool type --delay 80 "20200101"
wait_is QFIELD 4 3 "2020-01-01"
expected="Title|contains|part 1
Any||
Author|includes|Nobody
Date|is after|2020-01-01"
[ "$(rows | tail -n +2)" = "$expected" ] || fail "the rows are
$(rows)"
shot light-rule-built

click QBUTTON QueryEditorSearch
wait_is TABLE count 1 11
shot light-search-result

click QBUTTON QueryEditorSave
wait_line "ROW New Smart Group="
wait_is TABLE count 1 11
shot light-saved

# The outline's menu edits the group: the same rows.
click ROW "New Smart Group" 3
wait_line "MENU sidebar.editSmartGroup="
click MENU sidebar.editSmartGroup
wait_line "QUERY rows=5"
wait_is QFIELD 4 3 "2020-01-01"
[ "$(rows | tail -n +2)" = "$expected" ] || fail "the edited group shows
$(rows)"
shot light-edit-smart-group

# An unsaved rule, left as the program quits, comes back in advanced search.
# The group's editor shows query rows too: wait for the entry to be selected
# and the field to stay put, or the click below lands where the editor that
# is going away had its field.
click NAV sidebar.nav.query
wait_is NAV sidebar.nav.query 3 1
wait_line "QUERY rows="
wait_settled 1
click QFIELD 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "unsaved 42"
wait_is QFIELD 1 3 "unsaved 42"
shot light-unsaved
quit
start run2
click NAV sidebar.nav.query
wait_line "QUERY rows="
wait_is QFIELD 1 3 "unsaved 42"
shot light-reopened
quit

# The dark look: the header's arrow drawn light on the dark bar, expanded and
# collapsed.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
start run3
click NAV sidebar.nav.query
wait_line "QUERY rows="
wait_line "QBUTTON QueryEditorHeader="
shot dark-expanded
wait_line "QUERY shrunk=0"
click QBUTTON QueryEditorHeader
wait_line "QUERY shrunk=1"
shot dark-collapsed
quit
echo "PASS"
