#!/usr/bin/env bash
# Runs every example host on the bundled samples and fixtures and checks what it
# prints or writes against the mpgdmux command and the fixtures' references.
#   scripts/check_examples.sh MPGDMUX_TOOL PATTERN...
# Each PATTERN names one build of the examples, %s standing for the example's
# name (build/examples/example_%s); every build must pass every check.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$1
shift
patterns=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_examples: $*" >&2; exit 1; }
builds() {
  local p
  for p in "${patterns[@]}"; do printf "$p\n" "$1"; done
}


for exe in $(builds new_instance); do
  "$exe" | grep -q "after mpegDemuxFree: 0 block(s) in use" || fail "$exe left blocks allocated"
done

# The reference payloads: what the installed mpgdmux command writes for every stream.
"$tool" demux samples/two_programs.ts -o "$work/ts" >/dev/null
"$tool" demux samples/dvd_ac3.vob -o "$work/vob" >/dev/null
"$tool" demux samples/mpeg1_system.mpg -o "$work/mpg" >/dev/null

for exe in $(builds list_catalogue); do
  out=$("$exe" samples/two_programs.ts)
  grep -q "^container 3 (transport stream, 188-byte packets), 109980 bytes, 2 programs$" <<<"$out" \
    || fail "$exe: wrong file line for two_programs.ts"
  [[ $(grep -c "^  stream " <<<"$out") == 4 ]] || fail "$exe: two_programs.ts should list 4 streams"
  grep -q "^  stream 1: kind mpeg-audio, stream_type 0x03, pid 259, " <<<"$out" || fail "$exe: pid 259 missing"
  out=$("$exe" samples/dvd_ac3.vob)
  grep -q "^  stream 3: kind ac3, stream_type 0x00, pid 0, stream_id 0xbd, substream_id 0x80$" <<<"$out" \
    || fail "$exe: the AC-3 substream of dvd_ac3.vob is missing"
  if "$exe" "$work/no-such-file.ts" 2>/dev/null; then fail "$exe: a missing file must fail"; fi
done

# Copy and pull delivery must write exactly what the command writes.
for name in extract_stream pull_consumer; do
  for exe in $(builds $name); do
    "$exe" samples/two_programs.ts 0 0 "$work/out" >/dev/null
    cmp -s "$work/out" "$work/ts/p0-s0-video.m2v" || fail "$exe: two_programs.ts video differs from mpgdmux demux"
    "$exe" samples/two_programs.ts 1 1 "$work/out" >/dev/null
    cmp -s "$work/out" "$work/ts/p1-s1-mpa.mpa" || fail "$exe: two_programs.ts program 1 audio differs"
    "$exe" samples/dvd_ac3.vob 0 3 "$work/out" >/dev/null
    cmp -s "$work/out" "$work/vob/p0-s3-ac3.ac3" || fail "$exe: dvd_ac3.vob AC-3 differs"
    "$exe" samples/mpeg1_system.mpg 0 0 "$work/out" >/dev/null
    cmp -s "$work/out" "$work/mpg/p0-s0-video.m1v" || fail "$exe: mpeg1_system.mpg video differs"
    [[ -s "$work/out" ]] || fail "$exe: wrote nothing"
    if "$exe" samples/two_programs.ts 0 9 "$work/out" 2>/dev/null; then fail "$exe: stream 9 must fail"; fi
  done
done

# Stream mode, fed through a pipe in uneven chunks, must write what file mode writes.
for exe in $(builds stream_from_pipe); do
  cat samples/two_programs.ts | "$exe" --pid 0x100 "$work/out" >/dev/null
  cmp -s "$work/out" "$work/ts/p0-s0-video.m2v" || fail "$exe: two_programs.ts pid 0x100 differs from file mode"
  cat samples/two_programs.ts | "$exe" --pid 259 "$work/out" >/dev/null
  cmp -s "$work/out" "$work/ts/p1-s1-mpa.mpa" || fail "$exe: two_programs.ts pid 259 differs from file mode"
  cat samples/mpeg1_system.mpg | "$exe" --stream-id 0xc0 "$work/out" >/dev/null
  cmp -s "$work/out" "$work/mpg/p0-s1-mpa.mpa" || fail "$exe: mpeg1_system.mpg audio differs from file mode"
  if "$exe" --pid 0x100 "$work/out" </dev/null >/dev/null 2>&1 && [[ -s "$work/out" ]]; then
    fail "$exe: no input must write nothing"
  fi
  if head -c 4000 samples/README.md | "$exe" --pid 0x100 "$work/out" >/dev/null 2>&1; then
    fail "$exe: text is not a stream"
  fi
done

# The index: one entry per video PES packet and the intra pictures where ffprobe sees I pictures.
for exe in $(builds ts_index); do
  for ts in mpeg2_bframes h264_bframes; do
    out=$("$exe" tests/data/index/$ts.ts)
    expected=tests/data/index/$ts.expected.txt
    grep -q "^program 0 stream 0 (pid 256): $(wc -l <"$expected") entries, $(grep -c ' I$' "$expected") intra pictures$" \
      <<<"$out" || fail "$exe: $ts entry or intra counts differ from ffprobe's"
    diff <(sed -n 's/^  intra at \([0-9]*\) pts \([0-9]*\) .*/\1 \2/p' <<<"$out") \
      <(awk '$4=="I"{print $1, $2*300}' "$expected") >/dev/null || fail "$exe: $ts intra positions differ"
  done
  "$exe" tests/data/index/mpeg2_bframes.ts --progress 2>&1 >/dev/null | grep -q "indexing 100%" \
    || fail "$exe: no progress reported"
  if "$exe" samples/dvd_ac3.vob 2>/dev/null; then fail "$exe: a program stream cannot be indexed"; fi
done

# DVD-Video: each title's video must match what ffmpeg copies out of that title's sectors.
for exe in $(builds dvd_title); do
  for title in 1 2; do
    out=$("$exe" tests/data/dvd/VIDEO_TS/VTS_01_0.IFO $title 1 "$work/title.m2v")
    grep -q "^title $title of 2, angle 1 of 1, 4 streams$" <<<"$out" || fail "$exe: title $title header"
    read -r crc size _ < <(cksum "$work/title.m2v")
    grep -qx "t$title m2v $crc $size" tests/data/dvd/expected.txt || fail "$exe: title $title video differs"
  done
done
echo "examples check passed"
