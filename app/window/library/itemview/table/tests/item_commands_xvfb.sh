#!/usr/bin/env bash
# The item commands on a 10,000-item library on a virtual display, driven with
# xdotool: rate and flag by the menus' keys, mark read through the context
# menu, copy as BibTeX from the pop-up format menu (read back with xclip), and
# the import sheet's hint, progress and result. Screenshots go to the folder
# given second (light and dark).
set -euo pipefail
program=$1
shots=${2:-}
needs="xdotool xclip"
. "$(dirname "$0")/../../../../../app/tests/xvfb_common.sh"
state=$home/state.txt
files=$home/files

shot() { [ -n "$shots" ] && mkdir -p "$shots" && command -v import >/dev/null && import -window root "$shots/$1.png" || true; }
value() { sed -n "s/^$1=//p" "$state"; }
# Waits up to 60 s until the state line matches the pattern.
wait_match() {
  for _ in $(seq 1 240); do
    grep -Eq "^$1\$" "$state" 2>/dev/null && return 0
    sleep 0.25
  done
  cat "$state" 2>/dev/null || true
  return 1
}
click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; sleep 0.4; }

mkdir -p "$files"
for i in $(seq 1 200); do
  case $((i % 3)) in
    0) printf '@article{k%d, title={Dropped %d}}\n' "$i" "$i" >"$files/ref$i.bib" ;;
    1) printf 'TY  - JOUR\nTI  - Dropped %d\nER  - \n' "$i" >"$files/ref$i.ris" ;;
    2) printf '%%PDF-1.4\n%%%%EOF\n' >"$files/paper$i.pdf" ;;
  esac
done

run() {
  local look=$1
  rm -f "$state"
  if [ "$look" = dark ]; then "$program" 10000 "$state" "$files" --dark >"$home/run-$look.txt" 2>&1 &
  else "$program" 10000 "$state" "$files" >"$home/run-$look.txt" 2>&1 & fi
  pid=$!
  window=$(wait_window "Item Commands") || fail "no window"
  wait_match "rows=10000" || fail "the table did not show 10,000 rows"
  sleep 0.5
  local x y h
  x=$(value row_x); y=$(value row_y); h=$(value row_h)
  # Three rows: a click and a Shift-click.
  click "$x" "$y"
  xdotool mousemove --window "$window" "$x" $((y + 2 * h)) keydown shift click 1 keyup shift
  sleep 0.4
  wait_match "selected=([^,]*,){2}[^,]*" || fail "three rows are not selected"
  # Rate 4 and flag by the menus' keys.
  xdotool key --clearmodifiers ctrl+4
  wait_match "selected=(item[0-9]+:4:[01]:[01],?){3}" || fail "rating by the menu key did not reach the items"
  xdotool key --clearmodifiers ctrl+shift+l
  wait_match "selected=(item[0-9]+:4:1:[01],?){3}" || fail "flagging by the menu key did not reach the items"
  # The context menu on the second selected row: its first entry's submenu, Read.
  click "$x" $((y + h)) 3
  sleep 0.6
  shot "$look-context-menu"
  xdotool key Down Right
  sleep 0.5
  shot "$look-context-menu-read-flag"
  xdotool key Return
  wait_match "selected=(item[0-9]+:4:1:1,?){3}" || fail "Read from the context menu did not mark the items"
  # The context menu of an unselected row keeps the selection.
  click "$x" $((y + 5 * h)) 3
  sleep 0.4
  xdotool key Escape
  sleep 0.3
  wait_match "selected=(item[0-9]+:4:1:1,?){3}" || fail "a right click changed the selection"
  # Copy as BibTeX from the pop-up format menu: its keys act while it is open.
  printf 'before' | xclip -selection clipboard
  xdotool key --clearmodifiers ctrl+shift+c
  sleep 0.6
  shot "$look-copy-menu"
  xdotool key b
  for _ in $(seq 1 240); do
    xclip -o -selection clipboard 2>/dev/null | grep -q '^@' && break
    sleep 0.25
  done
  xclip -o -selection clipboard | grep -q '^@' || fail "the clipboard holds no BibTeX: $(xclip -o -selection clipboard | head -3)"
  [ "$(xclip -o -selection clipboard | grep -c '^@')" = 3 ] || fail "the clipboard does not hold three entries"
  # The import sheet: hint, a batch of 200 files, progress, result.
  xdotool key --clearmodifiers ctrl+i
  wait_match "face=0" || fail "the import sheet did not show its hint"
  sleep 0.5
  shot "$look-import-hint"
  xdotool key --clearmodifiers ctrl+shift+i
  wait_match "face=1" || fail "the sheet did not show its progress"
  sleep 1
  shot "$look-import-progress"
  # A loaded machine imports slowly (109 of 200 files in a minute, at load
  # 40): the wait ends once the items stop growing for a minute.
  local rows=0 seen=$SECONDS
  until grep -qx "face=2" "$state" 2>/dev/null; do
    [ "$(value rows)" != "$rows" ] && rows=$(value rows) && seen=$SECONDS
    [ $((SECONDS - seen)) -gt 60 ] && { cat "$state"; fail "the sheet did not show the result; $rows rows for a minute"; }
    sleep 0.25
  done
  wait_match "rows=10200" || fail "the 200 files did not become items"
  sleep 0.5
  shot "$look-import-result"
  xdotool key Escape
  wait_match "panel=0" || fail "Escape did not close the sheet"
  # Without a window manager the window takes the keys again after a click.
  click "$x" $((y + 8 * h))
  xdotool key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}

run light
run dark
echo "PASS"
