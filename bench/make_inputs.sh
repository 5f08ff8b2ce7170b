#!/bin/sh
# Makes the large benchmark inputs with ffmpeg, outside the repository.
#
#   bench/make_inputs.sh [directory]     (default: $MPGDMUX_BENCH_DIR or /tmp/mpgdmux-bench)
#
# Files made (existing ones are kept; delete them to remake):
#   ts-400.ts   ~400 MB transport stream: H.264 video, AAC and AC-3 audio
#   ts-40.ts    ~40 MB cut of the same content
#   ps-400.mpg  ~400 MB DVD-style program stream (2048-byte packs): MPEG-2 video, AC-3 audio
#   ps-40.mpg   ~40 MB cut of the same content
#   m2ts-400.m2ts, mpeg1-400.mpg, es-400.m2v (and their -40 cuts): the other
#               container kinds: 192-byte transport packets, an MPEG-1 system
#               stream (MPEG-1 video, MPEG audio layer II), an MPEG-2 video
#               elementary stream
#
# One short clip of each kind is encoded (noise on a test pattern keeps the
# encoder at its bit rate, so packets look like broadcast or DVD material),
# then looped with -stream_loop and -c copy, so the large files take seconds.
set -eu

dir=${1:-${MPGDMUX_BENCH_DIR:-/tmp/mpgdmux-bench}}
mkdir -p "$dir"
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"
clip_seconds=20

# Repeats of a clip so that the looped file reaches about target bytes.
loops_for() { # clip target_bytes
    size=$(stat -c %s "$1")
    echo $(( (${2} + size - 1) / size - 1 ))
}

make_loop() { # clip format target_bytes output
    if [ -s "$4" ]; then echo "kept $4"; return; fi
    n=$(loops_for "$1" "$3")
    $ff -stream_loop "$n" -i "$1" -map 0 -c copy -f "$2" "$4.part"
    mv "$4.part" "$4"
    echo "made $4 ($(stat -c %s "$4") bytes)"
}

ts_clip="$dir/clip-ts.mkv"
if [ ! -s "$ts_clip" ]; then
    $ff -f lavfi -i "testsrc2=size=1280x720:rate=25,noise=alls=12:allf=t" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t $clip_seconds -map 0:v -map 1:a -map 1:a \
        -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 4M -g 25 -pix_fmt yuv420p \
        -c:a:0 aac -b:a:0 192k -c:a:1 ac3 -b:a:1 448k -ac 2 "$ts_clip.part.mkv"
    mv "$ts_clip.part.mkv" "$ts_clip"
fi

ps_clip="$dir/clip-ps.mkv"
if [ ! -s "$ps_clip" ]; then
    $ff -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t $clip_seconds -map 0:v -map 1:a \
        -c:v mpeg2video -b:v 7M -maxrate 8M -bufsize 1835008 -g 12 -pix_fmt yuv420p \
        -c:a ac3 -b:a 448k -ac 2 "$ps_clip.part.mkv"
    mv "$ps_clip.part.mkv" "$ps_clip"
fi

mpeg1_clip="$dir/clip-mpeg1.mkv"
if [ ! -s "$mpeg1_clip" ]; then
    $ff -f lavfi -i "testsrc2=size=352x288:rate=25,noise=alls=12:allf=t" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100" \
        -t $clip_seconds -map 0:v -map 1:a \
        -c:v mpeg1video -b:v 6M -maxrate 6M -bufsize 1835008 -g 12 -pix_fmt yuv420p \
        -c:a mp2 -b:a 224k -ac 2 "$mpeg1_clip.part.mkv"
    mv "$mpeg1_clip.part.mkv" "$mpeg1_clip"
fi

make_loop "$ts_clip" mpegts 375000000 "$dir/ts-400.ts"
make_loop "$ps_clip" dvd 383000000 "$dir/ps-400.mpg"
if [ ! -s "$dir/m2ts-400.m2ts" ]; then
    n=$(loops_for "$ts_clip" 355000000)
    $ff -stream_loop "$n" -i "$ts_clip" -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 "$dir/m2ts-400.m2ts.part"
    mv "$dir/m2ts-400.m2ts.part" "$dir/m2ts-400.m2ts"
    echo "made $dir/m2ts-400.m2ts ($(stat -c %s "$dir/m2ts-400.m2ts") bytes)"
fi
make_loop "$mpeg1_clip" mpeg 390000000 "$dir/mpeg1-400.mpg"
if [ ! -s "$dir/es-400.m2v" ]; then
    n=$(loops_for "$ps_clip" 420000000)
    # (the raw video muxer complains of the repeated time stamps it never writes)
    $ff -loglevel fatal -stream_loop "$n" -i "$ps_clip" -map 0:v -c copy -f mpeg2video "$dir/es-400.m2v.part"
    mv "$dir/es-400.m2v.part" "$dir/es-400.m2v"
    echo "made $dir/es-400.m2v ($(stat -c %s "$dir/es-400.m2v") bytes)"
fi

# The small variants: the first 40 MB, cut at a packet boundary of each kind.
cut_file() { # input bytes_per_unit target_bytes output
    if [ -s "$4" ]; then echo "kept $4"; return; fi
    units=$(( $3 / $2 ))
    head -c $(( units * $2 )) "$1" > "$4.part"
    mv "$4.part" "$4"
    echo "made $4 ($(stat -c %s "$4") bytes)"
}
cut_file "$dir/ts-400.ts" 188 40000000 "$dir/ts-40.ts"
cut_file "$dir/ps-400.mpg" 2048 40000000 "$dir/ps-40.mpg"
cut_file "$dir/m2ts-400.m2ts" 192 40000000 "$dir/m2ts-40.m2ts"
cut_file "$dir/mpeg1-400.mpg" 2048 40000000 "$dir/mpeg1-40.mpg"
cut_file "$dir/es-400.m2v" 1 40000000 "$dir/es-40.m2v"
