#!/usr/bin/env bash
# A note with an inline and a display formula, stored in the library before the
# program starts, shown as a card of the notes tab in three runs of the real
# program one after the other, the last in the dark theme: every time each
# formula's picture comes, and the screen shows ink where it stands (a card that
# lost its picture shows the bare background there), at a size that can be read.
# Usage: notes_math_cards_xvfb.sh <lorvane_item_panel> [screenshot folder]
title="Math Cards"
. "$(dirname "$0")/program_xvfb.sh"

"$program" --make "$home/$title.lvlib" --math >"$home/run-make.txt" 2>&1 || fail "could not make the library"

# The share of the rectangle's pixels that stand apart from the card's
# background: darker in the light theme, lighter in the dark.
ink() { # x y w h dark
  import -window root -crop "$3x$4+$1+$2" "$home/formula.png"
  if [ "$5" = 1 ]; then
    convert "$home/formula.png" -colorspace gray -threshold 50% -format "%[fx:mean]" info:
  else
    convert "$home/formula.png" -colorspace gray -threshold 70% -format "%[fx:1-mean]" info:
  fi
}
for round in 1 2 3; do
  # The last run in the dark theme.
  [ "$round" = 3 ] && printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
  run "round$round"
  click "ROW i3"
  wait_state "SELECTED i3"
  wait_state "TAB 2 1 [0-9]* [0-9]*"
  click "TAB 2"
  wait_state "PANEL 2 2"
  for f in 0 1; do
    wait_state "NOTEMATH 0 $f [0-9]* [0-9]* [0-9]* [0-9]* 1"
  done
  sleep 0.6 # the pictures' repaint
  shot "math-cards-round$round"
  for f in 0 1; do
    read -r x y w h <<<"$(grep "^NOTEMATH 0 $f " "$LV_TEST_STATE" | tail -1 | cut -d' ' -f4-7)"
    share=$(ink "$x" "$y" "$w" "$h" "$([ "$round" = 3 ] && echo 1 || echo 0)")
    awk -v s="$share" 'BEGIN { exit !(s > 0.02) }' ||
      fail "round $round: formula $f at ${w}x$h+$x+$y shows no ink (dark share $share)"
    # Readable: the display formula was once squeezed to 34 x 15 beside its number.
    [ "$f" = 0 ] || [ "$w" -ge 60 ] || fail "round $round: the display formula is only ${w}x$h"
  done
  quit
done
echo "math cards: every formula shown in three runs"
