#!/usr/bin/env bash
# The PDF reader inside the real program, driven as a user would: an item's
# PDF shown from the item pane; page 0's launch link clicked (nothing runs)
# and its file link (opened only once confirmed); text selected by a drag
# past the window's lower edge; the Bookmarks tab chosen from the View menu;
# paged down, zoomed, searched, the thumbnail
# tab chosen by its button, the sidebar's divider dragged; then the program
# quit and opened again: the reader is back at the page, scale, tab and
# sidebar width it was left with. Light, then dark. Screenshots go to the
# folder given.
# Usage: pdfreader_program_xvfb.sh <lorvane_pdf_reader> <pdfreader_window> [folder]
set -euo pipefail
program=$1
window=$2
shots=${3:-}
needs="xdotool qpdf import"
. "$(cd "$(dirname "$0")" && pwd)/../../../app/tests/xvfb_common.sh"
. "$(cd "$(dirname "$0")" && pwd)/reader_program_common.sh"
# The screen point of a visible page's text line, empty when it is not in sight.
line_of() { value LINES | tr ';' '\n' | sed -n "s/^$1@//p"; }

"$window" --make-sample "$home/plain.pdf"
qpdf --rotate=+90:2 "$home/plain.pdf" "$home/paper.pdf"
"$program" --make "$home/Papers.lvlib" "$home/paper.pdf" >/dev/null 2>&1 || fail "could not make the library"

# An open menu's entry: "enabled|checked", and where a click reaches it.
menu_entry() { state | awk -F'|' -v t="MENU $1" '$1 == t { print $2 "|" $3; exit }'; }
menu_point() { state | awk -F'|' -v t="MENU $1" '$1 == t { print $4; exit }'; }
# One wheel step down over the pages, waited for: a loaded machine's late
# scroll would have the next step carry the link past the view.
wheel_down() {
  local top
  top=$(value SCROLLY)
  xdotool mousemove $(xy "$(value PAGES)") click 5
  for _ in $(seq 1 240); do [ "$(value SCROLLY)" != "$top" ] && return 0; sleep 0.25; done
  fail "a wheel step left the pages at $top"
}
# Where page 0's link number $1 (1 the web link, 2 the launch link, 3 the file
# link) is, wheeling the pages down until it is in sight.
link_point() {
  local at
  for _ in $(seq 1 20); do
    at=$(value LINKS | cut -d';' -f"$1")
    [ -n "$at" ] && [ "$at" != - ] && { echo "$at"; return 0; }
    wheel_down
  done
  fail "link $1 never came in sight"
}
wait_menu() { # entry
  for _ in $(seq 1 240); do [ -n "$(menu_point "$1")" ] && return 0; sleep 0.25; done
  fail "the menu entry $1 never showed (line ${BASH_LINENO[0]})"
}
dialog_button() { value "DIALOGBUTTON $1"; }
opened() { grep -qx "OPEN $1" "$home/$log.txt"; }

# A file link is opened only once the user says so; a launch link never runs.
# Then a drag from the view's middle down past the window's lower edge: the
# pages come along and the selection reaches a page that was not in sight.
links_and_autoscroll() {
  local launch file y top log=light-1
  launch=$(link_point 2)
  click_at "$launch"
  file=$(link_point 3)
  click_at "$file"
  wait_match DIALOG "file:///etc/hostname"
  grep -q "^OPEN" "$home/$log.txt" && fail "a link opened before it was confirmed"
  click_at "$(dialog_button No)"
  wait_value DIALOG ""
  opened file:///etc/hostname && fail "the file link opened though the user said no"
  click_at "$(link_point 3)"
  wait_match DIALOG "file:///etc/hostname"
  shot light-link-confirm
  click_at "$(dialog_button Yes)"
  for _ in $(seq 1 240); do opened file:///etc/hostname && break; sleep 0.25; done
  opened file:///etc/hostname || fail "the confirmed file link was not opened"
  grep -q "^OPEN.*run.sh" "$home/$log.txt" && fail "the launch link was acted on"

  eval "$(xdotool getwindowgeometry --shell "$win")"
  y=$((Y + HEIGHT + 30))
  [ "$y" -lt 800 ] || fail "no room under the window to drag to"
  top=$(value SCROLLY)
  # From the middle of the view; $from is the last page in sight.
  local x from
  set -- $(xy "$(value PAGES)")
  x=$1
  from=$(value LINES | tr ';' '\n' | tail -1 | cut -d@ -f1)
  xdotool mousemove "$x" "$2" mousedown 1 sleep 0.1 mousemove "$x" $(($2 + 30)) sleep 0.1
  # Each move past the edge scrolls by as far as the pointer is past it:
  # enough moves to bring page 2's text line into sight.
  for step in $(seq 1 24); do
    xdotool mousemove "$x" $((y + step % 2)) sleep 0.05
  done
  xdotool mouseup 1
  for _ in $(seq 1 240); do [ "$(value SCROLLY)" -gt $((top + 100)) ] && break; sleep 0.25; done
  [ "$(value SCROLLY)" -gt $((top + 100)) ] || fail "the drag past the edge scrolled from $top to $(value SCROLLY)"
  # The selection reaches a page below those that were in sight.
  for _ in $(seq 1 240); do
    value SELPAGES | grep -qE "^[0-9]+-[0-9]+$" && [ "$(value SELPAGES | cut -d- -f2)" -gt "$from" ] && break
    sleep 0.25
  done
  value SELPAGES | grep -qE "^[0-9]+-[0-9]+$" && [ "$(value SELPAGES | cut -d- -f2)" -gt "$from" ] || fail "the selection stayed within page $from: $(value SELPAGES)"
  shot light-autoscrolled
  # A click clears the selection.
  click_at "$(value PAGES)"
  wait_value SELPAGES -
}

drive() { # theme
  local theme=$1
  run "$theme-1"
  open_pdf
  wait_value SIDEBAR 1
  shot "$theme-opened"
  [ "$theme" = light ] && links_and_autoscroll

  # The View menu's sidebar item opens the tab list: the shown tab checked,
  # every tab offered; Bookmarks chosen there.
  click_at "$(value 'MENUBAR View')"
  wait_menu "Preview Sidebar"
  [ "$(menu_entry 'Preview Sidebar')" = "1|1" ] || fail "Preview Sidebar reads $(menu_entry 'Preview Sidebar')"
  xdotool mousemove $(xy "$(menu_point 'Preview Sidebar')")
  wait_menu Bookmarks
  local shown
  shown=$(sed -n "$(value TAB)p" <<<$'Bookmarks\nOutline\nAnnotations\nThumbnails')
  [ "$(menu_entry "$shown")" = "1|1" ] || fail "the shown tab $shown is not checked: $(menu_entry "$shown")"
  [ "$(menu_entry Annotations)" = "1|0" ] || fail "the annotation tab is not offered: $(menu_entry Annotations)"
  shot "$theme-tab-menu"
  click_at "$(menu_point Bookmarks)"
  wait_value TAB 1
  wait_value MENU ""
  # A click gives the pages the keyboard; page downs move on to the next page
  # (the display is lower than a page: it takes a few).
  click_at "$(value PAGES)"
  for _ in $(seq 1 12); do
    [ "$(value PAGE)" != 0 ] && break
    xdotool key Next
    sleep 0.5
  done
  wait_match PAGE "^[1-9]"
  shot "$theme-scrolled"

  # Zoom in from the menu's key; the page under the view stays in sight.
  local scale
  scale=$(value SCALE)
  xdotool key ctrl+plus
  wait_match SCALE "^[0-9.]+$"
  for _ in $(seq 1 240); do [ "$(value SCALE)" != "$scale" ] && break; sleep 0.25; done
  [ "$(value SCALE)" != "$scale" ] || fail "zoom in left the scale at $scale"
  shot "$theme-zoomed"

  # Find: 11 pages say "Page text 1…"; Return goes to the next match, Escape closes the bar.
  xdotool key ctrl+f
  xdotool type --delay 20 "page text 1"
  wait_match FIND "^[0-9]+/11$"
  xdotool key Return
  wait_match FIND "^[0-9]+/11$"
  shot "$theme-found"
  xdotool key Escape
  wait_value FIND -

  # The thumbnail tab by its button: the shown page's thumbnail is selected
  # and the thumbnails in sight get drawn.
  click_at "$(value TABBUTTON4)"
  wait_value TAB 4
  wait_value THUMB "$(value PAGE)"
  wait_match DRAWN "^[1-9]"
  # The view paged on: the selection follows; a click on another thumbnail goes to its page.
  click_at "$(value PAGES)"
  local page top
  # One key at a time, each seen to move the view: keys still queued under load
  # would move it on after the click below.
  for _ in 1 2 3 4 5; do
    top=$(value SCROLLY)
    xdotool key Next
    for _ in $(seq 1 240); do [ "$(value SCROLLY)" != "$top" ] && break; sleep 0.25; done
    [ "$(value SCROLLY)" != "$top" ] || fail "page down left the pages at $top"
  done
  wait_match PAGE "^[0-9]+$"
  for _ in $(seq 1 240); do [ "$(value THUMB)" = "$(value PAGE)" ] && break; sleep 0.25; done
  [ "$(value THUMB)" = "$(value PAGE)" ] || fail "thumbnail $(value THUMB) selected at page $(value PAGE)"
  page=$(value THUMBROWS | tr ';' '\n' | awk -F@ -v p="$(value PAGE)" '$1 != p { print; exit }')
  click_at "${page#*@}"
  wait_value PAGE "${page%@*}"
  wait_value THUMB "${page%@*}"
  shot "$theme-thumbnails"

  # The sidebar's divider dragged 60 pixels right.
  local width divider
  width=$(value SPLIT)
  divider=$(value DIVIDER)
  set -- $(xy "$divider")
  xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 20)) "$2" mousemove $(($1 + 60)) "$2" mouseup 1
  for _ in $(seq 1 240); do [ "$(value SPLIT)" -gt $((width + 40)) ] && break; sleep 0.25; done
  [ "$(value SPLIT)" -gt $((width + 40)) ] || fail "the divider drag left the sidebar $(value SPLIT) wide"
  width=$(value SPLIT)
  scale=$(value SCALE)
  page=$(value PAGE)
  quit_program

  # Opened again: the same page, scale, tab and sidebar width.
  run "$theme-2"
  open_pdf
  wait_value PAGE "$page"
  wait_value SCALE "$scale"
  wait_value TAB 4
  wait_value SPLIT "$width"
  wait_value THUMB "$page"
  shot "$theme-reopened"
  quit_program
}

drive light
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
drive dark
echo "PASS"
