#!/usr/bin/env bash
# The Pages bridge in the real program on a virtual display: a bundle copy whose
# helper is the test driver (admitted by its bundle), a 10,000-item library and
# a small one opened in windows; the driver searches as Pages would, then asks
# to locate an item of the small library after its window was closed. The
# screen goes to $LV_PAGES_SHOTS/pages.png when that is set.
# Usage: pages_xvfb.sh <Lorvane program> <lv_pages_driver> <lv_make_large_library>
set -euo pipefail
program=$1
driver=$2
maker=$3
needs="xdotool xmllint python3"
. "$(dirname "$0")/../../app/tests/xvfb_common.sh"

"$maker" "$home/Large.lvlib" 10000 >/dev/null
"$maker" "$home/Small.lvlib" 3 >/dev/null
copy=$home/Pages.app
cp -a "$(cd "$(dirname "$program")/../.." && pwd)" "$copy"
helper_programs=$copy/Contents/Library/LoginItems/LorvaneHelper.app/Contents/MacOS
helper_program=$(ls "$helper_programs" | head -1)
cp "$driver" "$helper_programs/$helper_program"

mkfifo "$home/commands"
"$helper_programs/$helper_program" <"$home/commands" >"$home/driver.jsonl" 2>&1 &
other=$!
exec 3>"$home/commands"
wait_line() {
  for _ in $(seq 1 480); do
    grep -q -- "$1" "$home/driver.jsonl" 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}
wait_line '"event":"registered"' || fail "the driver did not start: $(cut -c1-300 "$home/driver.jsonl")"
"$copy/Contents/MacOS/Lorvane" "$home/Large.lvlib" "$home/Small.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
# Waits for a window of that name while the program runs.
window_up() {
  for _ in $(seq 1 480); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}
window_up "Large" || fail "no window of the large library"
window_up "Small" || fail "no window of the small library"
wait_line '"event":"connected"' || fail "the driver did not connect"

# Checks the n-th search answer: its count, its numbering, its libraries
# together, every record well-formed.
check() {
  python3 - "$home/driver.jsonl" "$1" "$2" "$home" <<'PY'
import json, re, subprocess, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{')]
answers = [l for l in lines if l.get('event') == 'search']
n, want, home = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
records = answers[n]['records']
assert answers[n]['error'] is None, answers[n]['error']
assert len(records) == want, f"{len(records)} records, expected {want}"
libs = []
for i, r in enumerate(records):
    assert re.search(r'<rec-number>(\d+)</rec-number>', r).group(1) == str(i)
    lib = re.search(r'<database id="([^"]*)"', r).group(1)
    if not libs or libs[-1] != lib:
        libs.append(lib)
assert len(libs) == len(set(libs)), "a library's records are split"
files = []
for i, r in enumerate(records[:300]):
    path = f"{home}/record{i}.xml"
    open(path, 'w').write(r)
    files.append(path)
if files:
    subprocess.run(['xmllint', '--noout'] + files, check=True)
print(f"search {n}: {len(records)} records in {answers[n]['us'] / 1000:.0f} ms")
PY
}
# Sends a command and waits for the driver's next event of that kind; the
# event's number (from 0) goes to $answer.
send() { # event command
  local before
  before=$(grep -c "\"event\":\"$1\"" "$home/driver.jsonl" || true)
  echo "$2" >&3
  for _ in $(seq 1 480); do
    [ "$(grep -c "\"event\":\"$1\"" "$home/driver.jsonl" || true)" -gt "$before" ] && { answer=$before; return 0; }
    sleep 0.25
  done
  fail "no answer to '$2'"
}
records() { # answer
  python3 -c 'import json, sys
answers = [l for l in (json.loads(x) for x in open(sys.argv[1]) if x.startswith("{")) if l.get("event") == "search"]
print(len(answers[int(sys.argv[2])]["records"]))' "$home/driver.jsonl" "$1"
}
# A search answers with what the libraries found within its time limit: a
# library still busy with its start (the large one indexes its 10,000 items)
# is left out. Pages asks again; so does this, until the count comes.
ask() { # search expected
  local got
  for _ in $(seq 1 12); do
    send search "search $1"
    got=$(records "$answer")
    [ "$got" = "$2" ] && return 0
    echo "the search '$1' answered $got records of $2; asking again"
  done
  return 0 # the check says what came
}
ask "" 5000
check "$answer" 5000 || fail "the empty search"
ask "part 2" 3440
check "$answer" 3440 || fail "the search 'part 2' (every number with a 2)"
ask "part of" 0
check "$answer" 0 || fail "the words out of order"
if [ -n "${LV_PAGES_SHOTS:-}" ]; then
  mkdir -p "$LV_PAGES_SHOTS"
  import -window root "$LV_PAGES_SHOTS/pages.png"
fi
# The helper's "locate an item" in a library whose window was closed: the
# program opens the library again, at the item; an unknown item in an open
# library is reported as gone.
small_id=$(cat "$home/Small.lvlib/id")
[ -n "$small_id" ] || fail "the small library has no id"
small=$(xdotool search --onlyvisible --name "^Small\$" | head -1)
xdotool windowfocus --sync "$small" key --clearmodifiers ctrl+w
for _ in $(seq 1 240); do
  xdotool search --onlyvisible --name "^Small\$" >/dev/null 2>&1 || break
  sleep 0.25
done
xdotool search --onlyvisible --name "^Small\$" >/dev/null 2>&1 && fail "the small library's window did not close"
echo "locate item1 $small_id" >&3
wait_line '"event":"locate"' || fail "the driver did not send the locate"
window_up "Small" || fail "the locate did not open the closed library"
echo "locate nosuch $small_id" >&3
# Calls reach the program's main queue in order: the answer to this one comes
# after the locate has run.
send open open
if [ -n "${LV_PAGES_SHOTS:-}" ]; then
  import -window root "$LV_PAGES_SHOTS/pages-located.png"
fi
echo quit >&3
exec 3>&-
kill -TERM "$pid"
wait_exit
[ "$status" = 0 ] || fail "the program exited with $status"
# The log is written out by the quit at the latest.
grep -qF "[Pages] Search answered with the first 5000 records" "$logs"/* || fail "the cap was not logged"
grep -qF "[Spotlight] Locate item: item1. Library: $small_id" "$logs"/* || fail "the locate was not logged"
grep -qF "[SP] Delete invalid document: item1" "$logs"/* && fail "the item was not found in the reopened library"
grep -qF "[SP] Delete invalid document: nosuch" "$logs"/* || fail "the unknown item was not reported"
echo "PASS"
