#!/usr/bin/env bash
# Runs every fuzz target of the fuzz flavour for a fixed time, several at once, from its
# seed corpus (tests/fuzz/corpus/<target>) with its dictionary (tests/fuzz/<target>.dict)
# where it has one. Prints each target's executions per second and coverage; fails when
# any target finds a crash, a sanitizer report, a leak, a timeout or running out of
# memory, and names the input it kept.
#     tools/fuzz.sh BUILD_DIR [SECONDS_EACH] [TARGET...]
# SKARVEL_FUZZ_JOBS sets how many run at once (half the processors by default).
# SKARVEL_FUZZ_SEED sets the fuzzers' seed (1 by default, so a run can be repeated; 0 picks one).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [SECONDS_EACH] [TARGET...]}
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : $# ))
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for t in "$build"/tests/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi
jobs=${SKARVEL_FUZZ_JOBS:-$(( $(nproc) / 2 ))}; [ "$jobs" -ge 1 ] || jobs=1
# The targets write their input files on every run: keep them in memory where we can.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
out=$(mktemp -d "${TMPDIR:-/tmp}/skarvel-fuzz.XXXXXX")
trap 'rm -rf "$out"' EXIT
# Leaks are looked for after every input; at exit the program keeps its COM objects on
# purpose while their table goes, which is no leak of an input's.
export ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=dummy

run_one() {
  local name=$1 dict=() seeds=()
  [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
  mkdir -p "$out/$name/corpus" "$out/$name/found" "$out/$name/tmp"
  # A target's scratch files stay in its own folder, which goes with the rest: the fuzzer
  # may end the process without the target's own clean-up.
  TMPDIR="$out/$name/tmp" "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -seed="${SKARVEL_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/$name/found/" "${dict[@]}" \
    "$out/$name/corpus" "${seeds[@]}" >"$out/$name/log" 2>&1
  echo $? >"$out/$name/status"
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
failed=0
printf '%-18s %10s %8s %s\n' target exec/s edges result
for name in "${targets[@]}"; do
  log=$out/$name/log
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  if [ "$(cat "$out/$name/status" 2>/dev/null)" = 0 ]; then
    printf '%-18s %10s %8s %s\n' "$name" "${speed:-?}" "${edges:-?}" "no finding"
  else
    status=1
    failed=$((failed + 1))
    printf '%-18s %10s %8s %s\n' "$name" "${speed:-?}" "${edges:-?}" "FINDING"
    grep -E 'ERROR|SUMMARY|broken promise|runtime error|Test unit written' "$log" | head -n 8 | sed 's/^/    /'
    kept=$build/fuzz-findings/$name
    mkdir -p "$kept"
    cp "$log" "$kept/log"
    cp "$out/$name/found"/* "$kept/" 2>/dev/null
    echo "    the log and the input: $kept"
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
exit $status
