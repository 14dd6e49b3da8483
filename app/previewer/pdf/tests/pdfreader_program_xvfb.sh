#!/usr/bin/env bash
# The PDF reader inside the real program, driven as a user would: an item's
# PDF shown from the item pane, paged down, zoomed, searched, the thumbnail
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

drive() { # theme
  local theme=$1
  run "$theme-1"
  open_pdf
  wait_value SIDEBAR 1
  shot "$theme-opened"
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
  xdotool key Next Next Next Next Next
  local page
  wait_match PAGE "^[0-9]+$"
  for _ in $(seq 1 40); do [ "$(value THUMB)" = "$(value PAGE)" ] && break; sleep 0.25; done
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
