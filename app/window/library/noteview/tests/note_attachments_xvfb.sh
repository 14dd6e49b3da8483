#!/usr/bin/env bash
# The attachments of a note in the real program, driven as a user would: a PDF
# and an image dropped into a new note, the PDF's menu opening Quick Look, the
# arrow keys walking to the image, the image's menu deleting it (undone), a
# click on the image opening Quick Look, a formula's menu opening its TeX for
# editing with the preview beside it, and the saved note keeping both files.
# Usage: note_attachments_xvfb.sh <Lorvane program> <lv_make_search_library> <kit_drag_source> [screenshot folder]
set -euo pipefail
program=$1
maker=$2
dragger=$3
shots=${4:-${LV_NOTE_ATTACHMENTS_SHOTS:-}}
needs="xdotool"
. "$(dirname "$0")/../../../../app/tests/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
[ -n "$shots" ] && mkdir -p "$shots"
. "$(dirname "$0")/notes_xvfb.sh"

# What a failed wait_until adds.
wait_report() { echo "; the note: $(copy)"; }
# Where the program draws the note's parts, from its state file: the PDF's
# link, the image, the formula and the link's target, each by its text.
export LV_TEST_STATE=$home/state.txt
export LV_NOTE_PLACES='pdf=a__1_.pdf;image=b.png;math=$x^2$;target=https://x.org'
. "$(dirname "$0")/../../../../app/tests/xvfb_places.sh"
# The place the state gives for a key, once it holds still (xvfb_places' pos).
at() { place pos "$1"; printf '%s %s\n' "$x" "$y"; }
# The whole screen, not the window: menus and the preview panel are windows
# of their own.
shot() { screen_shot "$1"; }

# The files: a one-page PDF whose name needs mending in a link, and a small picture.
mkdir -p "$home/files"
printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
  '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj' \
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj' 'trailer<</Root 1 0 R>>' '%%EOF' \
  >"$home/files/a (1).pdf"
base64 -d >"$home/files/b.png" <<'EOS'
iVBORw0KGgoAAAANSUhEUgAAAKAAAABkCAMAAAA2aMu9AAAABlBMVEWHzuv/pQCcYXFtAAAASklEQVRo3u3OMREAAAgEoLd/aUO4qAcJSAAAANaqCUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQcGfQQAA4LYG8swOir6vnEkAAAAASUVORK5CYII=
EOS

"$maker" "$home/Demo.lvlib" >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }
"$program" "$home/Demo.lvlib" >"$home/run1.txt" 2>&1 &
pid=$!
win=$(wait_window Demo) || fail "the library did not open"
timeout 60 xdotool windowfocus --sync "$win" || fail "the library window did not take the focus"
# File > New Note, a first line and a formula.
press "MENUBAR File"
pick "New Note"
wait_until '[ -s "$(ls "$support"/note_autosave/*/new_id 2>/dev/null | head -1)" ]'
keys F i l e s Return dollar x asciicircum 2 dollar Return
wait_until 'copied "Files\\n\$x^2\$\\n"'

# Both files dropped on the line after the formula: each is copied into the
# note's folder and linked, the PDF under a name its link reads back.
drag_from_source "" "$(at EMPTY)" files "$home/files/a (1).pdf" "$home/files/b.png"
wait_accepted
xdotool mouseup 1
wait_until 'copied "[a__1_.pdf](vidur://" && copied "![b.png](vidur://"'
kill "$other" 2>/dev/null || true
shot attachments-dropped

# The PDF's menu: its first item is Quick Look, whose panel is named after the file.
press "PLACE pdf" 3
sleep 0.5
shot attachments-pdf-menu
keys Down Return
wait_until 'shown "a__1_.pdf"'
shot attachments-quicklook-pdf
# Right walks to the image, and on round to the PDF.
keys Right
wait_until 'shown b.png'
shot attachments-quicklook-image
keys Right
wait_until 'shown "a__1_.pdf"'
keys Escape
wait_until '! shown "a__1_.pdf"'

# The image's menu ends with Delete: the image's link goes, and one undo brings it back.
press "PLACE image" 3
sleep 0.5
shot attachments-image-menu
keys Up Return
wait_until '! copied "![b.png]"'
shot attachments-image-deleted
keys ctrl+z
wait_until 'copied "![b.png]"'
# A click on the drawn image opens Quick Look straight away.
press "PLACE image"
wait_until 'shown b.png'
keys Escape
wait_until '! shown b.png'

# The formula's menu: Edit opens its TeX at the caret, with the rendered preview beside it.
press "PLACE math" 3
sleep 0.5
shot attachments-math-menu
keys Down Return
shot attachments-math-editing
# The TeX was selected: typing replaces it, and the preview follows.
keys y
wait_until 'copied "Files\\n\$y\$\\n"'
shot attachments-math-typed

# A link's marker opens the link popover: its target, replaced, is written back.
keys ctrl+End Return bracketleft t bracketright parenleft h t t p s colon slash slash x period o r g parenright
wait_until 'copied "\\n[t](https://x.org)"'
press "PLACE target"
sleep 0.5
shot attachments-link-clicked
keys Return ctrl+a h t t p s colon slash slash y period o r g
shot attachments-link-popover
keys Return
wait_until 'copied "\\n[t](https://y.org)"'
shot attachments-link-applied

# Saved, the note lists both files.
before=$(saves)
keys ctrl+s
wait_until '[ "$(saves)" -gt "$before" ]'
keys ctrl+q
wait_exit
[ "$status" = 0 ] || fail "Ctrl+Q exited with $status"
# The last commit keeps the files the note links.
for file in a__1_.pdf b.png; do
  [ -f "$home/Demo.lvlib/ntfiles/$file" ] || fail "$file is gone from the note's folder: $(ls -R "$home/Demo.lvlib" | head -40)"
done
echo "PASS"
