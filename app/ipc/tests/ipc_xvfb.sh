#!/usr/bin/env bash
# The program as the run command starts it, on a virtual display: the hand-over
# and the helper's start in the application log and the mediator's log; the
# Pages helper ends with the application; a second copy of the bundle displaces
# the first and takes the helper; after the last quit no mediator and no helper
# runs.
# Usage: ipc_xvfb.sh <Lorvane program> <LorvanePagesHelper program>
set -euo pipefail
program=$1
pages=$2
needs="xdotool"
. "$(dirname "$0")/../../app/tests/xvfb_common.sh"
support=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group/AppSupport/logs
running=$XDG_RUNTIME_DIR/K4T9W2Z7QH.app.lorvane.group/running

app_log() { cat "$support"/app.log/* 2>/dev/null || true; }
mediator_log() { cat "$support"/mediator/log.log 2>/dev/null || true; }
# Waits up to 60 s until the command succeeds.
wait_until() {
  for _ in $(seq 1 240); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}
# Each step is printed with the seconds since the start, and a run that would
# pass ctest's limit fails itself first, with the logs: a timeout shows where it
# stood.
step() { echo "[${SECONDS}s] $*"; }
timed_out() {
  echo "--- processes"
  ps -eo pid,ppid,stat,etime,args | grep -E "Lorvane|Mediator|Helper" | grep -v grep || true
  echo "--- mediator log"
  mediator_log | tail -n 40
  fail "still running after ${SECONDS}s"
}
trap timed_out USR1
# The watchdog ends with the script: a late signal must not reach a process
# that has taken the script's number since.
(for _ in $(seq 1 270); do
  sleep 1
  kill -0 $$ 2>/dev/null || exit 0
done
kill -USR1 $$) >/dev/null 2>&1 &
count() { app_log | grep -cF -- "$1" || true; }
has_count() { [ "$(count "$1")" -ge "$2" ]; }
# Ordered lines: each text after the one before.
in_order() {
  local log=$1 text rest
  shift
  rest=$log
  for text in "$@"; do
    case "$rest" in *"$text"*) rest=${rest#*"$text"} ;; *) return 1 ;; esac
  done
}
runs() { compgen -G "$running/$1.*" >/dev/null && for m in "$running"/"$1".*; do kill -0 "${m##*.}" 2>/dev/null && return 0; done; return 1; }
none_left() { ! runs K4T9W2Z7QH.app.lorvane.group.LorvaneMediator && ! runs app.lorvane.desktop.osx.LorvaneHelper; }

# The run command's desktop entry.
apps=$XDG_DATA_HOME/applications
mkdir -p "$apps"
printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Lorvane" "Exec=\"$program\" %f" \
  >"$apps/app.lorvane.desktop.desktop"

step "start"
"$program" >"$home/run1.txt" 2>&1 &
pid=$!
wait_until has_count "[IPC] Helper v" 1 || fail "the helper did not connect"
in_order "$(app_log)" "[IPC] Connect mediator: 0" "[IPC] Launching helper: 0" "[IPC] Helper v1 connected" ||
  fail "application log out of order"
step "helper connected"
wait_until grep -q "Add helper: 0x" "$support/mediator/log.log" || fail "the mediator has no helper"
in_order "$(mediator_log)" "Finish launching" "Set MainConn: nil -> 0x" "Main endpoint changed: nil -> 0x" \
  "Add helper: 0x" || fail "mediator log out of order: $(mediator_log)"

step "Pages helper"
# The Pages helper: a kill changes nothing else; a second start passes on and ends.
# Its output goes to a file: a helper left running must not hold ctest's pipe
# open, which keeps the test waiting until its time limit.
"$pages" >"$home/run-pages1.txt" 2>&1 &
pages_pid=$!
wait_until runs com.ThomsonResearchSoft.EndNote || fail "the Pages helper did not start"
timeout 20 "$pages" >"$home/run-pages2.txt" 2>&1 || fail "a second Pages helper did not end"
kill -KILL "$pages_pid"
lines=$(app_log | wc -l)
sleep 1
kill -0 "$pid" || fail "the application ended with the Pages helper"
runs app.lorvane.desktop.osx.LorvaneHelper || fail "the helper ended with the Pages helper"
[ "$(app_log | wc -l)" = "$lines" ] || fail "the Pages helper's end reached the application"

# A second copy of the bundle displaces the first; the Pages helper started
# meanwhile stays while one instance runs.
step "second copy"
copy=$home/Copy.app
cp -a "$(cd "$(dirname "$program")/../.." && pwd)" "$copy"
"$pages" >"$home/run-pages3.txt" 2>&1 &
pages_pid=$!
wait_until runs com.ThomsonResearchSoft.EndNote || fail "the Pages helper did not start again"
"$copy/Contents/MacOS/Lorvane" >"$home/run2.txt" 2>&1 &
other=$!
wait_until grep -qE "Set MainConn: 0x[0-9a-f]+ -> 0x" "$support/mediator/log.log" || fail "no second main connection"
step "displaced"
wait_exit
[ "$status" = 0 ] || fail "the displaced instance exited with $status"
in_order "$(app_log)" "Main app substituted!" "Terminate due to substituted." || fail "no substitution in the log"
app_log | grep -qF "[IPC] Keeping mediator" || fail "the displaced instance did not keep the mediator"
# It lets the helper go at once: no start of the helper it lost, retried until given up.
app_log | grep -qF "[IPC] Failed to launch helper" && fail "the displaced instance retried the helper it lost"
wait_until has_count "[IPC] Helper v1 connected" 2 || fail "the helper did not move to the second instance"
kill -0 "$pages_pid" 2>/dev/null || fail "the Pages helper ended while an instance runs"

step "last quit"
# The last quit: no mediator, no helper, no Pages helper.
pid=$other
other=
kill -TERM "$pid" || fail "the second instance ended before the last quit"
wait_exit
[ "$status" = 0 ] || fail "the second instance exited with $status"
step "no mediator or helper left"
wait_until none_left || fail "a mediator or helper still runs"
wait_until bash -c "! kill -0 $pages_pid 2>/dev/null" || fail "the Pages helper outlived the application"
echo "PASS"
