#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a fixed time on its seeds and its growing corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    default 60 s each, all five targets
#   SECONDS = 0 only replays the seeds and regression inputs once (a quick check)
# Environment:
#   FUZZ_BUILD    build folder (default build/fuzz)
#   FUZZ_FORK     parallel fuzzing processes per target (libFuzzer -fork; default 1)
#   FUZZ_PARALLEL 1 = run the targets at the same time instead of one after another
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (default 10)
#   FUZZ_MAX_LEN  longest input (default 131072)
#   FUZZ_KEEP_GOING 1 = fork mode that records a finding and goes on fuzzing
#                 (for long runs that should collect every finding at once)
# The corpus of each target grows in FUZZ_BUILD/corpus/TARGET and is kept between
# runs; crashes, leaks, hangs and sanitizer reports land in FUZZ_BUILD/crashes/TARGET/
# and make the script fail. See docs/fuzzing.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(open stream_mode index dvd mzl)
build=${FUZZ_BUILD:-build/fuzz}
[[ $build = /* ]] || build=$root/$build
fork=${FUZZ_FORK:-1}
timeout=${FUZZ_TIMEOUT:-10}
max_len=${FUZZ_MAX_LEN:-131072}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cc=clang cxx=clang++
command -v clang++ >/dev/null 2>&1 || { cc=clang-14; cxx=clang++-14; }

cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DMPGDMUX_WERROR=ON \
  -DMPGDMUX_BUILD_FUZZ=ON -DMPGDMUX_SANITIZE=address,undefined \
  -DMPGDMUX_BUILD_TESTS=OFF -DMPGDMUX_BUILD_TOOLS=OFF -DMPGDMUX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(( $(nproc) > 6 ? 6 : $(nproc) ))"
scripts/fuzz_seeds.sh "$build/seeds" "$max_len" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local t=$1 log
  local bin=$build/fuzz/fuzz_$t corpus=$build/corpus/$t crashes=$build/crashes/$t
  mkdir -p "$corpus" "$crashes"
  log=$build/fuzz_$t.log
  local args=(-dict="$root/fuzz/mpeg.dict" -max_len="$max_len" -timeout="$timeout" -rss_limit_mb=3072
              -malloc_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1)
  # CPU time of the target and its fork children, added up per target in
  # FUZZ_BUILD/cpu_seconds.txt (the figure that counts on a loaded machine).
  local timer=()
  [[ -x /usr/bin/time ]] && timer=(/usr/bin/time -f '%U %S' -o "$build/fuzz_$t.time")
  if ((seconds == 0)); then
    # Replay: every seed and regression input once, each must pass.
    "${timer[@]}" "$bin" "${args[@]}" -runs=0 "$build/seeds/$t" >"$log" 2>&1 || { tail -40 "$log"; return 1; }
  elif ((fork > 1)) || [[ ${FUZZ_KEEP_GOING:-0} == 1 ]]; then
    [[ ${FUZZ_KEEP_GOING:-0} == 1 ]] && args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    "${timer[@]}" "$bin" "${args[@]}" -fork="$fork" -max_total_time="$seconds" "$corpus" "$build/seeds/$t" >"$log" 2>&1 \
      || { tail -60 "$log"; return 1; }
  else
    "${timer[@]}" "$bin" "${args[@]}" -max_total_time="$seconds" "$corpus" "$build/seeds/$t" >"$log" 2>&1 \
      || { tail -60 "$log"; return 1; }
  fi
  if compgen -G "$crashes/*" >/dev/null; then
    echo "fuzz_$t: findings in $crashes:"; ls "$crashes"; return 1
  fi
  local cpu=0
  if [[ -f $build/fuzz_$t.time ]]; then
    cpu=$(awk 'NF == 2 && $1 ~ /^[0-9.]+$/ {printf "%d", $1 + $2}' "$build/fuzz_$t.time")
    echo "$t ${cpu:-0}" >> "$build/cpu_seconds.txt"
  fi
  local total
  total=$(awk -v t="$t" '$1 == t {s += $2} END {printf "%.1f", s / 60}' "$build/cpu_seconds.txt" 2>/dev/null || echo 0)
  echo "fuzz_$t: ${cpu:-0} CPU seconds in this run, ${total} CPU minutes in all runs of $build"
  local last runs
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  runs=$( (grep -E '^stat::number_of_executed_units' "$log" || true) | awk '{s += $2} END {print s + 0}')
  ((runs > 0)) || runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
  echo "fuzz_$t: ${runs:-0} inputs run; last: ${last:-none}; corpus $(find "$corpus" -type f | wc -l) files"
}

status=0
if [[ ${FUZZ_PARALLEL:-0} == 1 ]]; then
  pids=()
  for t in "${targets[@]}"; do run_target "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run_target "$t" || status=1; done
fi
((status == 0)) && echo "=== fuzzing passed: ${targets[*]} (${seconds} s each) ===" || echo "=== fuzzing found problems ==="
exit $status
