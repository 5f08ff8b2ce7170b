#!/usr/bin/env python3
"""extract_stream.py FILE PROGRAM STREAM OUT: one stream's payload to a file,
the bytes `mpgdmux demux` writes for it, then the same with a pull loop.

    $ python3 examples/python/extract_stream.py samples/dvd_ac3.vob 0 3 audio.ac3
    audio.ac3: 24576 bytes
    pull loop: 13 records, 24576 bytes, pts 14436000 .. 39492000
"""
import sys

import mpgdmux


def main(path, program, stream, out):
    with mpgdmux.open(path) as src:
        chosen = src.programs[program].streams[stream]
        print("%s: %d bytes" % (out, src.extract(chosen, out)))

        # The same stream by hand: each pulled payload is a memoryview into the
        # library's read window, valid until the next step, so it is counted
        # here and not kept (bytes(record.payload) would keep a copy).
        records = size = 0
        pts = []
        for record in src.packets(streams=[chosen], pull=True):
            records += 1
            size += len(record.payload)
            if record.pts >= 0:  # 27 MHz; only the first record of a PES packet has one
                pts.append(record.pts)
        print("pull loop: %d records, %d bytes, pts %d .. %d" % (records, size, pts[0] if pts else -1,
                                                                 pts[-1] if pts else -1))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: extract_stream.py FILE PROGRAM STREAM OUT")
    try:
        main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    except (mpgdmux.Error, IndexError) as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
