# Sourced by the note editor's drives after xvfb_common.sh: starts the editor's
# test window ($demo) on $package and waits until its note view has the keyboard.
# Each start logs to run<N>.txt in the test's home.
export QT_QPA_PLATFORM=xcb
export LV_TEST_STATE=$home/state.txt
package=$home/Notes.lvlib
runs=0

start() { # demo options...
  rm -f "$LV_TEST_STATE"
  runs=$((runs + 1))
  "$demo" "$package" "$@" >"$home/run$runs.txt" 2>&1 &
  pid=$!
  wait_match NOTE ".+"
  window=$(wait_window "Note Editor Demo") || fail "no editor window"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  wait_value FOCUS true
}
