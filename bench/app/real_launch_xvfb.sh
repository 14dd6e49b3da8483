#!/usr/bin/env bash
# The staged program on a virtual display with a library of many items, as a
# user meets it: for each run, start → window shown → first rows painted (the
# table's "painted its first rows" log line), and the resident memory (VmRSS,
# VmHWM) once the program has gone idle after the load and its memory holds.
# Then, in the last run's process: the table filter typed key by key, a sort,
# and open/close cycles beside a second, small library (a start with a
# library's path hands it to the running program; Ctrl+W closes it) with the
# memory with the library closed and open again.
# Prints one line per measure and the medians.
# Usage: real_launch_xvfb.sh <Lorvane program> <lv_make_large_library> [items] [runs] [cycles]
# LV_BENCH_PACKAGE: a library made before (kept), instead of a new one per call.
# LV_SHOTS: a folder for a screenshot of the opening's progress window (first run).
# LV_FIRST_START: set, the first run (a fresh home) also types the filter while
# the desktop search entries are being written, and waits until all are
# written before its memory is read.
# LV_MEMORY_MAP: set, the last run prints where its steady memory lies
# (memory_map.sh). LV_HEAPTRACK: a file that takes heaptrack's raw record of
# the last run, ended by a kill once steady, so that its "leaked" memory is
# what the loaded window holds (read with heaptrack_interpret, then
# heaptrack_print); the run's own figures then include heaptrack's cost.
set -euo pipefail
program=$1
maker=$2
items=${3:-100000}
runs=${4:-5}
cycles=${5:-10}
needs="xdotool sqlite3"
. "$(dirname "$0")/../../app/app/tests/xvfb_common.sh"

if [ -n "${LV_BENCH_PACKAGE:-}" ]; then
  package=$LV_BENCH_PACKAGE
else
  package="$home/Big.lvlib"
fi
name=$(basename "$package" .lvlib)
if [ ! -d "$package" ]; then
  "$maker" "$package" "$items" >"$home/make.txt" 2>&1 || fail "could not make the library"
fi
dbfile="$package/db.lvdocdb/db.sqlite3"
dbMB=$(($(stat -c %s "$dbfile") / 1048576))

now_ms() { echo $(($(date +%s%N) / 1000000)); }
mb() { awk -v k="$2:" '$1 == k { printf "%d", $2 / 1024 }' "/proc/$1/status"; }
# The time of the first painted rows is the log line's own stamp ("MM-DD
# HH:MM:SS:mmm", local time), read once the run has ended: exact to the
# millisecond, where polling the file is only as exact as the poll.
painted_ms() {
  local stamp
  stamp=$(cat "$logs"/* | grep "Item table painted its first rows" | tail -1 | cut -c1-18)
  [ -n "$stamp" ] || { echo 0; return; }
  echo $(($(date -d "$(date +%Y)-${stamp:0:5} ${stamp:6:8}" +%s) * 1000 + 10#${stamp:15:3}))
}
# Waits (at most 60 s) until the program ($1) has been idle and its resident
# memory has held within 1 MB for 1.5 s: the trim that follows the end of a
# load by a second has run, so a reading is the steady memory, not the load's
# passing peak that an idle check of 0.5 s catches. Idle counts time its
# threads waited for a processor too: on a loaded machine a starved program
# uses no CPU ticks either.
# A thread may end between the listing and the reading: its file is skipped.
waited_ms() { awk '{ s += $2 } END { printf "%d", s / 1000000 }' /proc/"$1"/task/*/schedstat 2>/dev/null || true; }
wait_steady() {
  local before after wait_before wait_after rss last
  last=$(mb "$1" VmRSS)
  for _ in $(seq 1 40); do
    before=$(ticks "$1")
    wait_before=$(waited_ms "$1")
    sleep 1.5
    after=$(ticks "$1")
    wait_after=$(waited_ms "$1")
    rss=$(mb "$1" VmRSS)
    [ $((after - before)) -le 2 ] && [ $((wait_after - wait_before)) -le 20 ] &&
      [ "${rss:-0}" -le $((last + 1)) ] && [ "${rss:-0}" -ge $((last - 1)) ] && return 0
    last=$rss
  done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# The table filter is clicked where the window of its first size shows it
# (1024 x 640 on a 1280 x 800 screen): the toolbar's filter button, then the
# filter field. Each key's time runs from the key to the program's last busy moment before
# it idles (no CPU tick for 90 ms), looked for until 0.4 s after the key at
# least: the filter field writes its text 0.15 s after the key, and the
# moments before that may pass without a tick.
key_ms() {
  local start last now quiet=0 busy
  start=$(date +%s%N)
  busy=$start
  xdotool key --clearmodifiers "$1"
  last=$(ticks "$pid")
  for _ in $(seq 1 600); do
    sleep 0.03
    now=$(ticks "$pid")
    if [ "$now" = "$last" ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 3 ] && [ $(($(date +%s%N) - start)) -ge 400000000 ] && break
    else
      quiet=0
      busy=$(date +%s%N)
    fi
    last=$now
  done
  echo $(((busy - start) / 1000000))
}
# Opens the filter of the library window $1.
open_filter() {
  xdotool mousemove --window "$1" 367 40 click 1
  sleep 1
  xdotool mousemove --window "$1" 732 78 click 1
  sleep 0.5
}
# Types "part 1" key by key; the keys' times land in $keys.
type_keys() {
  keys=
  for key in p a r t space 1; do
    keys="$keys $key $(key_ms "$key") ms"
  done
}
# The entries of the desktop search index.
entries() {
  local file
  file=$(find "$home" -path "*SearchIndex/*.sqlite" 2>/dev/null | head -1)
  if [ -n "$file" ]; then sqlite3 "$file" "SELECT count(*) FROM entry" 2>/dev/null || echo 0; else echo 0; fi
}

echo "library: $items items, database file $dbMB MB"
: >"$home/window.txt"
: >"$home/rows.txt"
: >"$home/rss.txt"
for run in $(seq 1 "$runs"); do
  start=$(now_ms)
  if [ -n "${LV_HEAPTRACK:-}" ] && [ "$run" = "$runs" ]; then
    LD_PRELOAD=/usr/lib/heaptrack/libheaptrack_preload.so DUMP_HEAPTRACK_OUTPUT=$LV_HEAPTRACK \
      "$program" "$package" >"$home/run$run.txt" 2>&1 &
  else
    "$program" "$package" >"$home/run$run.txt" 2>&1 &
  fi
  pid=$!
  # The opening's progress window, if it comes before the library's.
  progress=none
  for _ in $(seq 1 1200); do
    if id=$(xdotool search --onlyvisible --name "^Opening .*$name" 2>/dev/null | head -1) && [ -n "$id" ]; then
      progress="$(($(now_ms) - start)) ms"
      if [ -n "${LV_SHOTS:-}" ] && [ "$run" = 1 ]; then
        eval "$(xdotool getwindowgeometry --shell "$id")"
        import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$LV_SHOTS/opening-progress.png" || true
      fi
      break
    fi
    xdotool search --onlyvisible --name "^$name\$" >/dev/null 2>&1 && break
    sleep 0.05
  done
  library=$(wait_window "$name") || fail "run $run: no library window"
  window=$(($(now_ms) - start))
  if [ -n "${LV_FIRST_START:-}" ] && [ "$run" = 1 ]; then
    # The filter typed while the first start writes the desktop search
    # entries, then the wait until they are all written (at most 5 minutes).
    open_filter "$library"
    before=$(entries)
    type_keys
    echo "first start: filter keys while indexing:$keys; entries $before before the keys, $(entries) after"
    xdotool mousemove --window "$library" 367 40 click 1
    last=-1
    for _ in $(seq 1 60); do
      sleep 5
      now=$(entries)
      [ "$now" = "$last" ] && break
      last=$now
    done
    echo "first start: $now entries $((($(now_ms) - start) / 1000)) s after the start," \
      "VmRSS $(mb "$pid" VmRSS) MB, VmHWM $(mb "$pid" VmHWM) MB"
  fi
  wait_steady "$pid"
  rss=$(mb "$pid" VmRSS)
  hwm=$(mb "$pid" VmHWM)
  if [ -n "${LV_MEMORY_MAP:-}" ] && [ "$run" = "$runs" ]; then
    "$(dirname "$0")/memory_map.sh" "$pid" 30
  fi
  if [ -n "${LV_HEAPTRACK:-}" ] && [ "$run" = "$runs" ]; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    kill_helpers
  else
    xdotool windowfocus --sync "$library" key --clearmodifiers ctrl+q
    wait_exit
  fi
  rows=$(($(painted_ms) - start))
  echo "run $run: progress $progress, window ${window} ms, rows ${rows} ms, VmRSS ${rss} MB, VmHWM ${hwm} MB"
  echo "$window" >>"$home/window.txt"
  echo "$rows" >>"$home/rows.txt"
  echo "$rss" >>"$home/rss.txt"
done
echo "median: window $(median <"$home/window.txt") ms, rows $(median <"$home/rows.txt") ms," \
  "VmRSS $(median <"$home/rss.txt") MB"

"$program" "$package" >"$home/session.txt" 2>&1 &
pid=$!
wait_window "$name" >/dev/null || fail "no library window"
wait_idle "$pid"

# The last run's process: the filter typed, then a sort, clicked where the
# window of its first size shows them (Date column's header).
library=$(xdotool search --onlyvisible --name "^$name\$" | head -1)
open_filter "$library"
type_keys
if [ -n "${LV_SHOTS:-}" ]; then
  import -window root "$LV_SHOTS/filter-typed.png" || true
fi
wait_steady "$pid"
echo "filter keys:$keys; VmRSS $(mb "$pid" VmRSS) MB, VmHWM $(mb "$pid" VmHWM) MB"
xdotool mousemove --window "$library" 382 110 click 1
sleep 0.3
wait_steady "$pid"
echo "after a sort by Date: VmRSS $(mb "$pid" VmRSS) MB, VmHWM $(mb "$pid" VmHWM) MB"
xdotool mousemove --window "$library" 367 40 click 1
wait_idle "$pid"

# Open/close cycles in the last run's process. A second, small library stays
# open in it, as the program ends with its last window.
small="$home/Second.lvlib"
"$maker" "$small" 10 >"$home/make-second.txt" 2>&1 || fail "could not make the second library"
if timeout 60 "$program" "$small" >"$home/second.txt" 2>&1; then
  wait_window Second >/dev/null || fail "no window of the second library"
else
  echo "cycles: the start did not hand the second library over"
fi
wait_steady "$pid"
first=$(mb "$pid" VmRSS)
for cycle in $(seq 1 "$cycles"); do
  library=$(xdotool search --onlyvisible --name "^$name\$" | head -1)
  xdotool windowfocus --sync "$library" key --clearmodifiers ctrl+w
  for _ in $(seq 1 1200); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool search --onlyvisible --name "^$name\$" >/dev/null 2>&1 || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null || { echo "cycles: the program ended with the library's window"; break; }
  wait_steady "$pid"
  closed=$(mb "$pid" VmRSS)
  if ! timeout 60 "$program" "$package" >"$home/cycle$cycle.txt" 2>&1; then
    echo "cycles: the start did not hand the library over (see the log for the mediator)"
    break
  fi
  wait_window "$name" >/dev/null || fail "cycle $cycle: no library window"
  wait_steady "$pid"
  echo "cycle $cycle: VmRSS closed ${closed} MB, open $(mb "$pid" VmRSS) MB, VmHWM $(mb "$pid" VmHWM) MB"
done
if kill -0 "$pid" 2>/dev/null; then
  echo "cycles: VmRSS ${first} MB before, $(mb "$pid" VmRSS) MB after"
  kill -TERM "$pid" 2>/dev/null || true
fi
wait_exit
