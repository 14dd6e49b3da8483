#!/usr/bin/env bash
# The library window in real use, driven as a new user would: a BibTeX file
# with one patent among many articles imported with the sheet's "Choose
# Files…" (the column stays "Author", the advanced search offers Author and
# Date, the file stays in its folder); a PDF attached with "Attach Files…" and
# another imported with "Choose Files…", both left where they were; the
# preferences' year row changing the table's dates; a date typed into the
# advanced search; a filter that drops the selected item clearing the item
# panel; a toolbar search for a word far into an attached PDF marking that
# word in its hit; the Edit menu after a Shift-click. Screenshots light and
# dark (detail editor, sidebar and tag cloud with long names; in the dark the
# cite key's tool tip and the attach dialog, both dark) go to the folder
# given or LV_LIBRARY_USE_SHOTS.
# Usage: library_use_xvfb.sh <lorvane_library_use> <lv_make_large_library> [folder]
set -euo pipefail
program=$1
maker=$2
shots=${3:-${LV_LIBRARY_USE_SHOTS:-}}
needs="xdotool import"
. "$(dirname "$0")/xvfb_common.sh"
. "$(dirname "$0")/xvfb_places.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

click_at() { xdotool mousemove $1 $2 sleep 0.15 click 1; sleep 0.4; }
# Opens a menu of the menu bar and chooses the entry titled $2 (enabled).
choose() { # menu entry
  place pos "MENUBAR $1"
  click_at "$x" "$y"
  local entry
  for _ in $(seq 1 40); do
    entry=$(state | awk -F'|' -v t="ENTRY $2" '$1 == t { print $2 " " $3; exit }')
    [ -n "$entry" ] && break
    sleep 0.25
  done
  [ "${entry%% *}" = on ] || fail "\"$2\" is \"${entry:-missing}\": $(state | grep ENTRY)"
  click_at ${entry#* }
}
# Types a path into the open file dialog and accepts it.
choose_file() { # path
  place pos FILEDIALOG
  click_at "$x" "$y"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$1"
  sleep 0.3
  xdotool key Return
  sleep 0.5
}
assets() { ls "$home/Use.lvlib/assets" 2>/dev/null | wc -l; }
shot() { [ -n "$shots" ] || return 0; sleep 0.6; import -window root "$shots/$1.png"; }

mkdir -p "$home/files"
{
  for n in $(seq 1 30); do
    printf '@article{a%d,\n  title = {Field study number %d},\n  author = {Rivera, Ana},\n' "$n" "$n"
    printf '  journal = {Journal of Fields},\n  date = {1999-03-%02d}\n}\n' $((n % 28 + 1))
  done
  printf '@patent{p1,\n  title = {A press for printing},\n  author = {Gutenberg, Johannes},\n  date = {1450-01-01}\n}\n'
} >"$home/files/refs.bib"
# A manual whose text runs far past what the index reads for its snippets, the
# word looked for near its end (the reader rebuilds the missing cross-reference).
{
  printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
    '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj' \
    '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 600 9000]/Contents 4 0 R' \
    '/Resources<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>>>endobj' \
    '4 0 obj<<>>stream' 'BT /F1 6 Tf 8 TL 10 8990 Td'
  for n in $(seq 1 700); do printf '(Line %d of plain filler words about nothing in particular.) Tj T*\n' "$n"; done
  printf '%s\n' '(The cursor keeps flashing while the screen waits.) Tj T*' 'ET' 'endstream endobj' \
    'trailer<</Root 1 0 R>>' '%%EOF'
} >"$home/files/attached manual.pdf"
cp "$home/files/attached manual.pdf" "$home/files/imported manual.pdf"
"$maker" "$home/Use.lvlib" 40 --long-names >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make the library"; }

run() { # mode
  "$program" "$home/Use.lvlib" >"$home/run-$1.txt" 2>&1 &
  pid=$!
  win=$(wait_window "Use") || fail "the library did not open ($1)"
  wait_state "ROWS [0-9]*"
  wait_idle
}

# ---- light: the whole walk
run light
# The sheet's chooser: the file is imported as a copy, one patent names nothing.
choose File "Import…"
place pos CHOOSE
click_at "$x" "$y"
choose_file "$home/files/refs.bib"
wait_state "SHEET 2"
wait_state "ROWS 71"
[ -s "$home/files/refs.bib" ] || fail "the chosen BibTeX file left its folder"
shot light-import-result
xdotool key Escape
wait_state "HEADER au0 Author"

# "Attach Files…" on the first row: a copy goes into the library.
place pos "ROW0 [^ ]*"
click_at "$x" "$y"
wait_state "ATTACH 1 .*"
place pos "ATTACH 1"
click_at "$x" "$y"
choose_file "$home/files/attached manual.pdf"
for _ in $(seq 1 240); do [ "$(assets)" -ge 1 ] && break; sleep 0.25; done
[ "$(assets)" -ge 1 ] || fail "nothing was attached"
[ -s "$home/files/attached manual.pdf" ] || fail "the attached PDF left its folder"
shot light-attached
# The sheet's chooser with a PDF: imported as a copy too.
choose File "Import…"
place pos CHOOSE
click_at "$x" "$y"
choose_file "$home/files/imported manual.pdf"
wait_state "SHEET 2"
wait_state "ROWS 72"
[ -s "$home/files/imported manual.pdf" ] || fail "the imported PDF left its folder"
xdotool key Escape
wait_idle

# The year row in the preferences changes the table's dates.
wait_state "DATE0 ....-..-.."
xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+comma
place pos "PREFYEAR 0 1"
shot light-preferences
click_at "$x" "$y"
wait_state "PREFYEAR 1 1 .*"
wait_state "DATE0 ...."
shot light-year-only
click_at "$x" "$y"
wait_state "DATE0 ....-..-.."
xdotool windowraise "$win" windowfocus --sync "$win"
sleep 0.4

# The advanced search offers Author and Date; a date is typed into it.
place pos "NAV sidebar.nav.query"
click_at "$x" "$y"
wait_state "FIELDS .*"
fields=$(value FIELDS)
for name in Author Date; do
  tr ',' '\n' <<<"$fields" | grep -q "^$name\( \|$\)" || fail "the field list has no $name: $fields"
done
# Date: chosen from the first pop-up by typing its name; then digits typed.
place pos "FIELDS .*"
click_at "$x" "$y"
xdotool type --delay 60 "Date"
xdotool key Return
place pos "DATEPICKER .*"
read -r _ px py <<<"$(value DATEPICKER)"
xdotool mousemove $((px - 60)) "$py" sleep 0.15 click 1
sleep 0.3
xdotool type --delay 80 "19900512"
wait_state "DATEPICKER 1990-05-12 .*"
shot light-advanced-search-date

# All items; the filter drops the selected item: the item panel clears.
place pos "NAV sidebar.nav.allitems"
click_at "$x" "$y"
wait_state "ROWS 72"
# "part 0" shown in the panel; "part 1" typed: 13 rows (1, 10 to 19, 21, 31), not part 0.
place pos "ROW1 item0"
click_at "$x" "$y"
wait_state "PANE 2 item0"
choose View "Show Table Filter"
place pos FILTER
click_at "$x" "$y"
xdotool type --delay 60 "part 1"
wait_state "ROWS 13"
wait_state "STORESELECTED "
wait_state "PANE 0 "
shot light-filter-cleared
xdotool key --clearmodifiers ctrl+a BackSpace
wait_state "ROWS 72"

# The toolbar search: the word far into the attached PDF, marked in its hit.
place pos SEARCH
click_at "$x" "$y"
xdotool type --delay 60 "flashing"
wait_state "HIT .*\[flashing\].*"
shot light-toolbar-search
xdotool key Escape
sleep 0.4

# A Shift-click selection: the Edit menu offers Copy, Delete and Select All.
place pos "ROW1 [^ ]*"
click_at "$x" "$y"
place pos "ROW4 [^ ]*"
xdotool mousemove "$x" "$y" sleep 0.15 keydown shift click 1 keyup shift
wait_state "SELECTED [^,]*,[^,]*,[^,]*,[^,]*"
place pos "MENUBAR Edit"
click_at "$x" "$y"
for entry in Copy Delete "Select All"; do
  wait_state "ENTRY $entry\(	.*\)*|on|.*"
done
shot light-edit-menu
xdotool key Escape

# The detail editor, sidebar and tag cloud with long names.
place pos "ROW1 item0"
click_at "$x" "$y"
shot light-panel-long-names
quit_program

# ---- dark: the same window with long names
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run dark
place pos "ROW1 item0"
click_at "$x" "$y"
shot dark-panel-long-names
place pos SEARCH
click_at "$x" "$y"
xdotool type --delay 60 "flashing"
wait_state "HIT .*\[flashing\].*"
shot dark-toolbar-search
xdotool key Escape
# The cite key cut at the panel's width: its tool tip names it whole, dark as
# the window; "Attach Files…" opens the program's own dialog, dark too.
place pos CITEKEY
xdotool mousemove "$x" "$y" sleep 0.3 mousemove $((x + 2)) "$y"
wait_state "TOOLTIP #3c3c3c Smith_.*"
shot dark-citekey-tooltip
place pos "ATTACH [0-9]"
click_at "$x" "$y"
wait_state "FILEDIALOG #323232 .*"
shot dark-file-dialog
xdotool key Escape
quit_program
echo "PASS"
