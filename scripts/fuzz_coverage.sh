#!/usr/bin/env bash
# Line and region coverage of src/ reached by the fuzz corpora, per source folder.
# Builds the fuzz targets once more with clang's source-based coverage, replays
# each target's corpus (FUZZ_BUILD/corpus/TARGET, grown by scripts/fuzz.sh) and
# its seeds, and prints llvm-cov's figures per folder and per target.
#   scripts/fuzz_coverage.sh [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
targets=("$@")
((${#targets[@]})) || targets=(open stream_mode index dvd mzl)
fuzz_build=${FUZZ_BUILD:-build/fuzz}
[[ $fuzz_build = /* ]] || fuzz_build=$root/$fuzz_build
build=$root/build/fuzz-coverage
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cov_flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$cov_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-instr-generate" \
  -DMPGDMUX_BUILD_FUZZ=ON -DMPGDMUX_SANITIZE=address,undefined \
  -DMPGDMUX_BUILD_TESTS=OFF -DMPGDMUX_BUILD_TOOLS=OFF -DMPGDMUX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "${FUZZ_BUILD_JOBS:-$(( $(nproc) > 6 ? 6 : $(nproc) ))}" >/dev/null
[[ -d $fuzz_build/seeds ]] || scripts/fuzz_seeds.sh "$fuzz_build/seeds" >/dev/null
rm -rf "$build/profiles" && mkdir -p "$build/profiles"
export ASAN_OPTIONS=detect_leaks=0
objects=()
for t in "${targets[@]}"; do
  dirs=("$fuzz_build/seeds/$t")
  [[ -d $fuzz_build/corpus/$t ]] && dirs+=("$fuzz_build/corpus/$t")
  LLVM_PROFILE_FILE="$build/profiles/$t-%p.profraw" "$build/fuzz/fuzz_$t" -runs=0 -timeout=60 \
    -rss_limit_mb=4096 "${dirs[@]}" >"$build/replay_$t.log" 2>&1 || echo "replay of $t failed, see $build/replay_$t.log"
  llvm-profdata merge -sparse "$build"/profiles/$t-*.profraw -o "$build/$t.profdata"
  objects+=("$build/fuzz/fuzz_$t")
done
llvm-profdata merge -sparse "$build"/*.profdata -o "$build/all.profdata.merged"

summary() {  # profdata, objects...: per-folder line and region coverage of src/
  local profile=$1; shift
  local first=$1; shift
  local more=()
  for o in "$@"; do more+=(-object "$o"); done
  llvm-cov export -summary-only -instr-profile="$profile" "$first" "${more[@]}" |
    python3 -c '
import json, sys, collections
root = sys.argv[1] + "/src/"
data = json.load(sys.stdin)["data"][0]["files"]
acc = collections.defaultdict(lambda: [0, 0, 0, 0])
for f in data:
    name = f["filename"]
    if not name.startswith(root):
        continue
    folder = name[len(root):].split("/")[0]
    s = f["summary"]
    a = acc[folder]
    a[0] += s["lines"]["covered"]; a[1] += s["lines"]["count"]
    a[2] += s["regions"]["covered"]; a[3] += s["regions"]["count"]
tot = [sum(v[i] for v in acc.values()) for i in range(4)]
for folder in sorted(acc) + ["(all of src)"]:
    a = tot if folder == "(all of src)" else acc[folder]
    pl = 100.0 * a[0] / a[1] if a[1] else 0.0
    pr = 100.0 * a[2] / a[3] if a[3] else 0.0
    print(f"  {folder:14s} lines {a[0]:5d}/{a[1]:5d} {pl:5.1f}%   regions {a[2]:5d}/{a[3]:5d} {pr:5.1f}%")
' "$root"
}

for t in "${targets[@]}"; do
  echo "fuzz_$t:"
  summary "$build/$t.profdata" "$build/fuzz/fuzz_$t"
done
echo "all targets together:"
summary "$build/all.profdata.merged" "${objects[@]}"
