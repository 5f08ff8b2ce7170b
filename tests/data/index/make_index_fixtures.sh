#!/usr/bin/env bash
# Makes the transport stream fixtures of the index tests and their expectations.
# Needs ffmpeg and ffprobe (Debian packages). Every file is tiny (64x48 or
# 128x96 pixels, 1 to 2 seconds).
#
#   mpeg2_bframes.ts    MPEG-2 video with B pictures (GOP 12, 2 B pictures) and MP2 audio
#   h264_bframes.ts     H.264 from libx264 with B frames (and an IDR every 12 frames)
#   h264_interlaced.ts  H.264 from libx264, interlaced (top field first, MBAFF)
#   mpeg2_interlaced.ts MPEG-2 video with interlaced coding (+ilme+ildct, top field first)
#   hevc_open_gop.ts    HEVC from libx265 with B frames and open GOPs (CRA pictures
#                       followed by RASL pictures every 12 frames)
#   hevc_slices.ts      HEVC from libx265, closed GOPs (IDR every 10 frames), two
#                       slices per picture
#   ts_m2ts_h264_ac3.positions.txt  PES packet positions in ../ts_m2ts_h264_ac3.m2ts (192-byte packets)
#
# For each FILE.ts, FILE.expected.txt holds one line per video packet as ffprobe
# -show_packets and -show_frames give them (ffmpeg's muxer writes one PES packet per picture):
#   pos pts dts pict_type     (pts/dts in 90 kHz units, N/A when absent)
# and FILE.audio.txt the audio packets' pos and pts (several audio frames share a PES packet).
set -euo pipefail
cd "$(dirname "$0")"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=32000 -t 1.5 \
   -c:v mpeg2video -g 12 -bf 2 -b:v 200k -c:a mp2 -b:a 64k -f mpegts mpeg2_bframes.ts
ff -f lavfi -i testsrc=size=64x48:rate=25 -t 2 \
   -c:v libx264 -preset veryfast -bf 3 -g 12 -keyint_min 12 -sc_threshold 0 -f mpegts h264_bframes.ts
ff -f lavfi -i testsrc=size=128x96:rate=25 -t 1 \
   -c:v libx264 -preset veryfast -bf 2 -g 12 -flags +ilme+ildct -x264opts tff=1 -f mpegts h264_interlaced.ts
ff -f lavfi -i testsrc=size=128x96:rate=25 -t 1 \
   -c:v mpeg2video -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpegts mpeg2_interlaced.ts
ff -f lavfi -i testsrc=size=64x48:rate=25 -t 2 \
   -c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=3:scenecut=0:log-level=error -f mpegts hevc_open_gop.ts
ff -f lavfi -i testsrc=size=128x96:rate=25 -t 1.5 \
   -c:v libx265 -x265-params keyint=10:min-keyint=10:bframes=2:scenecut=0:open-gop=0:slices=2:log-level=error \
   -f mpegts hevc_slices.ts

python3 - <<'PY'
import glob, json, subprocess

def probe(path, stream, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
                          "-of", "json", path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)

for ts in sorted(glob.glob("*.ts")):
    base = ts[:-3]
    types = {f.get("pkt_pos"): f["pict_type"] for f in probe(ts, "v:0", "frame=pkt_pos,pict_type")["frames"]}
    with open(base + ".expected.txt", "w") as out:
        for p in probe(ts, "v:0", "packet=pos,pts,dts")["packets"]:
            out.write("%s %s %s %s\n" % (p.get("pos"), p.get("pts", "N/A"), p.get("dts", "N/A"), types.get(p.get("pos"), "?")))
    audio = probe(ts, "a:0", "packet=pos,pts").get("packets", [])
    if audio:
        with open(base + ".audio.txt", "w") as out:
            for p in audio:
                if "pos" not in p: continue
                out.write("%s %s\n" % (p["pos"], p.get("pts", "N/A")))
PY

# The 192-byte packet fixture of the catalogue tests: ffprobe's packet positions
# (of the 4-byte time code before each sync byte), one line per PES packet.
ffprobe -v error -show_entries packet=pos -of csv=p=0 ../ts_m2ts_h264_ac3.m2ts | tr -d ',' | grep -v 'N/A' | grep . \
  | sort -un > ts_m2ts_h264_ac3.positions.txt
