#!/usr/bin/env bash
# Sourced after xvfb_common.sh by the scripts whose program writes "KEY ... x y"
# lines to $LV_TEST_STATE: waiting for a whole line, clicking the place a key
# reports, screenshots of the window $win into $shots.

wait_state() { # pattern: a whole line of the state, waited for up to 120 s
  for _ in $(seq 1 480); do
    grep -qx -- "$1" "$LV_TEST_STATE" 2>/dev/null && return 0
    sleep 0.25
  done
  echo "--- state"; cat "$LV_TEST_STATE" 2>/dev/null || true
  fail "no state line \"$1\" (line ${BASH_LINENO[0]})"
}
pos() { # key: the place at the end of its last line, once two reports agree
  local was now
  wait_state "$1 \(.* \)*[0-9][0-9]* [0-9][0-9]*"
  now=$(grep "^$1 " "$LV_TEST_STATE" | tail -1 | awk '{print $(NF-1), $NF}')
  for _ in $(seq 1 20); do
    was=$now
    sleep 0.45
    now=$(grep "^$1 " "$LV_TEST_STATE" | tail -1 | awk '{print $(NF-1), $NF}')
    [ -n "$now" ] && [ "$now" = "$was" ] && break
  done
  printf '%s\n' "$now"
}
# Sets x and y to what the command prints; a failure inside it ends the script
# with its report, not with xdotool reading the report as a place.
place() {
  local out
  out=$("$@") || { printf '%s\n' "$out"; exit 1; }
  read -r x y <<<"$out"
}
click() { # key [modifier]
  place pos "$1"
  if [ -n "${2:-}" ]; then
    xdotool mousemove "$x" "$y" sleep 0.15 keydown "$2" click 1 keyup "$2"
  else
    xdotool mousemove "$x" "$y" sleep 0.15 click 1
  fi
  sleep 0.3
}
pick() { # title: chooses that entry of the open menu
  local x y
  wait_state "MENU $1|1|[0-9]* [0-9]*"
  read -r x y <<<"$(grep "^MENU $1|" "$LV_TEST_STATE" | tail -1 | cut -d'|' -f3)"
  xdotool mousemove "$x" "$y" sleep 0.15 click 1
  sleep 0.3
}
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$shots/$1.png" || true
}
