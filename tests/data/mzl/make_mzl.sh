#!/usr/bin/env bash
# Makes the MZL fixtures of this folder with ffmpeg (independent muxer):
#   ps1.mpg, ps2.mpg  MPEG-2 program streams, 0.8 s each (MPEG-2 352x288 25 fps
#                     with B pictures, MP2 audio); ps2's time stamps start 100 s later
#   ts1.ts, ts2.ts    the same pictures as transport streams; ts2 starts 50 s later
#   ps.mzl, ts.mzl    the two-file lists (CR LF line ends, names cut at ";")
#   expected.txt      per file: smallest and largest video PTS (90 kHz) as ffprobe
#                     reads them, for the joined time line the tests expect
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
q=(-hide_banner -loglevel error -y)
enc=(-c:v mpeg2video -b:v 200k -g 10 -bf 2 -pix_fmt yuv420p -c:a mp2 -b:a 64k -ac 1)
src=(-f lavfi -i testsrc=size=352x288:rate=25:duration=0.8 -f lavfi -i sine=frequency=500:sample_rate=48000:duration=0.8)
ffmpeg "${q[@]}" "${src[@]}" "${enc[@]}" -f vob ps1.mpg
ffmpeg "${q[@]}" "${src[@]}" "${enc[@]}" -output_ts_offset 100 -f vob ps2.mpg
ffmpeg "${q[@]}" "${src[@]}" "${enc[@]}" -f mpegts ts1.ts
ffmpeg "${q[@]}" "${src[@]}" "${enc[@]}" -output_ts_offset 50 -f mpegts ts2.ts
printf 'DZMP list of two program streams\r\nps1.mpg;\r\nps2.mpg; second half\r\n' > ps.mzl
printf 'DZMP\nts1.ts;\nts2.ts;\n' > ts.mzl
: > expected.txt
for f in ps1.mpg ps2.mpg ts1.ts ts2.ts; do
  ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$f" | tr -d " ," | grep -E "^[0-9]+$" | sort -n > pts.txt
  echo "$f $(head -1 pts.txt) $(tail -1 pts.txt)" >> expected.txt
done
rm -f pts.txt
