#!/usr/bin/env bash
# Open With on a PDF, driven with xdotool: two viewers in the test's own data
# folder ("Beta Viewer" the default) are listed, the default first with "`";
# the key "1" while the menu is open starts the other with the file. Reveal
# reaches a stand-in file manager on a private session bus (dbus-run-session).
# Usage: open_with_xvfb.sh <open_with_demo> <fake_file_manager> [screenshot folder]
set -euo pipefail
demo=$1
manager=$2
shots=${3:-${LV_WINDOW_SHOTS:-}}
for tool in xvfb-run xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${LV_DBUS_INNER:-}" ]; then
  LV_DBUS_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
. "$(dirname "$0")/../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
fail() { echo "FAIL: $*"; echo "--- demo"; cat "$home"/demo.txt 2>/dev/null || true; exit 1; }
wait_for() { # file pattern
  for _ in $(seq 1 120); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}

apps=$XDG_DATA_HOME/applications
mkdir -p "$apps" "$XDG_CONFIG_HOME"
for name in Alpha Beta; do
  lower=$(echo "$name" | tr 'A-Z' 'a-z')
  printf '#!/bin/sh\necho "$1" > "%s/%s.opened"\n' "$home" "$lower" >"$home/$lower.sh"
  chmod +x "$home/$lower.sh"
  printf '[Desktop Entry]\nType=Application\nName=%s Viewer\nExec=%s %%f\nMimeType=application/pdf;\n' \
    "$name" "$home/$lower.sh" >"$apps/lv-$lower.desktop"
done
printf '[MIME Cache]\napplication/pdf=lv-alpha.desktop;lv-beta.desktop;\n' >"$apps/mimeinfo.cache"
printf '[Default Applications]\napplication/pdf=lv-beta.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
pdf="$home/paper one.pdf"
printf '%%PDF-1.4\n%%%%EOF\n' >"$pdf"

"$manager" >"$home/manager.txt" 2>&1 &
other=$!
wait_for "$home/manager.txt" READY || fail "the stand-in file manager did not start"

"$demo" "$pdf" >"$home/demo.txt" 2>&1 &
pid=$!
wait_for "$home/demo.txt" "^REVEAL" || fail "the demo did not show"
read -r _ ox oy < <(grep "^OPENWITH" "$home/demo.txt")
read -r _ rx ry < <(grep "^REVEAL" "$home/demo.txt")

xdotool mousemove "$ox" "$oy" click 1
wait_for "$home/demo.txt" "^ENTRY 1" || fail "the menu did not list two applications"
grep -q '^ENTRY 0 ` Beta Viewer$' "$home/demo.txt" || fail "the default is not first with \`"
grep -q '^ENTRY 1 1 Alpha Viewer$' "$home/demo.txt" || fail "Alpha is not second with 1"
sleep 0.5
[ -n "$shots" ] && command -v import >/dev/null && import -window root -crop 500x300+0+0 "$shots/open-with-menu.png" || true
xdotool key 1
for _ in $(seq 1 80); do [ -s "$home/alpha.opened" ] && break; sleep 0.25; done
[ "$(cat "$home/alpha.opened" 2>/dev/null)" = "$pdf" ] || fail "Alpha Viewer was not started with the file"
[ ! -e "$home/beta.opened" ] || fail "the default started too"

xdotool mousemove "$rx" "$ry" click 1
wait_for "$home/manager.txt" "^SHOWITEMS" || fail "reveal did not reach the file manager"
grep -q "^SHOWITEMS file://$home/paper%20one.pdf$" "$home/manager.txt" || fail "reveal asked for $(grep SHOWITEMS "$home/manager.txt")"
kill "$pid" 2>/dev/null || true
echo "PASS"
