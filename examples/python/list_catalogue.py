#!/usr/bin/env python3
"""list_catalogue.py FILE: what a source carries, one line per stream.

    $ python3 examples/python/list_catalogue.py samples/two_programs.ts
    samples/two_programs.ts: TS, 109980 bytes, 2 programs
    program 0 (program_number 1, PMT pid 4096)
      stream 0: VIDEO, stream_type 0x02, pid 256, stream_id 0xe0
      ...
"""
import sys

import mpgdmux


def main(path):
    with mpgdmux.open(path) as src:
        print("%s: %s, %d bytes, %d programs" % (path, src.container.name, src.file_size, len(src.programs)))
        for program in src.programs:
            print("program %d (program_number %d, PMT pid %d)" % (program.index, program.program_number,
                                                                 program.pmt_pid))
            for s in program.streams:
                extra = ", descriptors %s" % s.descriptors.hex(" ") if s.descriptors else ""
                print("  stream %d: %s, stream_type 0x%02x, pid %d, stream_id 0x%02x, substream_id 0x%02x%s"
                      % (s.index, getattr(s.stream_kind, "name", s.stream_kind), s.stream_type, s.pid,
                         s.stream_id, s.substream_id, extra))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: list_catalogue.py FILE")
    try:
        main(sys.argv[1])
    except mpgdmux.Error as e:  # the library's own message, e.g. "Unknown file type"
        sys.exit("%s: %s" % (sys.argv[1], e))
