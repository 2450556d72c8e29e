#!/usr/bin/env bash
# Runs every test: the Linux build, the Linux build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build (mingw-w64) under wine64; then every
# fuzz target for a fixed time.
# Display tests run under Xvfb with Mesa's lavapipe Vulkan driver.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Several checkouts on one machine take turns: parallel runs starve each other's
# display and audio tests into timeouts.
exec 9>"${TMPDIR:-/tmp}/skarvel-test.lock"
flock 9
bash "$root/tools/setup.sh"

flavours=(${SKARVEL_TEST_FLAVOURS:-linux sanitize windows})
jobs=$(nproc)
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

status=0
for flavour in "${flavours[@]}"; do
  echo "== $flavour: build"
  dir=$(bash "$root/tools/build.sh" "$flavour" | tail -n 1)
  echo "== $flavour: test"
  if ! xvfb-run -a -s "-screen 0 1920x1080x24" \
      bash "$root/tools/ctest-on-display.sh" "$flavour" "$dir" "$jobs"; then
    status=1
  fi
  # The end-to-end coverage list (the shims no scenario calls), for the closing notes.
  if [ -f "$dir/win32-coverage.txt" ]; then cat "$dir/win32-coverage.txt"; fi
  # CI's disk is shared and can be nearly full: a tested flavour's build goes.
  if [ -n "${SKARVEL_REMOVE_BUILDS:-}" ]; then rm -rf "$dir"; fi
done
# The fuzz targets, each for a fixed time (SKARVEL_FUZZ_SECONDS; 0 skips them).
fuzz_seconds=${SKARVEL_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz: build"
  dir=$(bash "$root/tools/build.sh" fuzz | tail -n 1)
  echo "== fuzz: run"
  bash "$root/tools/fuzz.sh" "$dir" "$fuzz_seconds" || status=1
  if [ -n "${SKARVEL_REMOVE_BUILDS:-}" ]; then rm -rf "$dir"; fi
fi
exit $status
