#!/usr/bin/env bash
# A note with everything a note shows, in the real program, driven as a user
# would: 20 formulas, PNG, JPEG, WebP and SVG pictures, an animated GIF, a
# picture from a local web server, a PDF chip and code in three languages,
# pasted into a new note. The PDF's link is drawn as its chip, light and dark. The GIF moves (two pictures of it differ) and,
# scrolled away, makes no frame while its clock runs on; a picture rewritten
# on disk leaves the caches; saved, and reopened dark with the new picture.
# Usage: note_media_xvfb.sh <lorvane_notes> <lv_make_search_library> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_NOTE_MEDIA_SHOTS:-}}
needs="xdotool xclip convert compare python3"
. "$(dirname "$0")/../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
[ -n "$shots" ] && mkdir -p "$shots"
. "$(dirname "$0")/notes_xvfb.sh"

export LV_TEST_STATE=$home/state.txt
export LV_NOTE_PLACES='gif=ball.gif;png=p.png;pdf=[paper.pdf]'
. "$(dirname "$0")/../../../../app/tests/xvfb_places.sh"
wait_report() { echo "; state: $(cat "$LV_TEST_STATE" 2>/dev/null)"; }
shot() { screen_shot "$1"; }
# The state's value after a key: "PICTURES 3/5 0" gives "3/5 0".
now() { grep "^$1 " "$LV_TEST_STATE" 2>/dev/null | tail -1 | cut -d' ' -f2- || true; }
# 20 formulas and six pictures (or the least given: those laid out so far),
# each with its image, none the failure's.
all_drawn() { # [least]
  local shown all failed
  read -r shown all failed <<<"$(now PICTURES | tr / ' ')"
  [ -n "$failed" ] && [ "$failed" = 0 ] && [ "$shown" = "$all" ] && [ "$all" -ge "${1:-26}" ]
}
# A piece of the screen (40 × 24 unless given) around a state's place, into $home/$2.png.
grab() { # key name [size]
  local w h
  IFS=x read -r w h <<<"${3:-40x24}"
  place pos "$1"
  import -window root -crop "${w}x$h+$((x - w / 2))+$((y - h / 2))" "$home/$2.png"
}
# Scrolls the note with the mouse wheel until a state's place is well inside the screen.
bring() { # key
  local ex ey
  place pos EDITOR
  ex=$x ey=$y
  for _ in $(seq 1 60); do
    place pos "$1"
    [ "$y" -ge 200 ] && [ "$y" -le 600 ] && return 0
    xdotool mousemove "$ex" "$ey" click "$([ "$y" -gt 600 ] && echo 5 || echo 4)"
  done
  fail "could not scroll $1 into view"
}
unlike() { # file, x from, x to, the page's x in the first row: pixels unlike the page
  convert "$1" -depth 8 txt:- | awk -v from="$2" -v to="$3" -v pagex="$4" -F'[,:() ]+' '
    NR > 1 { px[NR] = $1; r[NR] = $3; g[NR] = $4; b[NR] = $5; if ($1 == pagex && $2 == 0) { pr = $3; pg = $4; pb = $5 } }
    END { n = 0; for (i in px) if (px[i] >= from && px[i] <= to) {
            d = r[i] - pr; if (d < 0) d = -d; e = g[i] - pg; if (e < 0) e = -e; f = b[i] - pb; if (f < 0) f = -f
            if (d + e + f > 40) n++ }
          print n }'
}
# The PDF's chip is drawn where its link stands (PLACE pdf, the chip's middle):
# the 180-wide box ends 89 right of it, so in its middle row 80 to 100 right of
# it there is the box's edge (light: a border on the page) or its inside (dark:
# its own background) unlike the page 125 right; the name above the middle has
# ink. A link drawn as its text has neither.
chip_drawn() { # least pixels unlike the page in the row
  local row name
  place pos "PLACE pdf"
  import -window root -crop "130x1+$x+$y" "$home/chip-row.png"
  import -window root -crop "100x12+$((x - 38))+$((y - 14))" "$home/chip-name.png"
  row=$(unlike "$home/chip-row.png" 80 100 125)
  name=$(unlike "$home/chip-name.png" 0 99 99)
  [ "$row" -ge "$1" ] && [ "$name" -ge 15 ]
}
differ() { [ "$(compare -metric AE "$home/$1.png" "$home/$2.png" null: 2>&1 || true)" != 0 ]; }

# The files: pictures of four formats and a GIF in the note's folder, one
# picture on a web server of our own, a one-page PDF.
files=$home/Demo.lvlib/ntfiles
web=$home/web
mkdir -p "$files" "$web"
picture() { # file colour label
  convert -size 360x120 "gradient:$2-black" -depth 8 -font DejaVu-Sans-Bold -gravity center -fill white -pointsize 30 -annotate 0 "$3" "$1"
}
picture "$files/p.png" skyblue PNG
picture "$files/j.jpg" orange JPEG
picture "$files/w.webp" seagreen WebP
picture "$web/h.png" purple HTTP
cat >"$files/s.svg" <<'EOS'
<svg xmlns="http://www.w3.org/2000/svg" width="240" height="100" viewBox="0 0 240 100">
<rect x="4" y="4" width="232" height="92" rx="16" fill="#f4c542" stroke="#7a4b00" stroke-width="4"/>
<circle cx="50" cy="50" r="30" fill="#d9480f"/><text x="150" y="62" font-size="32" text-anchor="middle" fill="#222">SVG</text>
</svg>
EOS
frames=()
for f in $(seq 0 11); do
  convert -size 120x60 xc:'#f0f0fa' -fill '#dc3c28' -draw "circle $((10 + f * 9)),30 $((20 + f * 9)),30" \
    -fill '#285ac8' -draw "rectangle 0,51 119,59" "$home/f$f.gif"
  frames+=("$home/f$f.gif")
done
convert -delay 10 -loop 0 "${frames[@]}" "$files/ball.gif"
printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
  '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj' \
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj' 'trailer<</Root 1 0 R>>' '%%EOF' \
  >"$files/paper.pdf"

/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$web" >"$home/web.txt" 2>&1 &
server=$!
other=$server
wait_until 'grep -q "port [0-9]" "$home/web.txt"'
port=$(grep -o "port [0-9]*" "$home/web.txt" | head -1 | cut -d' ' -f2)

# 20 formulas, display ones among them; a blank line between paragraphs.
{
  echo "# Gallery"
  echo
  echo "![ball](vidur://ntfiles/ball.gif)"
  echo
  echo "Inline: \$e^{i\\pi}+1=0\$, \$\\frac{a}{b}\$, \$x^2\$, \$\\sqrt{2}\$, \$\\alpha+\\beta\$, \$\\sum_{k=1}^n k\$, \$\\binom{n}{k}\$, \$a_1\$."
  echo
  echo "More: \$\\lim_{x\\to 0}\\frac{\\sin x}{x}=1\$, \$\\nabla f\$, \$\\int f\$, \$\\vec v\$, \$\\mathbb{R}^3\$, \$\\hat{H}\psi\$."
  echo
  echo '$$'
  echo '\int_0^1 x^2\,dx=\frac13'
  echo '$$'
  echo
  echo '$$'
  echo '\sum_{n=1}^\infty \frac1{n^2}=\frac{\pi^2}6'
  echo '$$'
  echo
  echo '$$'
  echo 'e^x=\sum_{k=0}^\infty \frac{x^k}{k!}'
  echo '$$'
  echo
  echo '$$'
  echo '\det\begin{pmatrix}a&b\\c&d\end{pmatrix}=ad-bc'
  echo '$$'
  echo
  echo '$$'
  echo '\oint_C \mathbf{F}\cdot d\mathbf{r}=0'
  echo '$$'
  echo
  echo '$$'
  echo '\Gamma(z)=\int_0^\infty t^{z-1}e^{-t}\,dt'
  echo '$$'
  echo
  echo "![p.png](vidur://ntfiles/p.png)"
  echo
  echo "![j.jpg](vidur://ntfiles/j.jpg)"
  echo
  echo "![w.webp](vidur://ntfiles/w.webp)"
  echo
  echo "![s.svg](vidur://ntfiles/s.svg)"
  echo
  echo "![h.png](http://127.0.0.1:$port/h.png)"
  echo
  echo "The paper: [paper.pdf](vidur://ntfiles/paper.pdf)"
  echo
  echo '```python'
  echo 'def area(r):'
  echo '    return 3.14 * r ** 2  # a circle'
  echo '```'
  echo
  echo '```cpp'
  echo 'int main() { std::string s = "hi"; return 0; }'
  echo '```'
  echo
  echo '```javascript'
  echo 'const add = (a, b) => a + b; // sum'
  echo '```'
  echo
  echo "the end"
} >"$home/note.md"

"$maker" "$home/Demo.lvlib" >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }
"$program" "$home/Demo.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
win=$(wait_window Demo) || fail "the library did not open"
timeout 60 xdotool windowfocus --sync "$win" || fail "the library window did not take the focus"
press "MENUBAR File"
pick "New Note"
wait_until '[ -s "$(ls "$support"/note_autosave/*/new_id 2>/dev/null | head -1)" ]'
# Pasted, as a user brings a note in.
xclip -quiet -selection clipboard -i "$home/note.md" >/dev/null 2>&1 &
other="$server $!"
wait_until 'xclip -o -selection clipboard 2>/dev/null | grep -q "the end"'
keys ctrl+v
wait_until 'copied "the end"'
shot media-pasted
# 20 formulas, 5 pictures, the GIF and the web's picture: every one drawn.
keys ctrl+Home
wait_until all_drawn
shot media-light-top

# The GIF moves: two pictures of it, a few frames apart, differ.
grab "PLACE gif" gif-a 110x50
wait_until 'grab "PLACE gif" gif-b 110x50 && differ gif-a gif-b'
shot media-light-gif-moved

# Scrolled away, its clock runs on (the frame shown changes) but it makes no frame.
keys ctrl+End
wait_until '[ "$(now GIF | cut -d" " -f2)" = 0 ]'
made=$(now GIF | cut -d' ' -f3)
index=$(now GIF | cut -d' ' -f1)
wait_until '[ "$(now GIF | cut -d" " -f1)" != "$index" ]'
shot media-light-bottom
[ "$(now GIF | cut -d' ' -f3)" = "$made" ] || fail "the GIF scrolled away made frames: $made, then $(now GIF)"
# Back on screen, it plays again.
keys ctrl+Home
wait_until '[ "$(now GIF | cut -d" " -f2)" = 1 ] && [ "$(now GIF | cut -d" " -f3)" -gt "$made" ]'

# The attached PDF shows as its chip, not as a link.
bring "PLACE pdf"
wait_until 'chip_drawn 1'
shot media-light-chip
keys ctrl+Home

# The PNG rewritten on disk: the program drops what its caches keep of it
# (files of its disk cache go), and the reopened note shows the new picture.
bring "PLACE png"
grab "PLACE png" png-old
cached() { find "$HOME/.cache" -type f -path "*/note/*" 2>/dev/null | wc -l; }
kept=$(cached)
picture "$home/new.png" crimson NEW
mv "$home/new.png" "$files/p.png"
wait_until '[ "$(cached)" -lt "$kept" ]'

before=$(saves)
keys ctrl+s
wait_until '[ "$(saves)" -gt "$before" ]'
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"

# Dark: the saved note reopened, the rewritten picture among the rest.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
rm -f "$LV_TEST_STATE"
"$program" "$home/Demo.lvlib" >"$home/run2.txt" 2>&1 &
pid=$!
win=$(wait_window Demo) || fail "the library did not reopen"
press "NAV notes"
press "EDITOR"
wait_until "all_drawn 1"
keys ctrl+Home
bring "PLACE png"
wait_until 'grab "PLACE png" png-dark && differ png-old png-dark'
shot media-dark-top
keys ctrl+End
wait_until '[ "$(now GIF | cut -d" " -f2)" = 0 ]'
shot media-dark-bottom
bring "PLACE pdf"
wait_until 'chip_drawn 8'
shot media-dark-chip
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"
kill "$server" 2>/dev/null || true
echo "PASS"
