#!/usr/bin/env bash
# Writes demux_references.txt: for every stream of every container fixture,
# the size and CRC-32 of the payload ffmpeg extracts with -c copy, and the
# first packet's pts from ffprobe (90 kHz; the demux tests multiply by 300).
# Needs ffmpeg/ffprobe (Debian ffmpeg) and python3. Run after make_fixtures.sh.
#   tests/data/make_demux_references.sh
set -euo pipefail
cd "$(dirname "$0")"
out=demux_references.txt
echo "# file stream_index id codec size crc32 first_pts_90khz" > "$out"
for f in ts_two_programs.ts ts_m2ts_h264_ac3.m2ts ps_dvd_ac3.vob ps_mpeg2_mp2.mpg ps_mpeg1_ffmpeg.mpg \
         ps_mpeg1_mplex.mpg ps_mplex_dvd.vob; do
  [[ -f $f ]] || continue
  ffprobe -v error -show_entries stream=index,id,codec_name -of csv=p=0 "$f" | tr -d ' ' | grep -v '^$' |
    sort -u -t, -k1,1n | while IFS=, read -r index codec id rest; do
      sum=$(ffmpeg -nostdin -v error -i "$f" -map 0:"$index" -c copy -f data - |
            python3 -c 'import sys, zlib; d = sys.stdin.buffer.read(); print(len(d), "%08x" % zlib.crc32(d))' ||
            true)
      pts=$(ffprobe -v error -select_streams "$index" < /dev/null -show_entries packet=pts -of csv=p=0 "$f" |
            cut -d, -f1 | grep -v '^N/A' | head -1 || true)
      echo "$f $index $id $codec $sum ${pts:--1}" >> "$out"
    done
done
