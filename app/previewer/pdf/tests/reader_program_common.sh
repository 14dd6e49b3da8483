# Shared by the scripts that drive lorvane_pdf_reader, sourced after
# xvfb_common.sh: the state file, screenshots in $shots, presses on the item
# rows, and item A's PDF opened in the file display.
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

# state, value, wait_value, wait_match and xy come from xvfb_common.sh.
click_at() { xdotool mousemove $(xy "$1") sleep 0.1 click 1; sleep 0.3; }
row_at() { state | awk -v id="$1" '$1 == "ROW" && $2 == id { print $3; exit }'; }

run() { # log name
  start_program "$1" "$home/Papers.lvlib" Papers
  wait_match ROW ".*"
}
# Item A's PDF in the file display; the toggle only when the display is hidden.
open_pdf() {
  click_at "$(row_at A)"
  [ "$(value DISPLAY)" = 1 ] || click_at "$(value TOGGLE)"
  wait_value DISPLAY 1
  wait_value SHOWN A:paper.pdf
  wait_match PAGE "^[0-9]+$"
}
