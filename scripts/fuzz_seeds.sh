#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets from the committed fixtures (no
# corpus is committed). Each target gets its own folder under OUT:
#   open, stream_mode  every media fixture, cut to the fuzzers' maximum length,
#                      plus its first 4 KiB as a small, fast seed
#   index              the transport stream fixtures, the same way
#   dvd                the IFO files of the fixtures, and crafted title set IFOs
#                      whose program chain table names one program chain many times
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
for f in "$data"/*.ifo "$data"/*/*.ifo "$data"/*/*/*.ifo; do
  cp "$f" "$out/dvd/$(basename "$(dirname "$f")")_$(basename "$f")"
done
shopt -u nocaseglob

# A crafted title set IFO: POINTERS program chain search pointers that all
# name one program chain of CELLS cells; the even cells play sectors
# FIRST..LAST, the odd ones FIRST2..LAST2 (default the same). Written with
# shell builtins only (the fuzz machine needs no interpreter).
be32() { local f; printf -v f '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); printf "$f"; }
be16() { local f; printf -v f '\\x%02x\\x%02x' $(($1 >> 8 & 255)) $(($1 & 255)); printf "$f"; }
zeros() { head -c "$1" /dev/zero; }
crafted_ifo() {
  local out=$1 pointers=$2 cells=$3 first=$4 last=$5 first2=${6:-$4} last2=${7:-$5} i a b count
  local pgc_at=$((8 + 8 * pointers)) pgc_bytes=$((0xEC + 28 * cells))
  local table_sectors=$(((pgc_at + pgc_bytes + 2047) / 2048))
  local admap=$((2 + table_sectors))
  {
    # Header: title VOBs at 1, part-of-title table in sector 1, program chain
    # table from sector 2, VOBU address map after it.
    printf 'DVDVIDEO-VTS'; zeros $((0xC4 - 12))
    be32 1; be32 1; be32 2; zeros $((0xE4 - 0xD0)); be32 "$admap"; zeros $((2048 - 0xE8))
    be16 1; zeros 2046
    be16 "$pointers"; zeros 6
    for ((i = 0; i < pointers; ++i)); do
      if ((i == 0)); then printf '\x81\0\0\0'; else printf '\x01\0\0\0'; fi
      be32 "$pgc_at"
    done
    printf -v count '\\x%02x' "$cells"
    zeros 3; printf "$count"; zeros $((0xE8 - 4))
    be16 $((0xEC)); be16 $((0xEC + 24 * cells))
    for ((i = 0; i < cells; ++i)); do
      if ((i % 2)); then a=$first2 b=$last2; else a=$first b=$last; fi
      printf '\0\0\0\0\0\0\0\x45'; be32 "$a"; printf '\0\0\0\0'; be32 "$a"; be32 "$b"  # 5 frames at 25/s
    done
    zeros $((4 * cells + table_sectors * 2048 - pgc_at - pgc_bytes))
    be32 7; be32 "$last"; zeros 2040  # the last bytes (0) choose title 1, angle 1, no menu
  } > "$out"
}
# More cells than any title may select (258 x 255): refused at once.
crafted_ifo "$out/dvd/crafted_too_many_cells.ifo" 258 255 0 37
# 1,020 cells that go back and forth between two stretches of the fuzz VOBs.
crafted_ifo "$out/dvd/crafted_repeated_cells.ifo" 4 255 20 25 0 5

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
