#!/usr/bin/env bash
# Regenerates the streams whose codecs the names table tells apart by stream_type
# and descriptors, or by their first frames, as ffmpeg 5.1 (Debian ffmpeg) and
# GStreamer 1.22 (gstreamer1.0-tools, -plugins-ugly, -plugins-bad) write them;
# every input is a generated test signal.
#   tests/data/make_codec_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
vsrc=(-f lavfi -i testsrc=size=64x64:rate=25:duration=0.2)
asrc=(-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2)
# HEVC, MP3 (stream_type 0x03, English), E-AC-3 (0x87, German), Opus and SMPTE 302M
# (0x06 with their registrations).
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -map 0 -map 1 -map 1 -map 1 -map 1 -c:v libx265 -x265-params log-level=none \
    -c:a:0 libmp3lame -c:a:1 eac3 -c:a:2 libopus -c:a:3 s302m -ac:a:3 2 -strict -2 \
    -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu ts_codecs.ts
# System B (DVB): AC-3 and E-AC-3 as 0x06 with their descriptors; MPEG-4 part 2
# video; DTS (0x82, French).
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -map 0 -map 1 -map 1 -map 1 -c:v mpeg4 -c:a:0 ac3 -c:a:1 eac3 -c:a:2 dca \
    -ac:a:2 2 -strict -2 -mpegts_flags system_b -metadata:s:a:2 language=fra ts_codecs_system_b.ts
# H.264 in program streams: named by GStreamer's stream map (stream_type 0x1b),
# and without a map by ffmpeg's vob muxer (the first NAL units tell), with MP3.
gst-launch-1.0 -q videotestsrc num-buffers=5 ! video/x-raw,width=64,height=64 ! x264enc ! h264parse ! mpegpsmux \
    ! filesink location=ps_gst_h264_map.mpg
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v libx264 -c:a libmp3lame -f vob ps_ffmpeg_h264_mp3.vob
# Blu-ray LPCM (0x80) in 192-byte packets, named by the program's HDMV registration.
"${ff[@]}" "${vsrc[@]}" "${asrc[@]}" -c:v libx264 -c:a pcm_bluray -f mpegts -mpegts_m2ts_mode 1 ts_m2ts_pcm_bluray.m2ts
