#!/bin/bash
# Drives the PDF reader's test window under Xvfb with xdotool and leaves
# screenshots in the output folder, light and dark: opened, scrolled, zoomed,
# found, text selected by a drag across two pages, a web link handed to the
# stand-in desktop, the sidebar hidden in one window and so in the other, and
# the thumbnail tab.
# Usage: pdfreader_drive.sh <pdfreader_window> <output folder>
set -eu
needs="xdotool qpdf import"
. "$(cd "$(dirname "$0")" && pwd)/../../../app/tests/xvfb_common.sh"
window=$1
out=$2
mkdir -p "$out"
"$window" --make-sample "$out/plain.pdf"
qpdf --rotate=+90:2 "$out/plain.pdf" "$out/sample.pdf"

state() { grep "^STATE" "$log" | tail -n 1; }
field() { state | sed -n "s/^STATE r0 \([^|]*\) .*/\1/p" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# The waits below end after 60 s of the clock, not after a count of polls:
# on a loaded machine each poll's processes take far longer than its sleep.
# Waits until the last state line matches the pattern.
wait_for() {
    end=$((SECONDS + 60))
    while ! state | grep -q -- "$1"; do
        if [ "$SECONDS" -gt "$end" ]; then
            echo "FAIL: timed out waiting for: $1" >&2
            tail -n 3 "$log" >&2
            exit 1
        fi
        sleep 0.05
    done
}

# Waits until the state line is another than the one given.
wait_for_change() {
    end=$((SECONDS + 60))
    while [ "$(state)" = "$1" ]; do
        [ "$SECONDS" -gt "$end" ] && { echo "FAIL: the state never changed" >&2; exit 1; }
        sleep 0.05
    done
}

# Waits for the stand-in desktop to be asked to open the address.
wait_opened() {
    end=$((SECONDS + 60))
    while ! grep -qx "OPEN $1" "$log"; do
        [ "$SECONDS" -gt "$end" ] && { echo "FAIL: never opened $1" >&2; exit 1; }
        sleep 0.05
    done
}

xy() { tr ',' ' ' <<<"$1"; }
# The screen point of a visible page's text line, empty when it is not in sight.
line_of() { field at | tr ';' '\n' | sed -n "s/^$1@//p"; }
# The first page whose text line shows well inside the window.
first_line_in_sight() {
    field at | tr ';' '\n' | awk -F'[@,]' '$3 > 60 && $3 < 650 { print $1; exit }'
}

run() {
    theme=$1
    log="$out/$theme.log"
    # Made before the program starts: the waits read it before its redirect may have.
    : >"$log"
    "$window" "$out/sample.pdf" --two $([ "$theme" = dark ] && echo --dark) >"$log" 2>/dev/null &
    pid=$!
    wait_for "r1 page=0"
    xdotool search --sync --name "Reader 1" >/dev/null

    # A click focuses the pages; a page down brings page 0's web link into
    # sight, and a click on it goes to the stand-in desktop.
    xdotool mousemove $(xy "$(line_of 0)") click 1
    xdotool key Next
    wait_for "r0 page=0 [^|]*link=[0-9]*,\([0-9]\{1,2\}\|[1-6][0-9][0-9]\) "
    import -window root "$out/$theme-opened.png"
    xdotool mousemove $(xy "$(field link)") click 1
    wait_opened "https://example.org/a"

    # Scroll: page down three times more.
    xdotool key Next Next Next
    wait_for "r0 page=[1-9]"
    import -window root "$out/$theme-scrolled.png"
    xdotool key ctrl+plus
    wait_for "r0 page=[0-9]* scale=1.2"
    import -window root "$out/$theme-zoomed.png"

    # Zoomed out until two pages' lines show, a drag from one to the next
    # selects across the page break (the QTest test drags past the edges).
    i=0
    until page=$(first_line_in_sight) && [ -n "$page" ] && next=$(line_of $((page + 1))) && [ -n "$next" ] &&
        [ "${next#*,}" -lt 700 ]; do
        i=$((i + 1))
        [ "$i" -gt 4 ] && { echo "FAIL: two pages' lines never showed" >&2; exit 1; }
        before=$(state)
        xdotool key ctrl+minus
        wait_for_change "$before"
    done
    set -- $(xy "$(line_of "$page")")
    # Right of the line's end, 150 points on.
    right=$(($1 + 150 * $(field scale | tr -d .) / 100))
    xdotool mousemove "$1" "$2" mousedown 1
    set -- $(xy "$next")
    xdotool mousemove $((right - 20)) "$2" mousemove "$right" "$2" mouseup 1
    wait_for "r0 [^|]*sel=Page_text_$((page + 1))/Page_text_$((page + 2)) "
    import -window root "$out/$theme-selected.png"

    xdotool key ctrl+f
    xdotool type --delay 20 "page text 1"
    wait_for "find=[0-9]*/11"
    xdotool key Return
    import -window root "$out/$theme-found.png"
    xdotool key Escape
    wait_for "r0 [^|]*find=- "
    # The sidebar hidden in the first window hides in the second.
    xdotool key ctrl+alt+s
    wait_for "sidebar=0 .*| r1 .*sidebar=0"
    import -window root "$out/$theme-sidebar-hidden.png"
    xdotool key ctrl+alt+s
    wait_for "sidebar=1 .*| r1 .*sidebar=1"
    # The thumbnail tab from the menu's key: the shown page's thumbnail is
    # selected, and stays so once the thumbnails are sized to the sidebar
    # (their view's width less 60, after the view's late resize).
    xdotool key ctrl+alt+t
    page=$(field page)
    wait_for "r0 page=$page [^|]*thumb=$page "
    end=$((SECONDS + 60))
    until awk -F/ '$2 > 60 && $1 == $2 - 60 { ok = 1 } END { exit !ok }' <<<"$(field thumbw)"; do
        [ "$SECONDS" -gt "$end" ] && { echo "FAIL: the thumbnails were not sized to the sidebar: $(field thumbw)" >&2; exit 1; }
        sleep 0.05
    done
    wait_for "r0 page=$page [^|]*thumb=$page "
    import -window root "$out/$theme-thumbnails.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

run light
run dark
echo "screenshots in $out"
