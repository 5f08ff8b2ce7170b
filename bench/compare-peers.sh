#!/usr/bin/env bash
# Times mpgdmux against its peers and the floors on the same inputs, and prints
# the ratios the performance targets are stated in.
#
#   bench/compare-peers.sh [-b BUILD] [-B BUILD32] [-n RUNS] [--rss] [FILE ...]
#
#   -b BUILD    64-bit build directory with MPGDMUX_BUILD_BENCH=ON (default build)
#   -B BUILD32  a 32-bit build directory too: its mpgdmux is timed beside the 64-bit one
#   -n RUNS     runs of each command (default 5); the commands take turns, run by run
#   --rss       also measure peak RSS of `mpgdmux demux --all --null` with /usr/bin/time -v
#               on the 40 MB and 400 MB inputs
#   FILE        inputs (default: ts-400.ts and ps-400.mpg in $MPGDMUX_BENCH_DIR,
#               /tmp/mpgdmux-bench; make them with bench/make_inputs.sh)
#
# Each command is a whole process (open, probe, demultiplex, exit), timed as wall
# time; the table shows the best and the median run. Ratios use the best runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=build
build32=
runs=5
rss=0
files=()
while [[ $# -gt 0 ]]; do
    case $1 in
        -b) build=$2; shift 2 ;;
        -B) build32=$2; shift 2 ;;
        -n) runs=$2; shift 2 ;;
        --rss) rss=1; shift ;;
        -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
        *) files+=("$1"); shift ;;
    esac
done
dir=${MPGDMUX_BENCH_DIR:-/tmp/mpgdmux-bench}
if [[ ${#files[@]} -eq 0 ]]; then files=("$dir/ts-400.ts" "$dir/ps-400.mpg"); fi

tool=$build/mpgdmux
floor=$build/bench/bench_floor
lavf=$build/bench/bench_lavf_demux
for f in "$tool" "$floor"; do
    [[ -x $f ]] || { echo "missing $f: configure $build with -DMPGDMUX_BUILD_BENCH=ON and build" >&2; exit 1; }
done
tool32=
[[ -n $build32 ]] && tool32=$build32/mpgdmux

# One entry per timed command: label, command line.
labels=()
commands=()
add() { labels+=("$1"); commands+=("$2"); }

best=()
median=()
time_all() {
    local n=${#commands[@]} r i t0 t1
    local -a samples
    for ((i = 0; i < n; i++)); do samples[i]=""; done
    for ((r = 0; r < runs; r++)); do
        for ((i = 0; i < n; i++)); do
            t0=$EPOCHREALTIME
            if ! eval "timeout 300 ${commands[i]}" >/dev/null 2>&1; then
                echo "failed: ${commands[i]}" >&2
                samples[i]+="nan "
                continue
            fi
            t1=$EPOCHREALTIME
            samples[i]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }') "
        done
    done
    best=()
    median=()
    for ((i = 0; i < n; i++)); do
        read -r b m < <(tr ' ' '\n' <<<"${samples[i]}" | grep -v '^$' | sort -g |
            awk '{ v[NR] = $1 } END { if (NR == 0 || v[1] == "nan") print "nan nan"; else print v[1], v[int((NR + 1) / 2)] }')
        best[i]=$b
        median[i]=$m
    done
}

index_of() { # label
    local i
    for ((i = 0; i < ${#labels[@]}; i++)); do [[ ${labels[i]} == "$1" ]] && { echo "$i"; return; }; done
    echo -1
}

ratio() { # label_a label_b -> best(a) / best(b)
    local a b
    a=$(index_of "$1")
    b=$(index_of "$2")
    [[ $a -ge 0 && $b -ge 0 ]] || { echo nan; return; }
    awk -v x="${best[a]}" -v y="${best[b]}" 'BEGIN { if (y > 0 && x == x + 0) printf "%.2f", x / y; else print "nan" }'
}

check() { # description ratio limit
    local verdict
    verdict=$(awk -v r="$2" -v l="$3" 'BEGIN { if (r == "nan") print "n/a"; else if (r + 0 <= l + 0) print "met"; else print "NOT met" }')
    printf '  %-62s %6s  (limit %s)  %s\n' "$1" "$2" "$3" "$verdict"
}

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs per command: $runs"

for f in "${files[@]}"; do
    [[ -s $f ]] || { echo "missing input $f (run bench/make_inputs.sh)" >&2; exit 1; }
    size=$(stat -c %s "$f")
    sync=$(head -c 1 "$f" | od -An -tx1 | tr -d ' ')
    sync4=$(head -c 5 "$f" | tail -c 1 | od -An -tx1 | tr -d ' ')
    if [[ $sync == 47 || $sync4 == 47 ]]; then kind=ts; else kind=ps; fi
    # The peers get one sink per audio and video stream.
    nstreams=$(ffprobe -v error -show_entries stream=index,codec_type -of csv=p=0 "$f" 2>/dev/null | sort -u |
        grep -c -E '^[0-9]+,(video|audio)' || true)
    [[ $nstreams -gt 0 ]] || nstreams=1
    labels=()
    commands=()
    add "mpgdmux all streams, copy" "$tool demux '$f' --all --null"
    add "mpgdmux first stream, copy" "$tool demux '$f' -s 0 --null"
    add "mpgdmux all streams, pull" "$tool demux '$f' --all --null --pull"
    [[ $kind == ts ]] && add "mpgdmux index, pictures" "$tool index '$f' --video --null"
    [[ -n $tool32 ]] && add "mpgdmux 32-bit all streams, copy" "$tool32 demux '$f' --all --null"
    [[ -n $tool32 ]] && add "mpgdmux 32-bit all streams, pull" "$tool32 demux '$f' --all --null --pull"
    if [[ -x $lavf ]]; then
        add "libavformat, parsing off" "$lavf '$f'"
        add "libavformat, parsing on" "$lavf --parse '$f'"
    fi
    if command -v gst-launch-1.0 >/dev/null 2>&1; then
        demuxer=tsdemux
        [[ $kind == ps ]] && demuxer=mpegpsdemux
        sinks=""
        for ((s = 0; s < nstreams; s++)); do sinks+=" d. ! fakesink sync=false async=false"; done
        add "GStreamer $demuxer" "gst-launch-1.0 -q filesrc location='$f' blocksize=1048576 ! $demuxer name=d$sinks"
    fi
    add "floor: read()" "$floor read '$f'"
    add "floor: header walk" "$floor $kind-walk '$f'"
    add "floor: header walk + copy" "$floor $kind-copy '$f'"
    if [[ $kind == ts ]]; then
        # What the interface alone costs: one step per packet, a record per packet.
        add "floor: step + put_bytes + record" "$floor ts-records '$f'"
        add "floor: step + pull record" "$floor ts-handout '$f'"
    fi

    echo
    echo "== $f ($kind, $size bytes)"
    time_all
    printf '  %-36s %9s %9s %9s %8s %8s\n' command "best s" "median s" "MB/s" "/copy" "/walk"
    c=$(index_of "floor: header walk + copy")
    w=$(index_of "floor: header walk")
    for ((i = 0; i < ${#labels[@]}; i++)); do
        awk -v l="${labels[i]}" -v b="${best[i]}" -v m="${median[i]}" -v s="$size" -v c="${best[c]}" -v w="${best[w]}" \
            'BEGIN { if (b == "nan") { printf "  %-36s %9s\n", l, "failed"; exit }
                     printf "  %-36s %9.4f %9.4f %9.0f %8.2f %8.2f\n", l, b, m, s / b / 1e6, b / c, b / w }'
    done
    echo "  targets:"
    check "all streams, copy / walk+copy floor" "$(ratio "mpgdmux all streams, copy" "floor: header walk + copy")" 1.5
    check "first stream / all streams" "$(ratio "mpgdmux first stream, copy" "mpgdmux all streams, copy")" 1.0
    check "pull / header walk" "$(ratio "mpgdmux all streams, pull" "floor: header walk")" 1.2
    if [[ $kind == ts ]]; then
        check "index with pictures / header walk" "$(ratio "mpgdmux index, pictures" "floor: header walk")" 2.0
        echo "  the interface's own cost (one step and one record per transport packet):"
        printf '  %-62s %6s\n' "step + put_bytes + record / walk+copy floor" \
            "$(ratio "floor: step + put_bytes + record" "floor: header walk + copy")"
        printf '  %-62s %6s\n' "step + pull record / header walk" "$(ratio "floor: step + pull record" "floor: header walk")"
        printf '  %-62s %6s\n' "mpgdmux all streams, copy / step + put_bytes + record" \
            "$(ratio "mpgdmux all streams, copy" "floor: step + put_bytes + record")"
        printf '  %-62s %6s\n' "mpgdmux all streams, pull / step + pull record" \
            "$(ratio "mpgdmux all streams, pull" "floor: step + pull record")"
    fi
    if [[ -x $lavf ]]; then
        echo "  against the peers (peer time / mpgdmux time):"
        printf '  %-62s %6s\n' "libavformat, parsing off" "$(ratio "libavformat, parsing off" "mpgdmux all streams, copy")"
        printf '  %-62s %6s\n' "libavformat, parsing on" "$(ratio "libavformat, parsing on" "mpgdmux all streams, copy")"
    fi
    [[ $(index_of "GStreamer $demuxer") -ge 0 ]] &&
        printf '  %-62s %6s\n' "GStreamer $demuxer" "$(ratio "GStreamer $demuxer" "mpgdmux all streams, copy")"
done

if [[ $rss -eq 1 ]]; then
    echo
    echo "== peak RSS of mpgdmux demux --all --null (/usr/bin/time -v)"
    for stem in ts ps; do
        for mb in 40 400; do
            f=$(ls "$dir/$stem-$mb".* 2>/dev/null | head -1 || true)
            [[ -n $f ]] || continue
            for t in "$tool" ${tool32:+"$tool32"}; do
                kb=$(/usr/bin/time -v "$t" demux "$f" --all --null 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
                printf '  %-44s %8s KiB\n' "$(basename "$f") ($t)" "$kb"
            done
        done
    done
fi
