#!/usr/bin/env bash
# The library window driven as a user would, with stand-in panes: the sidebar
# and the panels toggled by toolbar and menu (the panels control also from the
# toolbar's overflow menu), a second library opening with the same layout, the commands whose parts are not built yet shown disabled, the
# preferences window opened twice giving one. (Maximising needs a window
# manager, which the virtual display lacks: the widget tests cover the double
# click.) Screenshots (light and dark; sidebar shown and
# collapsed; preferences open) go to the folder given or LV_WINDOW_SHOTS.
# Usage: window_xvfb.sh <lorvane_test_panes> [screenshot folder]
set -euo pipefail
program=$1
shots=${2:-${LV_WINDOW_SHOTS:-}}
maker="$(dirname "$program")/lv_make_large_library"
needs="xdotool import"
. "$(dirname "$0")/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

click_item() { xdotool mousemove "$(item "$1" "$2" 1)" "$(item "$1" "$2" 2)" click 1; }
# Chooses the $3-th item of the menu titled $2.
menu_item() {
  click_item "$1" "menu.$2"
  sleep 0.4
  for _ in $(seq 1 "$3"); do xdotool key Down; done
  xdotool key Return
}
# A screenshot of the window titled $1, with its child windows when shown.
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.4
  import -window root "$shots/$2.png"
}

"$maker" "$home/Alpha.lvlib" 3 >/dev/null 2>&1 || fail "could not make Alpha"
"$maker" "$home/Beta.lvlib" 3 >/dev/null 2>&1 || fail "could not make Beta"

"$program" "$home/Alpha.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
alpha=$(wait_window Alpha) || fail "Alpha did not open"
wait_field Alpha sidebar 200
sleep 0.5
shot Alpha light-sidebar-shown

# The toggles, the palette and New Note (there is a notes view) are enabled.
[ "$(item Alpha toolbar.quickAccess 3)" = 1 ] || fail "quick access is disabled"
[ "$(item Alpha toolbar.addNote 3)" = 1 ] || fail "add note is disabled"
[ "$(item Alpha toolbar.leftpanel 3)" = 1 ] || fail "the sidebar toggle is disabled"
[ "$(item Alpha toolbar.leftpanel 4)" = 1 ] || fail "the sidebar toggle does not show the sidebar on"

# Sidebar: toolbar off, menu on, toolbar off again.
click_item Alpha toolbar.leftpanel
wait_field Alpha sidebar 0
[ "$(item Alpha toolbar.leftpanel 4)" = 0 ] || fail "the sidebar toggle still shows on"
shot Alpha light-sidebar-collapsed

# The palette from the toolbar: it takes the typing, and Esc twice closes it.
click_item Alpha toolbar.quickAccess
wait_window "Quick Access" >/dev/null || fail "the palette did not open"
sleep 0.4
xdotool type --delay 60 "a"
sleep 0.4
[ -z "$shots" ] || import -window root "$shots/light-palette.png"
xdotool key Escape
sleep 0.3
xdotool key Escape
for _ in $(seq 1 40); do
  xdotool search --onlyvisible --name "^Quick Access\$" >/dev/null 2>&1 || break
  sleep 0.25
done
xdotool search --onlyvisible --name "^Quick Access\$" >/dev/null 2>&1 && fail "the palette did not close"
menu_item Alpha View 1
wait_field Alpha sidebar 200
click_item Alpha toolbar.leftpanel
wait_field Alpha sidebar 0

# Panels: the right panel off by its segment, on by the menu, off again.
[ "$(item Alpha toolbar.panels.1 4)" = 1 ] || fail "the panel segment is off at first"
click_item Alpha toolbar.panels.1
for _ in $(seq 1 40); do [ "$(item Alpha toolbar.panels.1 4)" = 0 ] && break; sleep 0.25; done
[ "$(item Alpha toolbar.panels.1 4)" = 0 ] || fail "the panel segment did not turn off"
menu_item Alpha View 2
for _ in $(seq 1 40); do [ "$(item Alpha toolbar.panels.1 4)" = 1 ] && break; sleep 0.25; done
[ "$(item Alpha toolbar.panels.1 4)" = 1 ] || fail "the menu did not show the panel"
click_item Alpha toolbar.panels.1
for _ in $(seq 1 40); do [ "$(item Alpha toolbar.panels.1 4)" = 0 ] && break; sleep 0.25; done

# Another library opens with the same layout: sidebar collapsed, panel off.
timeout 30 "$program" "$home/Beta.lvlib" >"$home/run1b.txt" 2>&1 || fail "the second start did not end with 0"
beta=$(wait_window Beta) || fail "Beta did not open"
wait_field Beta sidebar 0
[ "$(item Beta toolbar.panels.1 4)" = 0 ] || fail "Beta shows the panel"
[ "$(item Beta toolbar.leftpanel 4)" = 0 ] || fail "Beta's sidebar toggle shows on"

# Preferences twice: one window.
xdotool windowfocus --sync "$beta" key --clearmodifiers ctrl+comma
wait_field Beta prefs 1
sleep 0.5
count_windows() { { xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true; } | wc -l; }
windows=$(count_windows)
xdotool windowfocus --sync "$beta" key --clearmodifiers ctrl+comma
sleep 0.8
[ "$(count_windows)" = "$windows" ] ||
  fail "a second preferences window opened"
shot Beta light-preferences

xdotool windowfocus --sync "$alpha" key --clearmodifiers ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"

# Dark: the layout comes back collapsed; shown again; the preferences.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
"$program" "$home/Alpha.lvlib" >"$home/run2.txt" 2>&1 &
pid=$!
alpha=$(wait_window Alpha) || fail "Alpha did not reopen"
wait_field Alpha sidebar 0
shot Alpha dark-sidebar-collapsed
click_item Alpha toolbar.leftpanel
wait_field Alpha sidebar 200
shot Alpha dark-sidebar-shown

# A library with a long name in a narrow window with a wide sidebar leaves the
# panels control no room: the overflow button lists its menu form, whose check
# follows the item panel.
long="Overflowing library with a rather long name"
"$maker" "$home/$long.lvlib" 3 >/dev/null 2>&1 || fail "could not make the long-named library"
timeout 30 "$program" "$home/$long.lvlib" >"$home/run2b.txt" 2>&1 || fail "the long-named start did not end with 0"
wide=$(wait_window "$long") || fail "the long-named library did not open"
wait_field "$long" sidebar 200
xdotool windowsize "$wide" 700 560
sleep 0.5
x=$(item "$long" divider 1) y=$(item "$long" divider 2)
[ -n "$x" ] || fail "no divider in the state"
xdotool mousemove "$x" "$y" mousedown 1
for step in 40 80 120 160 200 240 280; do xdotool mousemove "$((x + step))" "$y"; sleep 0.1; done
xdotool mouseup 1
for _ in $(seq 1 80); do field "$long" overflowed | grep -q toolbar.panels && break; sleep 0.25; done
field "$long" overflowed | grep -q toolbar.panels ||
  fail "the panels control still has room: '$(field "$long" overflowed)', sidebar $(field "$long" sidebar)"
[ "$(item "$long" overflow 3)" = 1 ] || fail "the overflow button is not shown"
[ "$(field "$long" panelsform)" = 1,0 ] || fail "the panels entry is '$(field "$long" panelsform)', not off"
open_overflow() {
  # On a loaded machine the first click can come before the button takes
  # clicks: a few tries, each waiting for the menu.
  for _try in 1 2 3; do
    click_item "$long" overflow
    for _ in $(seq 1 40); do [ "$(item "$long" overflowmenu 1)" = 1 ] && break; sleep 0.25; done
    [ "$(item "$long" overflowmenu 1)" = 1 ] && return 0
  done
  fail "the overflow menu did not open"
}
open_overflow
shot "$long" dark-overflow-menu
# The last entry is the panels control's.
xdotool key Up Return
wait_field "$long" panelsform 1,1
[ "$(item "$long" overflowmenu 1)" = 0 ] || fail "the overflow menu stayed open"
# By the View menu the entry follows; chosen again, the panel shows.
menu_item "$long" View 2
wait_field "$long" panelsform 1,0
open_overflow
xdotool key Up Return
wait_field "$long" panelsform 1,1
open_overflow
shot "$long" dark-overflow-panel-shown
xdotool key Escape
xdotool windowfocus --sync "$alpha" key --clearmodifiers ctrl+comma
wait_field Alpha prefs 1
shot Alpha dark-preferences
xdotool windowfocus --sync "$alpha" key --clearmodifiers ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the dark run exited with $status"
echo "PASS"
