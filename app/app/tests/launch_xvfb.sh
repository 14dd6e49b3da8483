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
for tool in xvfb-run xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${LV_XVFB_INNER:-}" ]; then
  LV_XVFB_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

home=$(mktemp -d)
trap 'kill -KILL ${pid:-} 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
logs=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group/AppSupport/logs/app.log
package="$home/My Library.lvlib"

fail() { echo "FAIL: $*"; cat "$logs"/* 2>/dev/null || true; exit 1; }

# Waits up to 60 s for a window whose whole name is $1; prints its id.
wait_window() {
  local id
  for _ in $(seq 1 240); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  return 1
}

# Waits up to 60 s for the program to end; its exit status goes to $status.
wait_exit() {
  for _ in $(seq 1 240); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  status=0
  wait "$pid" || status=$?
}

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
