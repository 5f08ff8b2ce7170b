#!/usr/bin/env bash
# Makes the DVD-Video title set of this folder with independent tools
# (ffmpeg, mplex from mjpegtools, spumux and dvdauthor from Debian).
#
# VIDEO_TS/VTS_01_0.IFO  title set with a menu and two titles:
#   title 1: 1.2 s PAL test picture (MPEG-2 352x288, 25 fps, GOP 12) with AC-3
#            stereo, MP2 mono and one subpicture (spumux); a chapter mark makes
#            it two cells (sectors 0-17 and 18-52)
#   title 2: 0.96 s colour bars with AC-3 and MP2, one cell (sectors 53-76)
#   menu:    0.48 s blue picture with silent AC-3 (VTS_01_0.VOB)
# VIDEO_TS/VIDEO_TS.IFO  the video manager dvdauthor writes (no menu of its own)
# expected.txt           sizes and POSIX cksum CRCs of the elementary streams that
#                        ffmpeg copies out of each title's sectors: the demuxed
#                        payload must match them byte for byte; and the PTS
#                        (90 kHz) of each title's video PES packets in file order
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
q=(-hide_banner -loglevel error -y)
venc=(-c:v mpeg2video -b:v 400k -maxrate 1500k -bufsize 1835k -g 12 -bf 2 -pix_fmt yuv420p -aspect 4:3 -f mpeg2video)

ffmpeg "${q[@]}" -f lavfi -i testsrc=size=352x288:rate=25:duration=1.2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.2 \
  -map 0:v "${venc[@]}" a.m2v -map 1:a -c:a ac3 -b:a 64k -ac 2 -f ac3 a.ac3 \
  -map 1:a -c:a mp2 -b:a 64k -ac 1 -f mp2 a.mp2
ffmpeg "${q[@]}" -f lavfi -i smptebars=size=352x288:rate=25:duration=0.96 \
  -f lavfi -i sine=frequency=880:sample_rate=48000:duration=0.96 \
  -map 0:v "${venc[@]}" b.m2v -map 1:a -c:a ac3 -b:a 64k -ac 2 -f ac3 b.ac3 \
  -map 1:a -c:a mp2 -b:a 64k -ac 1 -f mp2 b.mp2
ffmpeg "${q[@]}" -f lavfi -i color=c=blue:size=352x288:rate=25:duration=0.48 "${venc[@]}" m.m2v
ffmpeg "${q[@]}" -f lavfi -i anullsrc=r=48000:cl=stereo:d=0.48 -c:a ac3 -b:a 64k -f ac3 m.ac3

mplex -v 0 -f 8 -o a.mpg a.m2v a.ac3 a.mp2
mplex -v 0 -f 8 -o b.mpg b.m2v b.ac3 b.mp2
mplex -v 0 -f 8 -o m.mpg m.m2v m.ac3

ffmpeg "${q[@]}" -f lavfi -i "color=c=black@0.0:size=352x288,format=rgba,drawbox=x=100:y=200:w=150:h=40:color=white@1.0:t=fill,drawbox=x=110:y=210:w=30:h=20:color=red@1.0:t=fill" -frames:v 1 sub.png
cat > sub.xml <<'XML'
<subpictures><stream><spu start="00:00:00.20" end="00:00:00.90" image="sub.png" force="yes"/></stream></subpictures>
XML
spumux -m dvd -s 0 sub.xml < a.mpg > a_sub.mpg 2>/dev/null

cat > dvd.xml <<'XML'
<dvdauthor dest="dvd">
 <vmgm/>
 <titleset>
  <menus><pgc><vob file="m.mpg"/></pgc></menus>
  <titles>
   <audio lang="en"/><audio lang="de"/><subpicture lang="en"/>
   <pgc><vob file="a_sub.mpg" chapters="0,0:00.480"/></pgc>
   <pgc><vob file="b.mpg"/></pgc>
  </titles>
 </titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >/dev/null 2>&1

mkdir -p "$here/VIDEO_TS"
cp dvd/VIDEO_TS/VIDEO_TS.IFO dvd/VIDEO_TS/VTS_01_0.IFO dvd/VIDEO_TS/VTS_01_0.VOB dvd/VIDEO_TS/VTS_01_1.VOB "$here/VIDEO_TS/"

# Reference streams: ffmpeg's own copy of each title's sectors (cells from the IFO).
vob=dvd/VIDEO_TS/VTS_01_1.VOB
dd if=$vob of=t1.vob bs=2048 count=53 status=none
dd if=$vob of=t2.vob bs=2048 skip=53 status=none
: > "$here/expected.txt"
for t in t1 t2; do
  ffmpeg "${q[@]}" -i $t.vob -map 0:v -c copy -f mpeg2video $t.m2v -map 0:a:0 -c copy -f ac3 $t.ac3 \
    -map 0:a:1 -c copy -f mp2 $t.mp2
  for s in m2v ac3 mp2; do
    echo "$t $s $(cksum < $t.$s)" >> "$here/expected.txt"
  done
done
pes_pts() {
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
out, i = [], d.find(b'\x00\x00\x01\xe0')
while i >= 0:
    if d[i + 7] & 0x80:
        h = d[i + 9:i + 14]
        out.append(((h[0] >> 1) & 7) << 30 | h[1] << 22 | (h[2] >> 1) << 15 | h[3] << 7 | h[4] >> 1)
    i = d.find(b'\x00\x00\x01\xe0', i + 4)
print(' '.join(map(str, out)))
PY
}
for t in t1 t2; do
  echo "$t pts $(pes_pts $t.vob)" >> "$here/expected.txt"
done
