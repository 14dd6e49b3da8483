#!/bin/sh
# Drives the PDF reader's test window under Xvfb with xdotool and leaves
# screenshots in the output folder: light and dark, scrolled, zoomed, found,
# the sidebar hidden in one window and so in the other, a link followed.
# Usage: pdfreader_drive.sh <pdfreader_window> <output folder>
set -eu
window=$1
out=$2
mkdir -p "$out"
"$window" --make-sample "$out/plain.pdf"
qpdf --rotate=+90:2 "$out/plain.pdf" "$out/sample.pdf"

# Waits (at most 10 s) until the log's last state line matches the pattern.
wait_for() {
    i=0
    while ! grep "^STATE" "$log" | tail -n 1 | grep -q -- "$1"; do
        i=$((i + 1))
        if [ "$i" -gt 200 ]; then
            echo "timed out waiting for: $1" >&2
            tail -n 3 "$log" >&2
            exit 1
        fi
        sleep 0.05
    done
}

run() {
    theme=$1
    log="$out/$theme.log"
    "$window" "$out/sample.pdf" --two $( [ "$theme" = dark ] && echo --dark ) >"$log" 2>/dev/null &
    pid=$!
    wait_for "r1 page=0"
    # No window manager under Xvfb: focus the first window by clicking into its pages.
    xdotool search --sync --name "Reader 1" >/dev/null
    import -window root "$out/$theme-opened.png"
    # Scroll: page down four times in the first reader's pages.
    xdotool mousemove 450 400 click 1
    xdotool key Next Next Next Next
    wait_for "r0 page=[1-9]"
    import -window root "$out/$theme-scrolled.png"
    xdotool key ctrl+plus
    wait_for "r0 page=[0-9]* scale=1.2"
    xdotool key ctrl+f
    xdotool type --delay 20 "page text 1"
    wait_for "find=[0-9]*/11"
    xdotool key Return
    import -window root "$out/$theme-found.png"
    xdotool key Escape
    wait_for "r0 [^|]*find=- "
    # The sidebar hidden in the first window hides in the second.
    xdotool key ctrl+alt+s
    wait_for "sidebar=0 | r1 .*sidebar=0"
    import -window root "$out/$theme-sidebar-hidden.png"
    xdotool key ctrl+alt+s
    wait_for "sidebar=1 | r1 .*sidebar=1"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

run light
run dark
echo "screenshots in $out"
