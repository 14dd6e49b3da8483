#!/usr/bin/env bash
# The real program as a Linux desktop's citizen, on a virtual display with a
# fresh home: a start, Preferences closed with Esc and with Ctrl+W, and a quit
# write files only under the XDG folders and the library (the list goes to
# $shots/files.txt) and nothing to standard output. A SIGKILL leaves the helper
# programs running for the grace period (shortened here) and no longer; the
# next start reaches its helpers without an error in the log.
# Usage: desktop_xvfb.sh <Lorvane program> <lv_make_search_library> [screenshot folder]
set -euo pipefail
program=$1
make_library=$2
shots=${3:-${LV_DESKTOP_SHOTS:-}}
needs="xdotool"
. "$(dirname "$0")/xvfb_common.sh"
export XDG_CACHE_HOME=$home/.cache
export LV_HELPER_GRACE_SECONDS=5
running=$XDG_RUNTIME_DIR/K4T9W2Z7QH.app.lorvane.group/running
mediator_log=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group/AppSupport/logs/mediator/log.log
[ -z "$shots" ] || mkdir -p "$shots"

app_log() { cat "$logs"/* 2>/dev/null || true; }
runs() { # a helper's identifier: whether a program holding its mark runs
  local m
  for m in "$running"/"$1".*; do
    [ -e "$m" ] && kill -0 "${m##*.}" 2>/dev/null && return 0
  done
  return 1
}
helpers_left() {
  runs K4T9W2Z7QH.app.lorvane.group.LorvaneMediator || runs app.lorvane.desktop.osx.LorvaneHelper ||
    runs app.lorvane.desktop.osx.LorvaneHelper.service
}
# Waits up to 60 s for the preferences window (640 x 580) of the program.
prefs_window() {
  local w
  for _ in $(seq 1 240); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
      xdotool getwindowgeometry "$w" | grep -q 'Geometry: 640x580' && { echo "$w"; return 0; }
    done
    sleep 0.25
  done
  return 1
}
open_prefs() {
  local w
  for _ in $(seq 1 30); do
    xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+comma 2>/dev/null || true
    w=$(prefs_window) && { echo "$w"; return 0; }
  done
  return 1
}

library="$home/Desktop Test.lvlib"
"$make_library" "$library" >"$home/make.txt" 2>&1 || fail "could not make the library"
touch "$home/.before"
sleep 1 # a file written in this second is newer than the mark

# 1. A start and a quit, with Preferences opened and closed twice.
"$program" "$library" >"$home/run1.out" 2>"$home/run1.txt" &
pid=$!
win=$(wait_window "Desktop Test") || fail "the library window did not open"
wait_until "app_log | grep -qF '[IPC] Helper v'"
prefs=$(open_prefs) || fail "no preferences window"
sleep 0.5
shot preferences
# The Notes pane (third row of the sidebar): its fonts are installed families.
xdotool mousemove --window "$prefs" 60 157 click 1
sleep 0.5
shot preferences-notes
xdotool windowfocus --sync "$prefs" key --clearmodifiers Escape
wait_window_gone "$prefs" || fail "Esc did not close Preferences"
prefs=$(open_prefs) || fail "no preferences window the second time"
xdotool windowfocus --sync "$prefs" key --clearmodifiers ctrl+w
wait_window_gone "$prefs" || fail "Ctrl+W did not close Preferences"
kill -0 "$pid" || fail "Ctrl+W in Preferences ended the program"
quit_program
[ ! -s "$home/run1.out" ] || fail "the program wrote to standard output: $(head -c 400 "$home/run1.out")"
wait_until "! helpers_left"
# Every file written since the mark lies under an XDG folder or the library.
written=$(cd "$home" && find . -newer .before \( -type f -o -type s -o -type l \) -print | sed 's|^\./||' | sort)
[ -z "$shots" ] || printf '%s\n' "$written" >"$shots/files.txt"
stray=$(printf '%s\n' "$written" | grep -vE '^(\.config|\.local/share|\.cache|run|Desktop Test\.lvlib)/' |
  grep -vE '^run1\.(out|txt)$|^make\.txt$' || true)
[ -z "$stray" ] || fail "files outside the XDG folders and the library: $stray"
[ ! -e "$home/.lorvane_config" ] || fail "~/.lorvane_config was written"

# 2. A killed program: its helpers wait out the grace period, then end.
"$program" "$library" >"$home/run2.out" 2>"$home/run2.txt" &
pid=$!
win=$(wait_window "Desktop Test") || fail "the library window did not reopen"
wait_until "[ \$(app_log | grep -cF '[IPC] Helper v') -ge 2 ]"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
killed=$SECONDS
wait_until "grep -qF 'Remove main: 0x' '$mediator_log'"
helpers_left || fail "the helpers ended at once, not after the grace period"
wait_until "! helpers_left"
[ $((SECONDS - killed)) -ge 4 ] || fail "the helpers ended before the grace period"
grep -qF "No application for 5 s: ending" "$mediator_log" || fail "the mediator did not say why it ended"

# 3. The next start: no error for the helpers it starts and reaches.
lines=$(app_log | wc -l)
"$program" "$library" >"$home/run3.out" 2>"$home/run3.txt" &
pid=$!
win=$(wait_window "Desktop Test") || fail "the library window did not open the third time"
wait_until "[ \$(app_log | grep -cF '[IPC] Helper v') -ge 3 ]"
errors=$(app_log | tail -n +"$((lines + 1))" | grep -F '[IPC]' | grep -F $'\U0001F534' || true)
[ -z "$errors" ] || fail "the start logged helper errors: $errors"
quit_program
[ ! -s "$home/run2.out" ] && [ ! -s "$home/run3.out" ] || fail "the program wrote to standard output"
echo "PASS"
