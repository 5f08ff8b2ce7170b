#!/bin/sh
# Makes the PES packet fixtures of the Python tests with ffmpeg (5.1, Debian 12):
#   hevc_bframes.ts  HEVC (libx265, B pictures, an IDR every 12) in 188-byte packets, with AAC audio
# The H.264 and MPEG-2 transport streams, the m2ts file and the program streams
# the tests also use are tests/data's (see its README).
set -eu
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=192x108:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 1 \
    -c:v libx265 -x265-params "keyint=12:min-keyint=12:bframes=3:log-level=error" -b:v 300k -pix_fmt yuv420p \
    -c:a aac -b:a 64k -f mpegts hevc_bframes.ts
