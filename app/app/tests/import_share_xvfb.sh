#!/usr/bin/env bash
# The import sheet, Share and the log export of the real program with the
# library's own import and share packages, driven with xdotool as a user
# would: File > Import… opens the sheet, a PDF and a BibTeX file of two
# entries are dragged onto it from another program and become three items (the
# PDF copied into the package); every row is shared through File > Share
# Package… and the save dialog, the package is revealed in the stand-in file
# manager; File > Export Logs… writes a zip with the log folders at its root;
# the package dragged onto a second library's sheet brings the items there;
# the table's row menu opens on the selected rows, light and dark. Before
# that, files dragged onto the empty state of an empty library and of an
# empty group made in the sidebar are imported there.
# Screenshots go to the folder given or LV_IMPORT_SHARE_SHOTS.
# Usage: import_share_xvfb.sh <lorvane_import_share> <lv_make_large_library>
#        <kit_drag_source> <fake_file_manager> [folder]
set -euo pipefail
program=$1
maker=$2
dragger=$3
manager=$4
shots=${5:-${LV_IMPORT_SHARE_SHOTS:-}}
for tool in xvfb-run xdotool dbus-run-session unzip import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ -z "${LV_DBUS_INNER:-}" ]; then
  LV_DBUS_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
. "$(dirname "$0")/xvfb_common.sh"
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
[ -n "$shots" ] && mkdir -p "$shots"

wait_file() { # path
  for _ in $(seq 1 240); do
    [ -s "$1" ] && return 0
    sleep 0.25
  done
  fail "$1 was not written (line ${BASH_LINENO[0]})"
}
click_at() { xdotool mousemove $(xy "$1") sleep 0.1 click 1; sleep 0.4; }
shot() { [ -n "$shots" ] || return 0; sleep 0.5; import -window root "$shots/$1.png"; }
# Lets go over the target of drag_from_source, waits for the sheet to run the
# drop, then lets go of the keys (empty for none): the target reads them from
# the server when it gets to the drop, which on a loaded machine is later. The
# source ends only then: its drag returns as soon as it sends the drop, and the
# target fetches the files from it after that.
drop_now() { # [keys]
  wait_accepted
  xdotool mouseup 1
  for _ in $(seq 1 120); do grep -q "^RESULT" "$home/source.txt" && break; sleep 0.25; done
  wait_match SHEET "^[12] "
  [ -n "${1:-}" ] && xdotool keyup $1
  kill "$other" 2>/dev/null || true
  wait "$other" 2>/dev/null || true
  other=
}
# Chooses the enabled entry titled $1 of the open menu.
choose_entry() { # entry
  local entry
  for _ in $(seq 1 40); do
    entry=$(state | awk -F'|' -v t="ENTRY $1" '$1 == t { print $2 " " $3; exit }')
    [ -n "$entry" ] && break
    sleep 0.25
  done
  [ "${entry%% *}" = on ] || fail "\"$1\" is \"${entry:-missing}\": $(state | grep ENTRY)"
  click_at "${entry#* }"
}
# Opens a menu of the menu bar and chooses the entry titled $2 (enabled).
choose() { # menu entry
  click_at "$(value "MENUBAR $1")"
  choose_entry "$2"
}
# Types a path into the open save dialog and accepts it.
save_as() { # path
  wait_match FILEDIALOG "."
  click_at "$(value FILEDIALOG)"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 30 "$1"
  sleep 0.3
  xdotool key Return
  sleep 0.5
}
# Drags the files from another program onto the point, holding the keys
# ("none" for no key).
drag_to() { # keys target files...
  local keys=$1 target=$2
  shift 2
  [ "$keys" = none ] && keys=""
  drag_from_source "$keys" "$(xy "$target")" files "$@"
  drop_now "$keys"
}
run() { # library title log
  LV_TEST_WINDOW=$1 "$program" "$home/$1.lvlib" >"$home/$2.txt" 2>&1 &
  pid=$!
  win=$(wait_window "$1") || fail "the library window of $1 did not open"
  wait_match ROWS "^[0-9]+$"
  sleep 0.5
}
quit() {
  # The focus wait has no limit of its own: one that never ends says so here
  # instead of running into the test's time limit.
  timeout 60 xdotool windowfocus --sync "$win" || fail "the library window did not take the focus"
  xdotool key --clearmodifiers ctrl+q
  wait_exit
  [ "$status" = 0 ] || fail "the program exited with $status"
}

# The files: a one-page PDF and a BibTeX file of two entries.
mkdir -p "$home/files" "$home/out"
printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
  '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj' \
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj' 'trailer<</Root 1 0 R>>' '%%EOF' \
  >"$home/files/Field notes.pdf"
cat >"$home/files/refs.bib" <<'EOS'
@article{lovelace1843,
  title = {Notes on the Analytical Engine},
  author = {Lovelace, Ada},
  journal = {Scientific Memoirs},
  year = {1843}
}
@book{babbage1864,
  title = {Passages from the Life of a Philosopher},
  author = {Babbage, Charles},
  year = {1864}
}
EOS
"$maker" "$home/Papers.lvlib" 2 >"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make Papers"; }
"$maker" "$home/Second.lvlib" 0 >>"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make Second"; }
"$manager" >"$home/manager.txt" 2>&1 &
manager_pid=$!
trap 'kill -KILL ${pid:-} ${other:-} $manager_pid 2>/dev/null || true; kill_helpers; rm -rf "$home"' EXIT
for _ in $(seq 1 120); do grep -q READY "$home/manager.txt" && break; sleep 0.25; done
grep -q READY "$home/manager.txt" || fail "the stand-in file manager did not start"

# An empty library: its list shows the empty state, which takes a PDF dragged
# from another program with no key (moved into the package); an empty group
# made in the sidebar shows it again and takes a PDF with Ctrl (copied) into
# the group. The sheet shows each run.
"$maker" "$home/Empty.lvlib" 0 >>"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make Empty"; }
cp "$home/files/Field notes.pdf" "$home/files/Moved.pdf"
run Empty run0
wait_value ROWS 0
wait_match EMPTY " 1 0$"
shot light-empty
drag_from_source "" "$(xy "$(value EMPTY | cut -d' ' -f1)")" files "$home/files/Moved.pdf"
wait_match EMPTY " 1 1$"
shot light-empty-drop-hint
drop_now
wait_match SHEET "^2 "
wait_value ROWS 1
[ ! -e "$home/files/Moved.pdf" ] || fail "the PDF dropped with no key stayed in its place"
xdotool key Escape
for _ in $(seq 1 40); do [ -z "$(value SHEET)" ] && break; sleep 0.25; done
# A group from the Groups header's add button and its menu.
xdotool mousemove $(xy "$(value GROUPS | cut -d' ' -f1)")
sleep 0.3
click_at "$(value GROUPS | cut -d' ' -f2)"
choose_entry "New Group"
wait_value EDITOR 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "Inbox"
xdotool key Return
wait_value EDITOR 0
wait_match GROUP "^Inbox\|"
click_at "$(value GROUP | cut -d'|' -f2)"
wait_match SELECT "^/group/"
wait_value ROWS 0
wait_match EMPTY " 1 0$"
shot light-empty-group
drag_from_source ctrl "$(xy "$(value EMPTY | cut -d' ' -f1)")" files "$home/files/Field notes.pdf"
wait_match EMPTY " 1 1$"
drop_now ctrl
wait_match SHEET "^2 "
wait_value ROWS 1
[ -s "$home/files/Field notes.pdf" ] || fail "the PDF dropped with Ctrl left its place"
xdotool key Escape
for _ in $(seq 1 40); do [ -z "$(value SHEET)" ] && break; sleep 0.25; done
quit
# Fresh settings: as the only recent library Empty would open beside Papers.
rm -f "$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"

# The import sheet from the File menu; the two files dragged onto its hint.
run Papers run1
wait_value ROWS 2
choose File "Import…"
wait_match SHEET "^0 "
shot import-hint
# With Ctrl: copied, the files stay where they are.
drag_to ctrl "$(value SHEET | cut -d' ' -f2)" "$home/files/Field notes.pdf" "$home/files/refs.bib"
wait_match SHEET "^2 "
wait_value ROWS 5
shot import-result
result=$(value RESULT)
for title in "Field notes" "Notes on the Analytical Engine" "Passages from the Life of a Philosopher"; do
  grep -qF "$title" <<<"$result" || fail "the result does not list \"$title\": $result"
done
ls "$home/Papers.lvlib/assets/" | grep -q "\.pdf$" || fail "the PDF was not copied into the library"
[ -s "$home/files/Field notes.pdf" ] || fail "the dropped PDF left its place"
xdotool key Escape
for _ in $(seq 1 40); do [ -z "$(value SHEET)" ] && break; sleep 0.25; done
[ -z "$(value SHEET)" ] || fail "Escape did not close the sheet"

# Share every row: the save dialog, the package written and revealed.
click_at "$(value ROW0)"
xdotool keydown shift
click_at "$(value ROWLAST)"
xdotool keyup shift
wait_value SELECTED 5
choose File "Share Package…"
shot share-dialog
save_as "$home/out/Shared.lvsp"
wait_file "$home/out/Shared.lvsp"
for _ in $(seq 1 120); do grep -q "^SHOWITEMS" "$home/manager.txt" && break; sleep 0.25; done
grep -qx "SHOWITEMS file://$home/out/Shared.lvsp" "$home/manager.txt" ||
  fail "the package was not revealed: $(grep SHOWITEMS "$home/manager.txt" || true)"
unzip -l "$home/out/Shared.lvsp" >"$home/package.txt" 2>&1 || fail "the package is no zip: $(cat "$home/package.txt")"

# The row menu on the five selected rows: it opens over them and the
# selection stays.
xdotool mousemove $(xy "$(value ROW0)") sleep 0.3 click 3
wait_match ENTRY "."
[ "$(state | grep -c '^ENTRY')" -ge 5 ] || fail "the row menu is nearly empty: $(state | grep ENTRY)"
shot row-menu
xdotool key Escape
for _ in $(seq 1 40); do [ -z "$(value ENTRY)" ] && break; sleep 0.25; done
[ -z "$(value ENTRY)" ] || fail "Escape did not close the row menu"
wait_value SELECTED 5

# The logs, from the File menu: a zip with the log files at its root.
choose File "Export Logs…"
save_as "$home/out/Logs.zip"
wait_file "$home/out/Logs.zip"
unzip -l "$home/out/Logs.zip" >"$home/logs.txt" 2>&1 || fail "the log archive is no zip: $(cat "$home/logs.txt")"
# The log folders "app.log" and "cbl.log" at the root, their files inside.
for name in app.log cbl.log; do
  awk '{ print $4 }' "$home/logs.txt" | grep -qx "$name/" || fail "the archive has no $name on top: $(cat "$home/logs.txt")"
done
awk '{ print $4 }' "$home/logs.txt" | grep -q "^app.log/app_.*\.log$" || fail "the archive holds no app log file"
quit

# The package dragged onto the second library's sheet brings the five items.
run Second run2
wait_value ROWS 0
choose File "Import…"
wait_match SHEET "^0 "
drag_to none "$(value SHEET | cut -d' ' -f2)" "$home/out/Shared.lvsp"
wait_value ROWS 5
wait_match SHEET "^2 "
shot share-imported
xdotool key Escape
quit

# Dark: the sheet's hint and result faces.
mkdir -p "$XDG_CONFIG_HOME/Lorvane"
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run Second run3
# The row menu on the first row, dark.
xdotool mousemove $(xy "$(value ROW0)") sleep 0.2 click 3
wait_match ENTRY "."
shot dark-row-menu
xdotool key Escape
for _ in $(seq 1 40); do [ -z "$(value ENTRY)" ] && break; sleep 0.25; done
choose File "Import…"
wait_match SHEET "^0 "
shot dark-import-hint
xdotool key Escape
quit

# Dark: the empty library's hint during a drag. The settings are written
# afresh: with one recent library that library would open beside Blank.
"$maker" "$home/Blank.lvlib" 0 >>"$home/make.txt" 2>&1 || { cat "$home/make.txt"; fail "could not make Blank"; }
printf '[General]\ntheme=dark\n' >"$XDG_CONFIG_HOME/Lorvane/Lorvane.conf"
run Blank run4
wait_match EMPTY " 1 0$"
shot dark-empty
drag_from_source ctrl "$(xy "$(value EMPTY | cut -d' ' -f1)")" files "$home/files/Field notes.pdf"
wait_match EMPTY " 1 1$"
shot dark-empty-drop-hint
drop_now ctrl
wait_match SHEET "^2 "
wait_value ROWS 1
xdotool key Escape
quit
echo "PASS"
