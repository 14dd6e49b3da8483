#!/usr/bin/env bash
# The launch window's recent libraries on a virtual display. With none, the list
# gives way to its one-line empty text. With two, the row under the pointer
# (moved there with xdotool) alone is drawn raised: moving to the next row moves
# the look with it, and leaving the window clears it.
# Usage: recents_xvfb.sh <Lorvane program> [screenshot folder]
# Runs itself under xvfb-run when no display is given.
set -euo pipefail
program=$1
shots=${2:-${LV_RECENTS_SHOTS:-}}
needs="xdotool import compare convert"
. "$(dirname "$0")/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb

grab() { # window name
  import -window "$1" "$home/$2.png"
  [ -n "$shots" ] && cp "$home/$2.png" "$shots/$2.png" || true
}
# Differing pixels of a region (WxH+X+Y) in two shots.
differ() { compare -metric AE "$home/$1.png[$3]" "$home/$2.png[$3]" null: 2>&1 | cut -d' ' -f1 || true; }
# Colours in a region of a shot.
colours() { convert "$home/$1.png[$2]" -format "%k" info:; }

start() {
  "$program" >"$home/run$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window Lorvane) || fail "no launch window"
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
}
stop() { kill -TERM "$pid"; wait_exit; [ "$status" = 0 ] || fail "the program ended with status $status"; }

# The rows start under the title; each is two lines of text, one point shared.
band() { echo "$((WIDTH - 40))x$2+20+$1"; } # top height

# No recent library: the empty text and nothing under it.
xdotool mousemove 5 5
start 1
grab "$win" recents-empty
[ "$(colours recents-empty "$(band 70 80)")" = 1 ] || fail "the empty list shows rows"
stop

# Two recent libraries (the launch window shows: more than one to choose from).
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '%s\n' "[General]" "recentDocuments=$home/Papers/Thesis.lvlib, $home/Work/ReadingList.lvlib" \
  >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
start 2
grab "$win" recents-rest
[ "$(colours recents-rest "$(band 70 80)")" -gt 1 ] || fail "the recent libraries are not listed"
row1=$(band 42 40) row2=$(band 100 40)
xdotool mousemove --window "$win" $((WIDTH / 2)) 65
sleep 0.5
grab "$win" recents-hover-first
[ "$(differ recents-rest recents-hover-first "$row1")" -gt 0 ] || fail "the first row does not show the pointer"
[ "$(differ recents-rest recents-hover-first "$row2")" = 0 ] || fail "the second row changed with the first hovered"
xdotool mousemove --window "$win" $((WIDTH / 2)) 120
sleep 0.5
grab "$win" recents-hover-second
[ "$(differ recents-rest recents-hover-second "$row1")" = 0 ] || fail "the first row kept its hover look"
[ "$(differ recents-rest recents-hover-second "$row2")" -gt 0 ] || fail "the second row does not show the pointer"
xdotool mousemove 5 5
sleep 0.5
grab "$win" recents-left
[ "$(differ recents-rest recents-left "$row1")" = 0 ] && [ "$(differ recents-rest recents-left "$row2")" = 0 ] ||
  fail "a row stayed hovered after the pointer left"
stop
echo "PASS"
