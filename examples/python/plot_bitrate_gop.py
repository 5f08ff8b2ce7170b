#!/usr/bin/env python3
"""plot_bitrate_gop.py FILE.ts OUT.png: one picture of a transport stream.

Top: the bit rate of every PID over time, from the delivered records (their
payload sizes, placed at the last time stamp seen on the PID). Bottom: the
GOP pattern, the I/P/B type of every picture of the first video stream, from
the index (in stream order, as the pictures are sent).

    $ python3 examples/python/plot_bitrate_gop.py tests/data/index/mpeg2_bframes.ts gop.png
"""
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import mpgdmux  # noqa: E402

CLOCK = 27e6  # time stamps count a 27 MHz clock
PICTURE_TYPES = {1: ("I", "tab:red"), 2: ("P", "tab:blue"), 3: ("B", "tab:green"), 4: ("D", "tab:gray")}


def bitrate(src, bucket_seconds):
    """{pid: (bucket start times in s, kbit/s)} from the delivered records."""
    streams = {(s.program, s.index): s for s in src.streams}
    sizes, clocks = {}, {}
    for r in src.packets(pull=True):  # only sizes and time stamps: nothing kept
        key = (r.program, r.stream)
        if r.pts >= 0:
            clocks[key] = r.pts
        if key in clocks:
            bucket = int(clocks[key] / CLOCK / bucket_seconds)
            per_bucket = sizes.setdefault(streams[key].pid, {})
            per_bucket[bucket] = per_bucket.get(bucket, 0) + r.size
    out = {}
    for pid, per_bucket in sizes.items():
        buckets = np.arange(min(per_bucket), max(per_bucket) + 1)
        rates = np.array([per_bucket.get(b, 0) for b in buckets]) * 8 / bucket_seconds / 1000
        out[pid] = (buckets * bucket_seconds, rates)
    return out


def main(path, png):
    with mpgdmux.open(path) as src:
        if src.container != mpgdmux.Container.TS:
            sys.exit("%s: not a transport stream (the index needs one)" % path)
        video = [s for s in src.streams if s.stream_kind == mpgdmux.StreamKind.VIDEO]
        index = src.index(video=True)
        rates = bitrate(src, bucket_seconds=0.2)

    figure, (top, bottom) = plt.subplots(2, 1, figsize=(9, 6), constrained_layout=True)
    for pid, (seconds, kbits) in sorted(rates.items()):
        top.step(seconds, kbits, where="post", label="PID 0x%04x" % pid)
    top.set_xlabel("time (s, from the PES time stamps)")
    top.set_ylabel("kbit/s")
    top.set_title("bit rate per PID: %s" % path)
    top.legend()
    if video:
        entries = index[(video[0].program, video[0].index)]
        if mpgdmux.INDEX_DTYPE is not None:
            types = entries["picture_type"]
        else:
            types = np.array([e[3] for e in entries])
        for code, (letter, colour) in PICTURE_TYPES.items():
            where = np.nonzero(types == code)[0]
            if len(where) == 0:
                continue
            bottom.bar(where, np.full(len(where), {"I": 3, "P": 2}.get(letter, 1)), color=colour, width=0.8,
                       label="%s (%d)" % (letter, len(where)))
        bottom.set_xlabel("picture (stream order)")
        bottom.set_yticks([])
        bottom.set_title("GOP pattern of PID 0x%04x: %s" % (video[0].pid, "".join(
            PICTURE_TYPES.get(int(t), ("?",))[0] for t in types[:40])))
        bottom.legend(ncol=4)
    figure.savefig(png, dpi=80)
    print("%s: %d PIDs, %d pictures" % (png, len(rates), len(types) if video else 0))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot_bitrate_gop.py FILE.ts OUT.png")
    try:
        main(sys.argv[1], sys.argv[2])
    except mpgdmux.Error as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
