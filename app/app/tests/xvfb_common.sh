# Shared by the scripts that drive the program on a virtual display, sourced
# with the script's own arguments after its tools were checked: it reruns the
# script under xvfb-run without a display, and gives it an empty home ($home,
# removed at the end with the programs in $pid and $other) and the log folder.

if [ -z "${LV_XVFB_INNER:-}" ]; then
  LV_XVFB_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
home=$(mktemp -d)
# The helper programs the program started (mediator, helper login item) end too.
kill_helpers() {
  local mark
  for mark in "$home"/run/K4T9W2Z7QH.app.lorvane.group/running/*; do
    [ -e "$mark" ] && kill -KILL "${mark##*.}" 2>/dev/null || true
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
  for run in "$home"/run*.txt; do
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
