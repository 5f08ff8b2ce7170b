#!/usr/bin/env bash
# Makes the MZL fixtures of this folder with ffmpeg (independent muxer):
#   ps1.mpg, ps2.mpg  MPEG-2 program streams, 0.8 s each (MPEG-2 352x288 25 fps
#                     with B pictures, MP2 audio); ps2's time stamps start 100 s later
#   ts1.ts, ts2.ts    the same pictures as transport streams; ts2 starts 50 s later
#   es.m2v            an MPEG-2 video elementary stream (two pictures): lists of
#                     elementary streams are refused
#   ps.mzl, ts.mzl    the two-file lists (CR LF line ends, names cut at ";")
#   expected.txt      per file: smallest and largest video PES time stamp (90 kHz),
#                     for the joined time line the tests expect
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
ffmpeg "${q[@]}" -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 2 -c:v mpeg2video -b:v 200k -f mpeg2video es.m2v
printf 'DZMP list of two program streams\r\nps1.mpg;\r\nps2.mpg; second half\r\n' > ps.mzl
printf 'DZMP\nts1.ts;\nts2.ts;\n' > ts.mzl
: > expected.txt
# PES-level video time stamps (one per PES packet, as a demultiplexer delivers
# them; ffprobe's per-picture values differ when a packet holds two pictures).
for f in ps1.mpg ps2.mpg ts1.ts ts2.ts; do
  echo "$f $(python3 - "$f" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
def pts_at(h):
    return ((h[0] >> 1) & 7) << 30 | h[1] << 22 | (h[2] >> 1) << 15 | h[3] << 7 | h[4] >> 1
found = []
def pes(p):
    if p[:4] == b'\x00\x00\x01\xe0' and p[7] & 0x80:
        found.append(pts_at(p[9:14]))
if sys.argv[1].endswith('.ts'):
    for i in range(0, len(data) - 187, 188):
        t = data[i:i + 188]
        if t[1] & 0x40:
            start = 4 + (1 + t[4] if t[3] & 0x20 else 0)
            pes(t[start:])
else:
    i = data.find(b'\x00\x00\x01\xe0')
    while i >= 0:
        pes(data[i:i + 14])
        i = data.find(b'\x00\x00\x01\xe0', i + 4)
print(min(found), max(found))
PY
)" >> expected.txt
done
