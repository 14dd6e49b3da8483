#!/usr/bin/env bash
# A real input method typing into the note editor's test window on a virtual
# display: ibus with its Pinyin engine (libpinyin), on a D-Bus of its own, reached
# through Qt's ibus input context. "nihao" typed between two words shows 你好
# composed in place, Space commits it once, one Ctrl+Z takes back the commit and
# nothing more, and the note saved by Ctrl+Q and opened again holds it once;
# composed there on the dark theme and cancelled by Escape, it leaves nothing.
# A click while composing commits the composition where it stands.
# Screenshots go to the folder given, or to $LV_NOTE_SHOTS.
# Usage: note_input_method_xvfb.sh <note_editor_demo> [screenshot folder]
set -euo pipefail
demo=$1
shots=${2:-${LV_NOTE_SHOTS:-}}
needs="xdotool dbus-daemon ibus-daemon ibus"
. "$(dirname "$0")/../../../app/tests/xvfb_common.sh"

plugin=platforminputcontexts/libibusplatforminputcontextplugin.so
found=
for dir in "$(qtpaths6 --plugin-dir 2>/dev/null || true)" /usr/lib/*/qt6/plugins /usr/lib/qt6/plugins; do
  [ -n "$dir" ] && [ -e "$dir/$plugin" ] && found=1 && break
done
[ -n "$found" ] || { echo "SKIP: Qt's ibus input context ($plugin) is not installed"; exit 77; }

. "$(dirname "$0")/note_demo_xvfb.sh"
export QT_IM_MODULE=ibus
# Settings in memory: no dconf service, nothing written outside the home.
export GSETTINGS_BACKEND=memory

# A bus of its own, so that ibus never meets a desktop session's; the trap of
# xvfb_common.sh ends it with the daemon ($other).
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "no D-Bus daemon"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS
bus_pid=$(sed -n 2p <<<"$bus")
ibus-daemon --panel=disable --emoji-extension=disable >"$home/ibus.txt" 2>&1 &
daemon=$!
other="$bus_pid $daemon"
wait_report() { echo; echo "--- ibus"; tail -n 20 "$home/ibus.txt"; }
wait_until 'ibus list-engine --name-only >"$home/engines.txt" 2>/dev/null'
grep -qx libpinyin "$home/engines.txt" || { echo "SKIP: the ibus engine libpinyin is not installed"; exit 77; }
# Switching waits for the engine's process; a switch that timed out is asked again.
engine() { wait_until "ibus engine $1 >/dev/null 2>&1 || true; [ \"\$(ibus engine 2>/dev/null)\" = $1 ]"; }

# Waits until the demo has been idle for a moment, then checks the state once more:
# a second commit or a second undo step would show by then.
settled() { # key expected
  wait_idle
  [ "$(value "$1")" = "$2" ] || fail "$1 became \"$(value "$1")\" after settling, not \"$2\" (line ${BASH_LINENO[0]})"
}

# Plain keys first: the keyboard engine hands them on untouched.
engine xkb:us::eng
start
xdotool type --delay 40 -- "Say now"
wait_value TEXT "# A note\n\nSay now"
xdotool key --delay 40 Left Left Left

engine libpinyin
xdotool type --delay 60 -- nihao
# Composed in place: shown, and not in the text yet.
wait_value PREEDIT "你好"
settled TEXT "# A note\n\nSay now"
shot note-input-method-preedit
xdotool key space
wait_value TEXT "# A note\n\nSay 你好now"
wait_value PREEDIT ""
settled TEXT "# A note\n\nSay 你好now"
shot note-input-method-committed

# One undo takes the commit back, and the typing before it stays.
xdotool key ctrl+z
wait_value TEXT "# A note\n\nSay now"
settled TEXT "# A note\n\nSay now"

# Composed at the end, then a click at the line's start: the composition is
# committed where it stood, not left drawn there nor carried to the click.
xdotool key End
xdotool type --delay 60 -- nihao
wait_value PREEDIT "你好"
read -r _ y <<<"$(xy "$(value CARET)")"
xdotool mousemove --window "$window" 210 "$y" click 1
wait_value TEXT "# A note\n\nSay now你好"
wait_value PREEDIT ""
settled TEXT "# A note\n\nSay now你好"
shot note-input-method-clicked
engine xkb:us::eng
xdotool type -- "+"
wait_value TEXT "# A note\n\n+Say now你好"
engine libpinyin

# Saved on closing, and found once on opening.
xdotool key ctrl+q
wait_exit
[ "$status" = 0 ] || fail "the demo ended with $status"
wait_value DIRTY false
start --dark
wait_value TEXT "# A note\n\n+Say now你好"
wait_value DIRTY false

# Composed on the dark theme, then cancelled: nothing reaches the note.
xdotool key ctrl+End
xdotool type --delay 60 -- nihao
wait_value PREEDIT "你好"
shot note-input-method-dark
xdotool key Escape
wait_value PREEDIT ""
settled TEXT "# A note\n\n+Say now你好"
wait_value DIRTY false
kill "$pid"; wait "$pid" 2>/dev/null || true
# The daemon ends its engine on the way out; the engine may still write its
# cache in the home then, so the home goes only once the daemon's children have.
children=$(pgrep -P "$daemon" | tr '\n' ' ')
kill "$daemon"; wait "$daemon" 2>/dev/null || true
for _ in $(seq 1 80); do
  alive=
  for child in $children; do kill -0 "$child" 2>/dev/null && alive=$child; done
  [ -z "$alive" ] && break
  sleep 0.25
done
[ -z "$alive" ] || kill -KILL $children 2>/dev/null || true
other=$bus_pid
echo "PASS"
