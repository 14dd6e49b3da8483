#!/usr/bin/env bash
# A BibTeX file imported with the sheet's "Choose Files…" in the real program,
# as a user would: the result names the untitled "@set" first, then the
# imported titles; the crossref child shows its file's cite key, fixed; its year
# edited in the detail editor leaves that key; Copy As > BibTeX writes the
# entry under it, with the new year, its keywords and abstract.
# Usage: bibtex_keys_xvfb.sh <lorvane_item_panel> [screenshot folder]
title="Keys Demo"
. "$(dirname "$0")/program_xvfb.sh"
command -v xclip >/dev/null || { echo "SKIP: xclip is not installed"; exit 77; }

child="The continuing TUG membership drive"
mkdir -p "$home/files"
cat >"$home/files/talks.bib" <<'EOS'
@String{pub-AW = "Addison-Wesley"}

@InProceedings{knuth84,
  author    = {W. Ying Ma and {Van Wyde}, C. T.},
  title     = {The continuing {\TUG} membership drive},
  pages     = {1--9},
  crossref  = {TUG:1984},
  keywords  = {typesetting, membership},
  abstract  = {How the group grew.},
}

@Proceedings{tug:1984,
  editor    = {Barbara Beeton},
  title     = {Proceedings of the {\TeX} Users Group},
  publisher = pub-AW,
  year      = 1984,
}

@MastersThesis{Lee:2001,
  author = {Lee, Ann},
  title  = {A Thesis on Fonts},
  school = {MIT},
  year   = 2001,
}

@Set{reading-list, entryset = {knuth84, Lee:2001}}
EOS

"$program" --make "$home/$title.lvlib" >"$home/run-make.txt" 2>&1 || fail "could not make the library"
run light
click "MENUBAR File"
pick "Import…"
wait_state "IMPORT 0 [0-9]* [0-9]*"
click IMPORT
wait_state "FILEDIALOG [0-9]* [0-9]*"
xdotool type --delay 30 "$home/files/talks.bib"
xdotool key Return
wait_state "IMPORT 2 - -"
shot import-result
result=$(grep "^IMPORTRESULT " "$LV_TEST_STATE" | tail -1)
case "$result" in
  "IMPORTRESULT Skipped 1 items:|"*"|reading-list (no title)|Imported 3 items:|A Thesis on Fonts|Proceedings of the TeX Users Group|$child") ;;
  *) fail "the result is not the skipped entry, then the imported titles: $result" ;;
esac
xdotool key Escape
wait_state "TITLEROW $child|1984 [0-9]* [0-9]*"

# The child: the file's key, fixed; the year edited, the key stays.
click "TITLEROW $child|1984"
wait_state "OVERVIEW [0-9]*|[0-9]*|None||knuth84"
shot fixed-key
click "TAB 1 1"
wait_state "EDITROW title 0 [0-9]* [0-9]*"
click "EDITROW title 0"
for _ in $(seq 1 30); do
  grep -q "^EDITROW date 1 " "$LV_TEST_STATE" && break
  xdotool key Tab
  sleep 0.6
done
wait_state "EDITROW date 1 [0-9]* [0-9]*"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "1985"
xdotool key Tab
wait_state "TITLEROW $child|1985 [0-9]* [0-9]*"
click "TAB 0 1"
wait_state "OVERVIEW [0-9]*|[0-9]*|None||knuth84"
shot year-edited

# Copy As > BibTeX: the entry under the file's key, with the new year.
place pos "TITLEROW $child|1985"
xdotool mousemove "$x" "$y" sleep 0.15 click 3
pick "Copy As"
pick "BibTex"
copied=
for _ in $(seq 1 40); do
  copied=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
  grep -q "^@inproceedings{knuth84," <<<"$copied" && break
  sleep 0.25
done
[ -n "$shots" ] && printf '%s\n' "$copied" >"$shots/copied.bib"
for line in "@inproceedings{knuth84," "year = {1985}" "keywords = {typesetting, membership}" \
  "abstract = {How the group grew.}" "author = {Ma, W. Ying and Van Wyde, C. T.}" "editor = {Beeton, Barbara}"; do
  grep -qF "$line" <<<"$copied" || fail "the copied BibTeX lacks \"$line\": $copied"
done
quit
echo PASS
