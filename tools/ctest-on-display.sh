#!/usr/bin/env bash
# Runs one build's tests (or those the extra arguments pick for ctest) on the display the
# caller set up (Xvfb in CI). For the Windows build the wine prefix and its server start
# on this display too: a wine desktop begun without one can make no windows for the rest
# of its life.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=$1 dir=$2 jobs=$3
shift 3  # what follows goes to ctest as it is, e.g. -R <tests>
wineserver=/usr/lib/wine/wineserver
if [ "$flavour" = windows ]; then
  export WINEPREFIX=${WINEPREFIX:-$dir/wineprefix}
  "$wineserver" -k 2>/dev/null || true
  # The prefix is made before the run's server starts, which would hold an empty registry.
  bash "$root/tools/wine-run.sh" --prepare
  "$wineserver" -w 2>/dev/null || true
  # One server for the whole run: a test starting while an idle server shuts down fails.
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  bash "$root/tools/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
fi
# A whole run starts from an empty scratch folder (tests leave theirs for a look after a failure).
if [ $# -eq 0 ]; then rm -rf "$dir/test-scratch"; fi
retry=()
# Under wine a test process now and then fails to start or to get its window when many
# start at once; a test that fails is run once more, and fails only if it fails again.
if [ "$flavour" = windows ]; then retry=(--repeat until-pass:2); fi
status=0
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "${retry[@]}" "$@" || status=$?
if [ "$flavour" = windows ]; then
  "$wineserver" -k 2>/dev/null || true
fi
exit $status
