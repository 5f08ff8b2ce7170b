#!/usr/bin/env bash
# Regenerates the real-muxer fixtures of tests/data (and the copies in samples/).
# Needs ffmpeg/ffprobe (Debian ffmpeg) and mplex (Debian mjpegtools). Every
# input is a generated test signal, so the files carry nothing but bars and tones.
#   tests/data/make_fixtures.sh          writes the fixtures and their ffprobe views
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
vsrc=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=1)
vsrc2=(-f lavfi -i smptebars=size=160x120:rate=25:duration=1)
asrc=(-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1)
asrc2=(-f lavfi -i sine=frequency=880:sample_rate=48000:duration=1)
vflags=(-flags +bitexact -g 12 -b:v 150k)

# --- elementary streams (one per kind the probe recognises) ---
"${ff[@]}" "${asrc[@]}" -c:a mp2 -b:a 192k -f mp2 es_mp2_48k_192k.mp2
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 \
    -c:a libmp3lame -q:a 4 -ar 22050 -write_xing 0 -id3v2_version 0 -f mp3 es_mp3_22k_vbr.mp3
"${ff[@]}" "${asrc[@]}" -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 es_mp3_48k.mp3
"${ff[@]}" "${asrc[@]}" -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 3 -f mp3 es_mp3_id3.mp3
"${ff[@]}" "${asrc[@]}" -c:a aac -b:a 96k -f adts es_aac.adts
"${ff[@]}" "${asrc[@]}" -c:a ac3 -b:a 192k -f ac3 es_ac3_48k_192k.ac3
"${ff[@]}" "${vsrc[@]}" -c:v mpeg1video "${vflags[@]}" -f mpeg1video es_video.m1v
"${ff[@]}" "${vsrc[@]}" -c:v mpeg2video "${vflags[@]}" -f mpeg2video es_video.m2v
"${ff[@]}" "${vsrc[@]}" -c:v libx264 -preset ultrafast -x264-params keyint=12 -b:v 150k -f h264 es_video.h264
"${ff[@]}" "${asrc[@]}" -c:a pcm_s16le -f wav riff_wave.wav

# --- transport streams ---
# Two programs, each with MPEG-2 video and MPEG-1 Layer II audio.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" "${vsrc2[@]}" "${asrc2[@]}" \
    -map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video "${vflags[@]}" -c:a mp2 -b:a 128k \
    -program program_num=1:title=one:st=0:st=1 -program program_num=2:title=two:st=2:st=3 \
    -f mpegts ts_two_programs.ts
# 192-byte packets (4-byte time code before each sync byte): H.264 video and AC-3 audio.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v libx264 -preset ultrafast -x264-params keyint=12 -b:v 150k \
    -c:a ac3 -b:a 192k -f mpegts -mpegts_m2ts_mode 1 ts_m2ts_h264_ac3.m2ts

# --- program streams ---
# MPEG-2 program stream with AC-3 in private stream 1 (substream 0x80) and DVD navigation packs.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v mpeg2video "${vflags[@]}" -c:a ac3 -b:a 192k -f dvd ps_dvd_ac3.vob
# Plain MPEG-2 program stream (ffmpeg's vob muxer: no navigation packs) with MPEG audio.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v mpeg2video "${vflags[@]}" -c:a mp2 -b:a 128k -f vob ps_mpeg2_mp2.mpg
# MPEG-1 system stream from ffmpeg.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v mpeg1video "${vflags[@]}" -c:a mp2 -b:a 128k -f mpeg ps_mpeg1_ffmpeg.mpg
# MPEG-1 system stream from mplex (VCD-like generic MPEG-1 profile).
mplex -v 0 -f 1 -o ps_mpeg1_mplex.mpg es_video.m1v es_mp2_48k_192k.mp2 2>/dev/null
# DVD profile from mplex: MPEG-2 video with AC-3 audio.
mplex -v 0 -f 8 -o ps_mplex_dvd.vob es_video.m2v es_ac3_48k_192k.ac3 2>/dev/null

# ffprobe's view of every fixture, for the expectations written in README.md.
for f in *.mp2 *.mp3 *.adts *.ac3 *.m1v *.m2v *.h264 *.ts *.m2ts *.vob *.mpg; do
  {
    echo "== $f ($(stat -c %s "$f") bytes)"
    ffprobe -hide_banner -loglevel error -show_entries \
      format=format_name:program=program_id,program_num,pmt_pid,pcr_pid:stream=index,id,codec_name,codec_type \
      -of compact "$f"
  }
done > ffprobe_views.txt

mkdir -p ../../samples
cp ts_two_programs.ts ../../samples/two_programs.ts
cp ps_dvd_ac3.vob ../../samples/dvd_ac3.vob
cp ps_mpeg1_mplex.mpg ../../samples/mpeg1_system.mpg
