#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets from the committed fixtures (no
# corpus is committed). Each target gets its own folder under OUT:
#   open, stream_mode  every media fixture, cut to the fuzzers' maximum length,
#                      plus its first 4 KiB as a small, fast seed
#   index              the transport stream fixtures, the same way
#   dvd                the IFO files of the fixtures
#   mzl                a few list files naming the recordings fuzz_mzl puts beside the list,
#                      and lists naming a FIFO, a folder, a device, themselves, another list
# and every file of tests/data/regressions/<target>/ (the inputs of past crashes).
#   scripts/fuzz_seeds.sh OUT [MAX_LEN]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: fuzz_seeds.sh OUT [MAX_LEN]}
max_len=${2:-131072}
data=$root/tests/data
rm -rf "$out"
mkdir -p "$out"/{open,stream_mode,index,dvd,mzl}

add_cut() {  # folder, file: the file cut to max_len, and its first 4 KiB
  local folder=$1 file=$2 base
  base=$(basename "$file")
  head -c "$max_len" "$file" > "$out/$folder/$base"
  if (( $(stat -c %s "$file") > 4096 )); then head -c 4096 "$file" > "$out/$folder/head4k_$base"; fi
}

shopt -s nullglob nocaseglob
for f in "$data"/*.{mpg,mpeg,vob,ts,m2ts,mts,m1v,m2v,h264,264,mp2,mp3,ac3,adts,aac,dts,pva,es,pes,wav} \
         "$data"/*/*.{mpg,vob,ts,m2ts,pva,pes}; do
  add_cut open "$f"
  add_cut stream_mode "$f"
done
for f in "$data"/*.{ts,m2ts,mts} "$data"/*/*.{ts,m2ts}; do
  add_cut index "$f"
done
for f in "$data"/*.ifo "$data"/*/*.ifo; do
  cp "$f" "$out/dvd/$(basename "$(dirname "$f")")_$(basename "$f")"
done
shopt -u nocaseglob

printf 'DZMP\na.mpg;\nb.mpg;\n' > "$out/mzl/two_vobs.mzl"
printf 'DZMP list of three\r\nb.mpg;\r\na.mpg; comment\r\nb.mpg;' > "$out/mzl/crlf_three.mzl"
printf 'DZMP\nc.mpg;\na.mpg;\n' > "$out/mzl/mpeg1_then_vob.mzl"
printf 'DZMP\nd.ts;\nd.ts;\n' > "$out/mzl/two_ts.mzl"
printf 'DZMP\ne.m2ts;\nd.ts;\n' > "$out/mzl/m2ts_then_ts.mzl"
printf 'DZMP\na.mpg' > "$out/mzl/one_without_end.mzl"
# Names that are no recordings: the FIFO f.mpg, the folder g.mpg, z.mpg (a link
# to /dev/zero), the list itself and another list, each after a good file.
printf 'DZMP\na.mpg;\nf.mpg;\n' > "$out/mzl/fifo_after_a_good_file.mzl"
printf 'DZMP\ng.mpg;\n' > "$out/mzl/folder.mzl"
printf 'DZMP\na.mpg;\nz.mpg;\n' > "$out/mzl/device_after_a_good_file.mzl"
printf 'DZMP\na.mpg;\nfuzz.mzl;\n' > "$out/mzl/itself.mzl"
printf 'DZMP\nc.mpg;\nother.MZL;\n' > "$out/mzl/another_list.mzl"

for target in open stream_mode index dvd mzl; do
  if [[ -d $data/regressions/$target ]]; then
    for f in "$data/regressions/$target"/*; do
      [[ -f $f && $f != *.md ]] && cp "$f" "$out/$target/regression_$(basename "$f")"
    done
  fi
done
for target in open stream_mode index dvd mzl; do
  echo "seeds/$target: $(find "$out/$target" -type f | wc -l) files"
done
