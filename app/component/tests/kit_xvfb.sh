#!/usr/bin/env bash
# The kit's gallery on a virtual display: it shows in the light and the dark look
# (screenshots when a folder is given), and a drag source in another process drags
# three real files, an image with its address and a text onto the gallery's drop
# zone with xdotool holding no key, Ctrl, and Ctrl+Shift. The gallery must print
# the records and operations the rule gives, and the files must stay in place.
# Usage: kit_xvfb.sh <kit_gallery> <kit_drag_source> [screenshot folder]
# Runs itself under xvfb-run when no display is given.
set -euo pipefail
gallery=$1
dragger=$2
shots=${3:-${LV_KIT_SHOTS:-}}
needs="xdotool convert"
. "$(dirname "$0")/../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb

# The gallery's output tells more than the application log.
fail() { echo "FAIL: $*"; echo "--- gallery output"; cat "$home"/gallery*.txt 2>/dev/null || true; exit 1; }

wait_for() { # file pattern [count]
  for _ in $(seq 1 120); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "${3:-1}" ] && return 0
    sleep 0.25
  done
  return 1
}

shot() { [ -n "$shots" ] && command -v import >/dev/null && import -window root -crop "${2:-870x650+0+0}" "$shots/$1.png" || true; }

# The dark look: shown, photographed, closed.
"$gallery" --dark >"$home/gallery-dark.txt" 2>&1 &
pid=$!
wait_for "$home/gallery-dark.txt" "^ZONE" || fail "the dark gallery did not show"
sleep 0.5
shot gallery-dark
kill "$pid"; wait "$pid" 2>/dev/null || true

# The light look, then the drags onto its zone.
out=$home/gallery.txt
"$gallery" >"$out" 2>&1 &
pid=$!
wait_for "$out" "^ZONE" || fail "the gallery did not show"
read -r _ zx zy zw zh < <(grep "^ZONE" "$out")
tx=$((zx + zw / 2)); ty=$((zy + zh / 2))
sleep 0.5
shot gallery-light

files=("$home/paper one.pdf" "$home/notes.md" "$home/README")
for f in "${files[@]}"; do echo "content of $f" >"$f"; done
# A small PNG: 3 by 2 pixels, red.
convert -size 3x2 xc:red "$home/cat.png"

drops=0
drag() { # keys kind args...
  local keys=$1; shift
  drag_from_source "$keys" "$tx $ty" "$@"
  if [ "$drops" = 0 ]; then shot drop-highlight; fi
  wait_accepted
  xdotool mouseup 1
  drops=$((drops + 1))
  # The keys stay down until the drop is answered: the target reads them from
  # the server when it gets to the drop, which on a loaded machine is later.
  wait_for "$out" "^DROP" "$drops" || fail "drop $drops did not arrive ($keys $1)"
  wait_for "$home/source.txt" "^RESULT" || fail "the drag source heard no answer"
  [ -n "$keys" ] && xdotool keyup $keys
  result=$(grep "^RESULT" "$home/source.txt")
  kill "$other" 2>/dev/null || true
  wait "$other" 2>/dev/null || true
}

# The last drop's lines: its DROP line and the RECORD lines after it.
last_drop() { awk '/^DROP/{block=$0; next} /^RECORD/{block=block "\n" $0} END{print block}' "$out"; }

# The action the source was told: a copy, or a link for Ctrl+Shift; never a move,
# which would make the source delete its files.
answered() { [ "$result" = "RESULT $1" ] || fail "the source was answered \"$result\", expected action $1"; }

check() { # expected op, expected record count, record pattern...
  local block; block=$(last_drop)
  # No pipes into early-exiting readers here: with pipefail they fail at random.
  [ "${block%%$'\n'*}" = "DROP op=$1 count=$2" ] || fail "expected op=$1 count=$2, got: $block"
  shift 2
  for pattern in "$@"; do grep -qF -- "$pattern" <<<"$block" || fail "no record \"$pattern\" in: $block"; done
}

for combo in "none 16 1" "ctrl 1 1" "ctrl+shift 2 4"; do
  read -r keys op action <<<"$combo"
  [ "$keys" = none ] && keys=""
  drag "$keys" files "${files[@]}"
  check "$op" 3 "RECORD file ext=pdf url=file://$home/paper one.pdf" "RECORD file ext=md url=file://$home/notes.md" \
    "RECORD file ext= url=file://$home/README"
  answered "$action"
  drag "$keys" image "$home/cat.png" "https://example.org/pictures/cat.jpeg"
  check "$op" 1 "RECORD image name=cat ext=png size=3x2"
  drag "$keys" text "A quoted passage"
  check "$op" 1 "RECORD txt text=A quoted passage"
  answered "$action"
done
for f in "${files[@]}" "$home/cat.png"; do [ -s "$f" ] || fail "$f did not stay in place"; done
kill "$pid"; wait "$pid" 2>/dev/null || true

# The lists page: a split view whose pane width survives a restart, a
# popover near the screen's bottom that opens above its target, and a header
# list whose titles stay pinned.
lists() { # name args...
  local name=$1; shift
  "$gallery" --lists "$@" >"$home/gallery-$name.txt" 2>&1 &
  pid=$!
  wait_for "$home/gallery-$name.txt" "^POPOVER" || fail "the lists page ($name) did not report"
  sleep 0.3
  shot "lists-$name" 720x460+0+340 # the window sits at the bottom of the 1280x800 screen
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
lists first --split-width 260
# The saved layout is in the gallery's settings (the program's output stays empty).
grep -rqs 'list.\{1,3\}:{.\{1,3\}collapsed.\{1,3\}:false,.\{1,3\}thickness.\{1,3\}:260' "$XDG_CONFIG_HOME" ||
  fail "the pane width was not saved"
lists dark --dark
grep -q "^SPLIT list=260$" "$home/gallery-dark.txt" || fail "the pane width was not restored: $(grep SPLIT "$home/gallery-dark.txt")"
read -r _ py pa < <(grep "^POPOVER" "$home/gallery-dark.txt" | tr '=' ' ' | awk '{print $1, $3, $5}')
[ "$py" -lt "$pa" ] || fail "the popover did not open above its target (y=$py, target y=$pa)"

# The header list scrolled by the wheel: the section's title stays pinned on
# top; a click on it selects nothing, a click on a row below does.
out=$home/gallery-pinned.txt
"$gallery" --lists >"$out" 2>&1 &
pid=$!
wait_for "$out" "^POPOVER" || fail "the lists page (pinned) did not report"
last_pinned() { grep "^PINNED" "$out" | tail -1; }
read -r lx ly < <(last_pinned | sed -E 's/.* at=([0-9-]+),([0-9-]+) .*/\1 \2/')
[ "$(last_pinned | sed -E 's/.*section=(-?[0-9]+).*/\1/')" = -1 ] || fail "a title is pinned before scrolling: $(last_pinned)"
xdotool mousemove "$((lx + 60))" "$((ly + 120))"
for _ in 1 2 3; do xdotool click 5; sleep 0.2; done
for _ in $(seq 1 40); do last_pinned | grep -q "section=0 top=0 " && break; sleep 0.25; done
last_pinned | grep -q "section=0 top=0 " || fail "the Authors title is not pinned on top: $(last_pinned)"
sleep 0.3
shot lists-pinned 720x460+0+340
before=$(last_pinned | sed -E 's/.*selected=//')
xdotool mousemove "$((lx + 60))" "$((ly + 8))" click 1
sleep 0.6
[ "$(last_pinned | sed -E 's/.*selected=//')" = "$before" ] || fail "a click on the pinned title selected: $(last_pinned)"
xdotool mousemove "$((lx + 60))" "$((ly + 70))" click 1
for _ in $(seq 1 40); do [ "$(last_pinned | sed -E 's/.*selected=//')" != "$before" ] && break; sleep 0.25; done
[ "$(last_pinned | sed -E 's/.*selected=//')" != "$before" ] || fail "a click on a row below the title did not select it"
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "PASS"
