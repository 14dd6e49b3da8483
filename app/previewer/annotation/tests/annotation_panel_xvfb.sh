#!/usr/bin/env bash
# The annotation list of the item panel in the real program, driven as a user
# would: a PDF marked through the PDF layer and one marked by mutool arrive in
# the library's package while it is open; the PDF tab lists the first item's
# cards by page, then both items' cards under headers naming the files; the
# options menu hides the authors; the export writes the Markdown file through
# the save dialog. The file display shows an image fitted, then at 250 %
# after Ctrl+wheel (kept over a restart), an SVG drawing and a text file in
# the plain previewer. Media encoded by ffmpeg: an H.264 movie opens fitted and
# paused, plays and pauses from the control bar, and the next start shows it
# where it was paused; one turned by its display matrix shows upright and
# rewinds, paused, at its end; a minute of MP3 shows its cover, is dragged to
# 42 s and muted, both of which the next start keeps; a damaged movie shows
# plainly, saying why.
# Light, then dark (the stored setting).
# Usage: annotation_panel_xvfb.sh <lorvane_annotation_panel> [screenshot folder]
set -euo pipefail
program=$1
shots=${2:-${LV_ANNOTATION_SHOTS:-}}
needs="xdotool import mutool ffmpeg"
. "$(dirname "$0")/../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb LV_TEST_STATE=$home/state.txt
# Qt 6.4's GStreamer video sink takes the virtual display's OpenGL and fails
# once a movie plays ("Internal data stream error"); without it, frames are
# converted on the processor, as on the offscreen platform.
export QT_XCB_GL_INTEGRATION=none
[ -n "$shots" ] && mkdir -p "$shots"
title="Annotations Demo"

. "$(dirname "$0")/../../../app/tests/xvfb_places.sh"

assets=$("$program" --make "$home/$title.lvlib" "$home" 2>"$home/run-make.txt") || fail "could not make the library"
[ -d "$assets" ] || fail "no assets folder: $assets"
cat >"$home/mark.js" <<'JS'
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var highlight = page.createAnnotation("Highlight");
highlight.setQuadPoints(page.search("Tools mark this line")[0]);
highlight.setAuthor("Bob");
highlight.setContents("Marked by a tool");
highlight.setColor([0, 1, 0]);
highlight.update();
var note = page.createAnnotation("Text");
note.setRect([300, 100, 320, 120]);
note.setAuthor("Bob");
note.setContents("A note from mutool");
note.setColor([1, 0.5, 0]);
note.update();
doc.save(scriptArgs[1], "");
JS
mutool run "$home/mark.js" "$home/plain.pdf" "$home/tooled.pdf" >"$home/run-mutool.txt" 2>&1 || fail "mutool could not mark the PDF"

run() { # mode
  "$program" "$home/$title.lvlib" >"$home/run-$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "$title") || fail "the library did not open ($1)"
  xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" 1270 780 2>/dev/null || true
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  sleep 1
}
quit() {
  xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+q 2>/dev/null || kill "$pid"
  wait_exit
  [ "$status" = 0 ] || fail "the program ended with $status"
}

run light
click "ROW i1"
wait_state "SELECTED i1"
wait_state "TAB 3 1 [0-9]* [0-9]*"
click "TAB 3"
wait_state "PANEL 2 3"
# The file is not in the package yet: nothing to list.
wait_state "MESSAGE No Annotations"
# Both files arrive as if saved by another program; the package's watcher
# indexes them and the list follows.
cp "$home/marked.pdf" "$home/tooled.pdf" "$assets/"
wait_state "HEADERS Page 1;Page 2"
wait_state "CARD 0 Ann/Worth citing/Page text 1|[0-9]* [0-9]*"
wait_state "CARD 1 Ann/Page text 2|[0-9]* [0-9]*"
wait_state "CARD 2 Ann/Check the second figure|[0-9]* [0-9]*"
wait_state "MESSAGE "
shot annotations-light

# Both items: headers name their files, each file's cards by page and place.
click "ROW i2" ctrl
wait_state "SELECTED i1,i2"
wait_state "HEADERS Page 1 - marked.pdf;Page 2 - marked.pdf;Page 1 - tooled.pdf"
wait_state "CARD 3 Bob/Marked by a tool/Tools mark this line|[0-9]* [0-9]*"
wait_state "CARD 4 Bob/A note from mutool|[0-9]* [0-9]*"
shot annotations-two-files

# The options menu: the authors off.
click CONFIG
wait_state "MENU Show Author|1|1|[0-9]* [0-9]*"
shot annotations-menu
x_y=$(grep "^MENU Show Author|" "$LV_TEST_STATE" | tail -1 | cut -d'|' -f4)
read -r x y <<<"$x_y"
xdotool mousemove "$x" "$y" sleep 0.15 click 1
wait_state "CARD 0 Worth citing/Page text 1|[0-9]* [0-9]*"
wait_state "CARD 4 A note from mutool|[0-9]* [0-9]*"

# The export: Markdown through the save dialog, the name typed without its extension.
wait_state "EXPORT 1 [0-9]* [0-9]*"
click EXPORT
dialog=$(wait_window "Save As") || fail "no save dialog"
sleep 0.5
shot annotations-export
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$home/exported"
xdotool key Return
for _ in $(seq 1 120); do
  [ -s "$home/exported.md" ] && break
  sleep 0.25
done
wait_window_gone "$dialog" || fail "the save dialog did not close"
# An empty line between annotations and between files.
expected=$(printf '%s\n' "##marked.pdf" "Worth citing" "> Page text 1" "" "> Page text 2" "" \
  "Check the second figure" "" "##tooled.pdf" "Marked by a tool" "> Tools mark this line" "" "A note from mutool")
[ "$(cat "$home/exported.md" 2>/dev/null)" = "$expected" ] || {
  echo "--- exported.md"; cat "$home/exported.md" 2>/dev/null || true
  fail "the export is not the list's Markdown"
}
# A click can be lost while a closing dialog still holds the input (seen under
# load after the export): click again, three times at most, until the state
# shows the line.
click_until() { # key line
  for _ in 1 2 3; do
    click "$1"
    for _ in $(seq 1 60); do
      grep -qx -- "$2" "$LV_TEST_STATE" 2>/dev/null && return 0
      sleep 0.25
    done
  done
  wait_state "$2"
}
files() { # mode: the figure item's three files in the file display
  click_until "ROW i3" "SELECTED i3"
  sleep 0.5
  grep -qx "DISPLAY 1" "$LV_TEST_STATE" || click TOGGLE
  wait_state "DISPLAY 1"
  wait_state "SHOWN i3:figure.png 1"
  if [ "$1" = light ]; then
    wait_state "ZOOM 0\.[0-9]*"
    shot image-fitted-light
    place pos CONTENT
    xdotool mousemove "$x" "$y"
    for _ in $(seq 1 80); do
      awk -v z="$(grep '^ZOOM ' "$LV_TEST_STATE" | cut -d' ' -f2)" 'BEGIN { exit !(z >= 2.5) }' && break
      xdotool keydown ctrl click 4 keyup ctrl
      sleep 0.25
    done
    wait_state "ZOOM 2\.[5-9][0-9]"
    zoom=$(grep '^ZOOM ' "$LV_TEST_STATE" | tail -1)
  else
    # The zoom the light run left, restored after the restart.
    wait_state "$zoom"
  fi
  shot "image-250-$1"
  click NEXTFILE
  wait_state "SHOWN i3:drawing.svg 1"
  shot "svg-$1"
  click NEXTFILE
  wait_state "SHOWN i3:notes.txt 1"
  shot "fallback-$1"
}
# Qt 6.4's GStreamer video sink (qgstvideorenderersink) now and then answers
# the first buffer after a flush with an error when the machine is loaded and
# the main thread, converting each frame, falls behind: with a 1280 × 720
# movie beside eight busy loops, four runs of seven; with this 640 × 360 one,
# none of five. The decoder passes it up as "Internal data stream error." and
# the previewer rightly shows that. The movie is then shown again, once: a
# fault of the program or of the file fails again. After the restart it is
# not: the failed show took the kept place with it.
pipeline_failed() { grep -qx "PROBLEM This file cannot be shown: Internal data stream error\." "$LV_TEST_STATE" 2>/dev/null; }
movie_state() { # pattern: as wait_state, but returns 1 once the pipeline failed
  for _ in $(seq 1 480); do
    grep -qx -- "$1" "$LV_TEST_STATE" 2>/dev/null && return 0
    pipeline_failed && return 1
    sleep 0.25
  done
  wait_state "$1"
}
movie_click() { # key: as click, but returns 1 once the pipeline failed (its controls go)
  movie_state "$1 \(.* \)*[0-9][0-9]* [0-9][0-9]*" || return 1
  click "$1"
}
media_near() { # milliseconds [movie]: waits for the paused media within 400 ms of it
  local at
  for _ in $(seq 1 480); do
    at=$(grep -o '^MEDIA 0 [0-9]*' "$LV_TEST_STATE" 2>/dev/null | cut -d' ' -f3 || true)
    [ -n "$at" ] && [ $((at > $1 ? at - $1 : $1 - at)) -le 400 ] && return 0
    [ -n "${2:-}" ] && pipeline_failed && return 1
    sleep 0.25
  done
  echo "--- state"; cat "$LV_TEST_STATE" 2>/dev/null || true
  fail "the media is not paused near $1 ms (line ${BASH_LINENO[0]})"
}
movie() { # mode: the H.264 movie, shown; returns 1 once its pipeline failed
  if [ "$1" = light ]; then
    movie_state "MEDIA 0 [0-9]* [01]" || return 1
    # 640 × 360, taller than the display: fitted.
    movie_state "NATURAL 640 360" || return 1
    movie_state "ZOOM 0\.[0-9]*" || return 1
    shot "movie-$1"
    movie_click PLAY || return 1
    movie_state "MEDIA 1 [0-9]* [01]" || return 1
    movie_state "MEDIA 1 [1-9][0-9][0-9][0-9][0-9]* [01]" || return 1
    movie_click PLAY || return 1
    movie_state "MEDIA 0 [1-9][0-9]* [01]" || return 1
    paused_at=$(grep -o '^MEDIA 0 [0-9]*' "$LV_TEST_STATE" | cut -d' ' -f3)
    shot movie-paused-light
  else
    # Where the light run paused it, after the restart.
    media_near "$paused_at" movie || return 1
    shot "movie-$1"
  fi
}
media() { # mode: the media item's four files, made by ffmpeg
  click "ROW i4"
  wait_state "SELECTED i4"
  wait_state "SHOWN i4:clip.mp4 1"
  if ! movie "$1"; then
    # The fall-back drops the place the light run left: nothing to show again.
    [ "$1" = light ] || fail "the movie's pipeline failed after the restart: Internal data stream error."
    echo "the movie's pipeline failed (\"Internal data stream error.\"): showing it again"
    click "ROW i1"
    wait_state "SELECTED i1"
    for _ in $(seq 1 480); do
      grep -qx "SHOWN i4:clip.mp4 1" "$LV_TEST_STATE" || pipeline_failed || break
      sleep 0.25
    done
    click "ROW i4"
    wait_state "SELECTED i4"
    wait_state "SHOWN i4:clip.mp4 1"
    movie "$1" || fail "the movie's pipeline failed twice: Internal data stream error."
  fi
  click NEXTFILE
  wait_state "SHOWN i4:turned.mp4 1"
  # Stored 320 × 180, shown upright.
  wait_state "NATURAL 180 320"
  wait_state "MEDIA 0 0 [01]"
  if [ "$1" = light ]; then
    # Played to its end: back at the start, paused.
    click PLAY
    wait_state "MEDIA 1 [1-9][0-9]* [01]"
    wait_state "MEDIA 0 0 [01]"
  fi
  shot "turned-$1"
  click NEXTFILE
  wait_state "SHOWN i4:talk.mp3 1"
  if [ "$1" = light ]; then
    wait_state "MEDIA 0 0 0"
    # The knob dragged to 42 s, then muted.
    wait_state "SEEKBAR [0-9]* [0-9]* [0-9]* [0-9]*"
    read -r kx ky tx ty <<<"$(grep '^SEEKBAR ' "$LV_TEST_STATE" | tail -1 | cut -d' ' -f2-)"
    xdotool mousemove "$kx" "$ky" sleep 0.15 mousedown 1 sleep 0.1 mousemove "$tx" "$ty" sleep 0.15 mouseup 1
    media_near 42000
    sought=$(grep -o '^MEDIA 0 [0-9]*' "$LV_TEST_STATE" | cut -d' ' -f3)
    click MUTE
    wait_state "MEDIA 0 [0-9]* 1"
  else
    # At 42 s and muted, as the light run left it.
    media_near "$sought"
    wait_state "MEDIA 0 [0-9]* 1"
  fi
  shot "audio-$1"
  click NEXTFILE
  wait_state "SHOWN i4:damaged.mp4 1"
  wait_state "PROBLEM This file cannot be shown: .*"
  shot "damaged-$1"
}
files light
media light
quit

# Dark, from the stored setting; the authors stay off.
# Into the settings the light run left (the audio previewer's among them).
conf="$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
if grep -q '^\[General\]$' "$conf" 2>/dev/null; then
  sed -i '/^theme=/d; s/^\[General\]$/[General]\ntheme=dark/' "$conf"
else
  printf '[General]\ntheme=dark\n' >>"$conf"
fi
run dark
click "ROW i1"
wait_state "SELECTED i1"
click "TAB 3"
wait_state "PANEL 2 3"
wait_state "CARD 0 Worth citing/Page text 1|[0-9]* [0-9]*"
shot annotations-dark
files dark
media dark
quit
echo "PASS"
