# For the scripts whose program writes "KIND NAME=a,b,..." lines to
# $LV_TEST_STATE: reading a line's value or one comma-separated field of it,
# and waiting (bounded, 120 s) for a line to appear or to go. Sourced after
# xvfb_common.sh.

value() { grep -F -- "$1 $2=" "$LV_TEST_STATE" 2>/dev/null | head -1 | cut -d= -f2- || true; }
field() { value "$1" "$2" | cut -d, -f"$3"; }
wait_line() {
  for _ in $(seq 1 480); do
    grep -qF -- "$1" "$LV_TEST_STATE" 2>/dev/null && return 0
    sleep 0.25
  done
  tail -n 60 "$LV_TEST_STATE"
  fail "waited for $1 (line ${BASH_LINENO[0]})"
}
wait_gone() {
  for _ in $(seq 1 480); do
    grep -qF -- "$1" "$LV_TEST_STATE" 2>/dev/null || return 0
    sleep 0.25
  done
  fail "$1 stayed (line ${BASH_LINENO[0]})"
}
