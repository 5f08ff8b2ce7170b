#!/bin/sh
# Makes the fixtures of the analyze checks and their expectations (expected.txt):
# small files from ffmpeg and GStreamer, measured by ffprobe, and damage made
# from them whose counts and positions are known (craft_damage.py).
# Needs ffmpeg/ffprobe, gst-launch-1.0 (x264, libav, base and good plugins) and python3.
#   tests/data/analyze/make_analyze_fixtures.sh
set -eu
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"
video="testsrc2=size=320x240:rate=25"
tone="sine=frequency=440:sample_rate=48000"

# H.264 with B pictures, AAC and AC-3: the broadcast shape.
$ff -f lavfi -i "$video" -f lavfi -i "$tone" -t 2 -map 0:v -map 1:a -map 1:a \
    -c:v libx264 -preset veryfast -bf 2 -g 12 -b:v 300k -pix_fmt yuv420p \
    -c:a:0 aac -b:a:0 64k -c:a:1 ac3 -b:a:1 96k -ac 2 ts_ffmpeg_h264.ts
# MPEG-2 video and MPEG audio from GStreamer's muxer.
gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=352,height=288,framerate=25/1 ! videoconvert \
    ! mpeg2enc format=3 bitrate=300 ! mpegvideoparse ! mpegtsmux name=m \
    ! filesink location=ts_gst_mpeg2.ts \
    audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert \
    ! avenc_mp2 bitrate=128000 ! mpegaudioparse ! m.
# A DVD-style program stream: MPEG-2 video and AC-3.
$ff -f lavfi -i "$video" -f lavfi -i "$tone" -t 2 -c:v mpeg2video -b:v 400k -g 12 -bf 2 \
    -c:a ac3 -b:a 96k -ac 2 -f vob ps_ffmpeg_mpeg2.vob
# The second part of a programme change: the same program on other PIDs.
$ff -f lavfi -i "$video" -f lavfi -i "$tone" -t 1 -map 0:v -map 1:a \
    -c:v libx264 -preset veryfast -bf 0 -g 25 -b:v 200k -pix_fmt yuv420p -c:a aac -b:a 64k \
    -streamid 0:0x200 -streamid 1:0x201 part_b.ts

python3 craft_damage.py
rm -f part_b.ts
