# What the note drives share: where the program keeps its notes' crash copies,
# the saves its log reports, and a click on a place its state file gives.
# Sourced after xvfb_common.sh.
support=$XDG_DATA_HOME/K4T9W2Z7QH.app.lorvane.group/AppSupport

saves() { cat "$logs"/* 2>/dev/null | grep -c "\[A\] Save note: " || true; }
# The notes' crash copies, written once typing pauses.
copy() { cat "$support"/note_autosave/*/*.json 2>/dev/null || true; }
copied() { copy | grep -q -F -- "$1"; }
press() { # key of the state [button]
  place pos "$1"
  xdotool mousemove "$x" "$y" sleep 0.15 click "${2:-1}"
}
