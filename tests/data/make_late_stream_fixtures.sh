#!/bin/sh
# Streams that begin late (ffmpeg 5.1, Debian 12); run in tests/data.
set -e
# A second MP2 audio (0xC1) that begins 2 s in, past byte 77,824: a test puts
# megabytes of padding packs before its pack to take it out of the probe window.
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
  -itsoffset 2 -f lavfi -i sine=frequency=880:duration=2 -map 0 -map 1 -map 2 \
  -c:v mpeg2video -b:v 200k -c:a mp2 -b:a 64k -f vob ps_late_audio.vob
# Two transport streams one after the other: the second's PMT (version 1, the
# same PMT PID 0x1000) adds an MP2 audio on PID 0x0110.
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v mpeg2video -b:v 150k -c:a mp2 -b:a 64k -f mpegts first.ts
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -f lavfi -i sine=frequency=880:duration=2 -map 0 -map 1 -map 2 -c:v mpeg2video -b:v 150k -c:a mp2 -b:a 64k \
  -tables_version 1 -streamid 0:0x100 -streamid 1:0x101 -streamid 2:0x110 -f mpegts second.ts
cat first.ts second.ts > ts_pmt_change.ts
rm first.ts second.ts
