#!/usr/bin/env bash
# A tiny DVD-Video title set for the DVD fuzz target and the fault sweeps.
# Needs ffmpeg and dvdauthor (Debian). The picture is a plain colour, so each
# VOB is a few dozen KB.
#   video_ts.vob, vts_01_0.vob, vts_01_1.vob  the VOBs the fuzzer opens beside its IFO input
#   VIDEO_TS.IFO, VTS_01_0.IFO                 IFO seeds of that set (menus, one title of two cells)
#   titles_VTS_01_0.IFO                        IFO seed of a title set with two titles, two audio streams and a subpicture
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
for colour in blue red; do
  "${ff[@]}" -f lavfi -i color=c=$colour:size=720x576:rate=25:duration=0.5 \
      -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 \
      -target pal-dvd -aspect 4:3 -b:v 200k -g 6 -c:a ac3 -b:a 96k -flags +bitexact "$work/$colour.mpg"
done
"${ff[@]}" -f lavfi -i color=c=green:size=720x576:rate=25:duration=0.5 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 \
    -f lavfi -i sine=frequency=660:sample_rate=48000:duration=0.5 \
    -map 0:v -map 1:a -map 2:a -target pal-dvd -aspect 4:3 -b:v 200k -g 6 -c:a:0 ac3 -b:a 96k -c:a:1 mp2 \
    -flags +bitexact "$work/green.mpg"

cat > "$work/plain.xml" <<XML
<dvdauthor dest="$work/plain">
  <vmgm><menus><pgc><vob file="$work/red.mpg"/></pgc></menus></vmgm>
  <titleset>
    <menus><pgc><vob file="$work/red.mpg"/></pgc></menus>
    <titles><pgc><vob file="$work/blue.mpg"/><vob file="$work/red.mpg"/></pgc></titles>
  </titleset>
</dvdauthor>
XML
cat > "$work/titles.xml" <<XML
<dvdauthor dest="$work/titles">
  <vmgm />
  <titleset>
    <titles>
      <audio lang="en"/><audio lang="de"/><subpicture lang="en"/>
      <pgc><vob file="$work/green.mpg"/></pgc>
      <pgc><vob file="$work/blue.mpg"/><vob file="$work/green.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x "$work/plain.xml" >/dev/null 2>&1
VIDEO_FORMAT=PAL dvdauthor -x "$work/titles.xml" >/dev/null 2>&1
cp "$work/plain/VIDEO_TS/VIDEO_TS.VOB" video_ts.vob
cp "$work/plain/VIDEO_TS/VTS_01_0.VOB" vts_01_0.vob
cp "$work/plain/VIDEO_TS/VTS_01_1.VOB" vts_01_1.vob
cp "$work/plain/VIDEO_TS/VIDEO_TS.IFO" VIDEO_TS.IFO
cp "$work/plain/VIDEO_TS/VTS_01_0.IFO" VTS_01_0.IFO
cp "$work/titles/VIDEO_TS/VTS_01_0.IFO" titles_VTS_01_0.IFO
