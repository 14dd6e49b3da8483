#!/usr/bin/env bash
# The real program on a virtual display with two libraries open, "Thesis" and
# "Other". Thesis's preferences window shows each of its ten panes, light in a
# first run and dark in a second; the shots go to $LV_PREF_SHOTS when it is
# set. "Tags" (a library row) and "Alternate row colours" (a row of this
# computer) are clicked and the library windows shot; the second run shows the
# values kept. The Word switch starts and stops the web API (curl answers, then
# does not). "Start Lorvane when Pages asks" is turned off and on: the suite
# holds each value, and the Pages helper started after each run wakes the
# program only when it is on. "Delete All and Quit" asks first, then erases the
# desktop search data and quits.
# Usage: prefs_xvfb.sh <Lorvane program> <lv_make_search_library> <LorvanePagesHelper>
set -euo pipefail
program=$1
make_library=$2
pages_helper=$3
needs="xdotool curl"
. "$(dirname "$0")/../../app/tests/xvfb_common.sh"
container=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group
deviceconf=$container/AppSupport/.deviceconf
suite=$container/Library/Preferences/K4T9W2Z7QH.app.lorvane.group.ini
shots=${LV_PREF_SHOTS:-}
shot() { # window name
  [ -n "$shots" ] && import -window "$1" "$shots/real-$2.png" 2>/dev/null || true
}

# Pages is on, so that its wake row shows.
mkdir -p "$container/AppSupport"
printf '{"_citationForPages":true}' >"$deviceconf"
"$make_library" "$home/Thesis.lvlib" >/dev/null 2>&1 || fail "Thesis was not made"
"$make_library" "$home/Other.lvlib" >/dev/null 2>&1 || fail "Other was not made"

# Starts the program on both libraries and opens Thesis's preferences window.
start() { # run number
  "$program" "$home/Thesis.lvlib" >"$home/run$1.txt" 2>&1 &
  pid=$!
  thesis=$(wait_window Thesis) || fail "the Thesis window did not open"
  timeout 60 "$program" "$home/Other.lvlib" >"$home/run$1-other.txt" 2>&1 || fail "the second start did not end with 0"
  other_window=$(wait_window Other) || fail "the Other window did not open"
  prefs=
  for _ in $(seq 1 120); do
    xdotool windowfocus --sync "$thesis" key --clearmodifiers ctrl+comma 2>/dev/null || true
    for _ in $(seq 1 8); do
      for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
        [ "$(xdotool getwindowgeometry "$w" | grep -c 'Geometry: 640x580')" = 1 ] && prefs=$w
      done
      [ -n "$prefs" ] && break 2
      sleep 0.25
    done
  done
  [ -n "$prefs" ] || fail "no preferences window of 640 x 580 opened"
}
click() { # x y in the preferences window
  xdotool mousemove --window "$prefs" "$1" "$2" click 1
  sleep 0.4 # the pane laid out and painted before a shot
}
# Each library window raised, the preferences window moved aside (a window's
# own shot shows what covers it black).
shot_libraries() { # name
  [ -n "$shots" ] || return 0
  local at
  at=$(xdotool getwindowgeometry "$prefs" | awk '/Position/ { print $2 }')
  xdotool windowmove "$prefs" 900 300
  xdotool windowactivate --sync "$thesis" 2>/dev/null || true
  sleep 0.4
  import -window root "$shots/real-thesis-$1.png" 2>/dev/null || true
  xdotool windowactivate --sync "$other_window" 2>/dev/null || true
  sleep 0.4
  import -window root "$shots/real-other-$1.png" 2>/dev/null || true
  xdotool windowmove "$prefs" "${at%,*}" "${at#*,}"
  xdotool windowactivate --sync "$prefs" 2>/dev/null || true
}
# Places in the window (sidebar 180 wide, pane inset 20, rows inset 20 more).
# The sidebar rows, from the top: this computer's five, then the library's.
tabs="appInterface:83 appCitationStyles:120 appNotes:157 appDesktopSearch:194 appIntegrations:231
libInterface:310 libImport:347 libExport:384 libCiteKey:421 libDesktopSearch:458"
shoot_panes() { # light or dark
  local tab
  for tab in $tabs; do
    click 60 "${tab#*:}"
    shot "$prefs" "${tab%%:*}-$1"
  done
}
# The web API answers a ping on one of its ports, or on none.
api_up() { # yes or no, waited for up to 60 s
  local p up
  for _ in $(seq 1 240); do
    up=no
    for p in 7770 7771 7772 7773 7774; do
      [ "$(curl -sk --max-time 2 "https://127.0.0.1:$p/api/v1/ping" 2>/dev/null || true)" = "{}" ] && up=yes
    done
    [ "$up" = "$1" ] && return 0
    sleep 0.25
  done
  fail "the web API is up: $up, not $1"
}
suite_wake() { # the suite's value, waited for up to 60 s
  for _ in $(seq 1 240); do
    grep -q "^pagesWakeMainApp=$1\$" "$suite" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "the suite does not hold pagesWakeMainApp=$1: $(cat "$suite" 2>/dev/null)"
}
quit() {
  xdotool windowfocus --sync "$thesis" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the quit ended with $status"
}
# The helper started as Pages would: it opens the program's desktop entry, here
# one that leaves a mark, when the suite lets it wake the program.
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Lorvane\nExec=touch %s/woken\n' "$home" \
  >"$XDG_DATA_HOME/applications/app.lorvane.desktop.desktop"
helper_wakes() { # yes or no
  rm -f "$home/woken"
  "$pages_helper" >"$home/helper.txt" 2>&1 &
  local helper=$!
  local woke=no
  # It decides at once after starting; 5 s is ample to see no mark come.
  for _ in $(seq 1 20); do
    [ -e "$home/woken" ] && { woke=yes; break; }
    sleep 0.25
  done
  kill "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  [ "$woke" = "$1" ] || fail "the Pages helper woke the program: $woke, not $1"
}

# ---- first run, light
start 1
shoot_panes light
# The library's "Tags" counter, then this computer's alternate rows.
click 60 310
click 405 130
click 60 83
click 227 149
shot_libraries after-clicks
# Word on: the web API answers; off: it stops.
click 60 231
# The Word switch, below the line that says there is no Pages plug-in for Linux.
click 227 257
api_up yes
click 227 257
api_up no
# Pages may not wake the program.
click 227 139
suite_wake false
quit
grep -q '"tableAlternateRow": *false' "$deviceconf" || fail "the click did not reach .deviceconf: $(cat "$deviceconf")"
helper_wakes no

# ---- second run, dark: the values are kept
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
start 2
shot_libraries restarted
shoot_panes dark
click 60 231
click 227 139
suite_wake true
# Delete All: the confirmation first, then the erase and the quit.
click 60 194
click 280 151
alert=
for _ in $(seq 1 240); do
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$w" != "$prefs" ] && [ "$w" != "$thesis" ] && [ "$w" != "$other_window" ] && alert=$w
  done
  [ -n "$alert" ] && break
  sleep 0.25
done
[ -n "$alert" ] || fail "no confirmation showed"
kill -0 "$pid" || fail "the program quit before the confirmation was answered"
shot root "delete-all-confirmation"
xdotool key --clearmodifiers Return
wait_exit
[ "$status" = 0 ] || fail "delete-all ended with $status"
grep -q "Finish deleting all data" "$logs"/* || fail "the desktop search data was not erased"
helper_wakes yes
echo "PASS"
