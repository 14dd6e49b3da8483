#!/usr/bin/env bash
# The rerun report on a log of seven tests run with --repeat until-pass:2: one
# failing then passing, one timing out then passing, one failing twice (whose
# output prints a passing status of its own), one crashing twice, one skipped,
# two passing at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check() {
  local got
  got=$("$here/../rerun-report" "${@:2}")
  if [ "$got" != "$1" ]; then
    echo "expected: $1"; echo "got:      $got"; exit 1
  fi
}
check "Passed only when run again: flaky, slow" "$here/rerun-report-LastTest.log"
check "Passed only when run again: none" /dev/null
# Two logs (the unprivileged run writes its own): named once.
check "Passed only when run again: flaky, slow" "$here/rerun-report-LastTest.log" "$here/rerun-report-LastTest.log"
echo ok
