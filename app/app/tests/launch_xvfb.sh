#!/usr/bin/env bash
# Starts the staged program on a virtual display with an empty home: the launch
# window shows; its new-library button and the save dialog (typed with xdotool)
# create "My Library.lvlib", whose window opens titled "My Library"; Ctrl+W
# closes it and the program exits 0 with "Library closed." in its log; the next
# starts reopen the library by itself, take a second start's path, and end
# with 0 on Ctrl+Q and on SIGTERM.
# Usage: launch_xvfb.sh <Lorvane program> [screenshot folder]
# Runs itself under xvfb-run when no display is given.
set -euo pipefail
program=$1
shots=${2:-}
needs="xdotool xprop"
. "$(dirname "$0")/xvfb_common.sh"
package="$home/My Library.lvlib"

shot() { [ -n "$shots" ] && command -v import >/dev/null && import -window root "$shots/$1.png" || true; }

# First start: the launch window.
"$program" >"$home/run1.txt" 2>&1 &
pid=$!
launch=$(wait_window Lorvane) || fail "no launch window"
sleep 0.5
shot launch-window
eval "$(xdotool getwindowgeometry --shell "$launch")"
# The new-library button sits at the bottom of the window.
xdotool mousemove --window "$launch" $((WIDTH / 2)) $((HEIGHT - 28)) click 1
dialog=$(wait_window "New Library") || fail "no save dialog"
sleep 0.5
xdotool windowfocus --sync "$dialog" key --clearmodifiers ctrl+a
xdotool type --delay 20 "My Library"
xdotool key Return
library=$(wait_window "My Library") || fail "no library window"
title=$(xprop -id "$library" WM_NAME)
[ "$title" = 'WM_NAME(STRING) = "My Library"' ] || [ "$title" = 'WM_NAME(UTF8_STRING) = "My Library"' ] ||
  fail "library window title: $title"
sleep 0.5
shot library-window
xdotool windowfocus --sync "$library" key --clearmodifiers ctrl+w
wait_exit
[ "$status" = 0 ] || fail "first run exited with $status"
grep -q "Library closed." "$logs"/* || fail "no \"Library closed.\" in the log"
[ -s "$package/id" ] || fail "the package has no library id"
[ -e "$package/library.lvlibw" ] || fail "the package is not a library"

# Second start: the library reopens by itself. A further start with the
# library's path hands it to the running program and ends with 0; Ctrl+Q quits.
"$program" >"$home/run2.txt" 2>&1 &
pid=$!
library=$(wait_window "My Library") || fail "the library did not reopen"
timeout 30 "$program" "$package" >"$home/run2b.txt" 2>&1 || fail "a second start did not end with 0"
[ "$(xdotool search --onlyvisible --name '^My Library$' | wc -l)" = 1 ] || fail "the library has two windows"
xdotool windowfocus --sync "$library" key --clearmodifiers ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"
[ "$(grep -c "Library closed." "$logs"/*)" -ge 2 ] || fail "Ctrl+Q did not close the library"

# Third start: SIGTERM twice ends the program once, with 0.
"$program" >"$home/run3.txt" 2>&1 &
pid=$!
wait_window "My Library" >/dev/null || fail "the library did not reopen"
kill -TERM "$pid"
kill -TERM "$pid" 2>/dev/null || true
wait_exit
[ "$status" = 0 ] || fail "SIGTERM exited with $status"
[ "$(grep -c "Library closed." "$logs"/*)" -ge 3 ] || fail "SIGTERM did not close the library"
if find "$XDG_DATA_HOME" -name .opening | grep -q .; then fail "a working copy still carries .opening"; fi
echo "PASS"
