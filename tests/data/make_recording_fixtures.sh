#!/usr/bin/env bash
# Regenerates the fixtures of real recordings that the classic tests lacked:
# codecs whose kind or stream_id the catalogue used to miss, 24-bit DVD LPCM,
# and MP3 and AAC between ID3 tags. Needs ffmpeg/ffprobe (Debian ffmpeg), GStreamer
# (gstreamer1.0-tools, -plugins-bad, -libav) and python3. Every input is a
# generated test signal.
#   tests/data/make_recording_fixtures.sh
# It also writes recording_references.txt in the format of demux_references.txt.
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
vsrc=(-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4)
asrc=(-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# HEVC video (stream_type 0x24) and DTS audio (0x82) from ffmpeg.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v libx265 -x265-params log-level=error:keyint=5 -c:a dca -strict -2 \
    -b:a 384k -f mpegts ts_hevc_dts.ts
# DTS from GStreamer's mpegtsmux, which writes stream_type 0x8A and stream_id 0xFD.
"${ff[@]}" -f lavfi -i sine=frequency=880:sample_rate=48000:duration=0.3 -c:a dca -strict -2 -b:a 384k "$tmp/tone.dts"
gst-launch-1.0 -q filesrc location="$tmp/tone.dts" ! dcaparse ! mpegtsmux ! filesink location=ts_gst_dts.ts
# 24-bit DVD LPCM (substream 0xA0) beside MPEG-2 video, with navigation packs.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v mpeg2video -flags +bitexact -b:v 100k -c:a pcm_dvd -sample_fmt s32 \
    -f dvd ps_dvd_lpcm24.vob
# MP3 behind an ID3v2.4 tag with an ID3v1 block at the end (ffmpeg), and ADTS
# behind an ID3v2.3 tag with 1 KiB of padding and an ID3v1 block (GStreamer).
"${ff[@]}" "${asrc[@]}" -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 4 -write_id3v1 1 \
    -metadata title=Tone -metadata artist=mpgdmux es_mp3_id3v24_v1.mp3
"${ff[@]}" -f lavfi -i sine=frequency=660:sample_rate=48000:duration=0.3 -c:a aac -b:a 64k -f adts "$tmp/tone.aac"
gst-launch-1.0 -q filesrc location="$tmp/tone.aac" ! aacparse ! taginject tags="title=Tone,artist=mpgdmux" ! \
    id3mux v2-version=3 write-v1=true ! filesink location=es_adts_gst_id3.aac

# The payload ffmpeg extracts of every stream (size and CRC-32) and its first pts.
out=recording_references.txt
echo "# file stream_index id codec size crc32 first_pts_90khz" > "$out"
for f in ts_hevc_dts.ts ts_gst_dts.ts ps_dvd_lpcm24.vob es_mp3_id3v24_v1.mp3 es_adts_gst_id3.aac; do
  ffprobe -v error -show_entries stream=index,id,codec_name -of csv=p=0 "$f" | tr -d ' ' | grep -v '^$' |
    sort -u -t, -k1,1n | while IFS=, read -r index codec id rest; do
      # ffmpeg leaves DVD LPCM's 3-byte audio header at the head of each packet;
      # the library's records hold the samples alone.
      header=0
      [[ $codec == pcm_dvd ]] && header=3
      ffprobe -v error -select_streams "$index" -show_entries packet=size -of csv=p=0 "$f" < /dev/null > "$tmp/sizes"
      sum=$(ffmpeg -nostdin -v error -i "$f" -map 0:"$index" -c copy -f data - |
            python3 -c 'import sys, zlib
d = sys.stdin.buffer.read(); h = int(sys.argv[2]); out = bytearray(); at = 0
for n in (int(l.split(",")[0]) for l in open(sys.argv[1]) if l.strip()):
    out += d[at + h:at + n]; at += n
print(len(out), "%08x" % zlib.crc32(out))' "$tmp/sizes" "$header")
      pts=$(ffprobe -v error -select_streams "$index" < /dev/null -show_entries packet=pts -of csv=p=0 "$f" |
            cut -d, -f1 | grep -v '^N/A' | head -1 || true)
      echo "$f $index $id $codec $sum ${pts:--1}" >> "$out"
    done
done
