# Shared by the scripts that drive the program on a virtual display, sourced
# with the script's own arguments: it checks the tools the script names in
# $needs (a missing one skips the test), reruns the script on a virtual display
# of its own, and gives it an empty home ($home, removed at the end with the
# programs in $pid and $other) and the log folder.

for tool in Xvfb ${needs:-}; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

if [ -z "${LV_XVFB_INNER:-}" ]; then
  # The server picks a free display itself (-displayfd) and writes its number once
  # it takes connections: tests started side by side never race for one number
  # as with xvfb-run -a, nor start the program before the display is up.
  # A display that never answers (seen rarely with many servers started at once)
  # is replaced by a new server rather than failing the test. Without -noreset
  # the server resets when its last client leaves (the probe below, a program
  # that ended): a program connecting during that reset is refused. Without
  # -r a key that xdotool presses and a loaded machine keeps it from letting
  # go of within 0.66 s repeats: "page" typed as "pppppage".
  answers() { ! command -v xdotool >/dev/null || DISPLAY=":$1" xdotool getdisplaygeometry >/dev/null 2>&1; }
  trap 'kill -KILL "${xvfb:-}" 2>/dev/null || true' EXIT
  display=
  for _attempt in 1 2 3; do
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset -r 3>"$displayfile" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 1 240); do
      [ -s "$displayfile" ] && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.25
    done
    display=$(head -n 1 "$displayfile")
    rm -f "$displayfile"
    if [ -n "$display" ]; then
      for _ in $(seq 1 40); do
        answers "$display" && break
        sleep 0.25
      done
      answers "$display" && break
      echo "the virtual display :$display does not answer; starting another"
    fi
    kill -KILL "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    display=
  done
  if [ -z "$display" ]; then
    echo "FAIL: the virtual display did not start"
    exit 1
  fi
  status=0
  DISPLAY=":$display" LV_XVFB_INNER=1 "$0" "$@" || status=$?
  kill -TERM "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  exit "$status"
fi
unset XAUTHORITY
home=$(mktemp -d)
# The helper programs the program started (mediator, helper login item) end too.
# A mark whose lock nobody holds is left by a program that has ended: its number
# may belong to another process by now, so only held marks are acted on.
kill_helpers() {
  local mark
  for mark in "$home"/run/K4T9W2Z7QH.app.lorvane.group/running/*; do
    [ -e "$mark" ] || continue
    flock -n -s "$mark" true 2>/dev/null && continue
    kill -KILL "${mark##*.}" 2>/dev/null || true
  done
}
trap 'kill -KILL ${pid:-} ${other:-} 2>/dev/null || true; kill_helpers; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
logs=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group/AppSupport/logs/app.log

fail() {
  echo "FAIL: $*"
  tail -n 80 "$logs"/* 2>/dev/null || true
  local run
  for run in "$home"/run*.txt "$home"/source.txt; do
    [ -e "$run" ] && { echo "--- ${run##*/}"; tail -n 40 "$run"; }
  done
  exit 1
}

# Waits up to 120 s for a visible window whose whole name is $1; prints its id.
wait_window() {
  local id
  for _ in $(seq 1 480); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  return 1
}

# Waits up to 120 s for the program to end; its exit status goes to $status.
wait_exit() {
  for _ in $(seq 1 480); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  status=0
  wait "$pid" || status=$?
}

# Starts $program on the library package $2 (its output in $home/$1.txt, its
# pid in $pid) and waits for its window titled $3, whose id goes to $win.
start_program() { # log package title
  "$program" "$2" >"$home/$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "$3") || fail "the window $3 did not open"
}

# Quits the program with Ctrl+Q in its window $win; it must end with 0.
quit_program() {
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}

# For programs that report their windows to $LV_TEST_STATE: the state line of
# the window titled $1, one field of it, and an item's parts one by one.
line() { grep "^WINDOW $1|" "$LV_TEST_STATE" 2>/dev/null | head -1 || true; }
field() { line "$1" | tr '|' '\n' | grep "^$2=" | head -1 | cut -d= -f2; }
item() { field "$1" "$2" | cut -d, -f"$3"; }
# Waits up to 60 s for the field to read $3.
wait_field() {
  for _ in $(seq 1 240); do
    [ "$(field "$1" "$2")" = "$3" ] && return 0
    sleep 0.25
  done
  fail "$1: $2 is '$(field "$1" "$2")', not '$3' (line ${BASH_LINENO[0]})"
}

# For programs that write "KEY value" lines to $LV_TEST_STATE: the rest of the
# first line starting with the key, and waits of up to 60 s for it to read a
# value or match a pattern. xy turns "x,y" into "x y".
state() { cat "$LV_TEST_STATE" 2>/dev/null || true; }
value() { state | awk -v k="$1" 'index($0, k " ") == 1 { print substr($0, length(k) + 2); exit }'; }
wait_value() { # key expected
  for _ in $(seq 1 240); do
    [ "$(value "$1")" = "$2" ] && return 0
    sleep 0.25
  done
  fail "$1 is \"$(value "$1")\", not \"$2\" (line ${BASH_LINENO[0]})"
}
wait_match() { # key pattern
  for _ in $(seq 1 240); do
    value "$1" | grep -qE -- "$2" && return 0
    sleep 0.25
  done
  fail "$1 is \"$(value "$1")\", not matching \"$2\" (line ${BASH_LINENO[0]})"
}
xy() { tr ',' ' ' <<<"$1"; }

# Starts the drag-source program ($dragger with the given arguments; its output
# goes to $home/source.txt, its pid to $other) and drags from it to the point
# "x y", holding the keys (empty for none). Returns over the point with the
# button still down, so the caller can look before it drops.
drag_from_source() { # keys "x y" source-args...
  local keys=$1 tx ty step
  read -r tx ty <<<"$2"
  shift 2
  "$dragger" "$@" >"$home/source.txt" 2>&1 &
  other=$!
  wait_window "Drag Source" >/dev/null || fail "no drag source window"
  sleep 0.3
  xdotool mousemove 980 620
  sleep 0.2
  # Both programs must have seen the keys before the drag starts, on a loaded machine too.
  if [ -n "$keys" ]; then xdotool keydown $keys; sleep 0.5; fi
  xdotool mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((980 + (tx - 980) * step / 8)) $((620 + (ty - 620) * step / 8))
    sleep 0.1
  done
  sleep 0.4
  xdotool mousemove $((tx + 3)) $((ty + 2))
  sleep 0.8 # the target's answer to the last move, on a loaded machine
}

# Waits up to 60 s for the drag source to have heard that the target wants the
# drop. A button let go before that ends the drag as refused, and on a loaded
# machine the answer can come late, after the target has already shown it.
wait_accepted() { # [the source's output, $home/source.txt unless given]
  for _ in $(seq 1 240); do
    grep -q "^ACTION [1-9]" "${1:-$home/source.txt}" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "the drag source never heard the drop was wanted (line ${BASH_LINENO[0]})"
}

# Helpers for scripts that drive the staged program with xdotool.
# A screenshot of the whole display into $shots, when set and import is installed.
# A screenshot is for people to look at: one that cannot be written is said, not failed.
screen_shot() {
  [ -n "${shots:-}" ] && command -v import >/dev/null || return 0
  sleep 0.5
  import -window root "$shots/$1.png" || echo "screenshot $1 not written" >&2
}
shot() { screen_shot "$@"; }
# Keys typed one by one, as a user would.
keys() { xdotool key --delay 40 "$@"; }
# Waits up to 60 s for the command $1 (evaluated) to succeed; the failure adds
# what wait_report prints, when the script defines it.
wait_until() {
  for _ in $(seq 1 240); do
    eval "$1" && return 0
    sleep 0.25
  done
  fail "waited for: $1 (line ${BASH_LINENO[0]})$(declare -F wait_report >/dev/null && wait_report)"
}
# Whether a visible window of that whole name is shown.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Waits (at most 60 s) until the process ($1, or $pid) used no more than one
# CPU tick in 0.5 s: the work it started by itself has ended.
wait_idle() {
  local before after
  for _ in $(seq 1 120); do
    before=$(ticks "${1:-$pid}")
    sleep 0.5
    after=$(ticks "${1:-$pid}")
    [ $((after - before)) -le 1 ] && return 0
  done
}
# The program's visible windows ($pid), sorted.
windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true; }
# Waits up to 60 s for a visible window of the program that was not in $1; prints it.
wait_new_window() {
  local now
  for _ in $(seq 1 240); do
    now=$(comm -13 <(echo "$1") <(windows) | head -1)
    [ -n "$now" ] && { echo "$now"; return 0; }
    sleep 0.25
  done
  return 1
}
# Waits up to 60 s for the window $1 to be gone or hidden.
wait_window_gone() {
  for _ in $(seq 1 240); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    [ -z "$(windows | grep -x "$1")" ] && return 0
    sleep 0.25
  done
  return 1
}
