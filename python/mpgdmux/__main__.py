"""python3 -m mpgdmux [--json] [--dvd-title N ...] FILE: the catalogue, as `mpgdmux info` prints it."""
import argparse
import json
import sys

from . import Container, Error, LibraryNotFound
from . import open as open_source
from ._catalogue import catalogue_json

CONTAINER_NAMES = {
    Container.ES: "elementary stream", Container.MPEG1: "MPEG-1 system stream",
    Container.PS: "MPEG-2 program stream", Container.TS: "MPEG-2 transport stream", Container.PVA: "PVA stream",
}
KIND_NAMES = ("other", "video", "mpeg-audio", "ac3", "dvd-lpcm", "aes3", "dts", "sdds", "subpicture", "hdmv-lpcm",
              "dvd-pci", "dvd-dsi")
STREAM_TYPE_NAMES = {
    0: "none", 1: "MPEG-1 video", 2: "MPEG-2 video", 3: "MPEG-1 audio", 4: "MPEG-2 audio", 5: "private sections",
    6: "PES private data", 15: "AAC ADTS", 16: "MPEG-4 visual", 17: "AAC LATM", 27: "H.264 video",
    36: "HEVC video", 128: "private (LPCM)", 129: "AC-3 audio", 130: "private (DTS)", 135: "E-AC-3 audio",
}


def hex_bytes(data):
    return " ".join("%02x" % b for b in data) if data else "-"


def pid_text(pid):
    return "%d (0x%04x)" % (pid, pid)


def kind_name(kind):
    return KIND_NAMES[kind] if 0 <= kind < len(KIND_NAMES) else "unknown"


def print_catalogue(name, src, out=sys.stdout):
    f = src.file
    ts = f.system_stream_type == Container.TS
    w = out.write
    w("%s\n" % name)
    w("  %-20s %s (system_stream_type %d)\n" % ("container", CONTAINER_NAMES.get(f.system_stream_type, "unknown"),
                                               f.system_stream_type))
    w("  %-20s %d bytes\n" % ("file_size", f.file_size))
    w("  %-20s %d\n" % ("num_programs", f.num_programs))
    if ts:
        w("  %-20s %d\n" % ("ts_packet_size", f.ts_packet_size))
    if f.es_flags:
        w("  %-20s 0x%x%s\n" % ("es_flags", f.es_flags, " (prefixed AC-3)" if f.es_flags & 1 else ""))
    if f.num_titles or f.num_angles:
        w("  %-20s %d\n  %-20s %d\n" % ("num_titles", f.num_titles, "num_angles", f.num_angles))
    for p in src.programs:
        w("\nprogram %d\n" % p.index)
        w("  %-20s %d\n" % ("program_number", p.program_number))
        if ts:
            w("  %-20s %s\n" % ("pmt_pid", pid_text(p.pmt_pid)))
            w("  %-20s %s\n" % ("pcr_pid", pid_text(p.pcr_pid)))
            w("  %-20s %d\n" % ("section_syntax", p.section_syntax_indicator))
            if p.program_number == 0:
                w("  %-20s %d\n" % ("private_indicator", p.private_indicator))
        w("  %-20s %s\n" % ("descriptors", hex_bytes(p.descriptors)))
        w("  %-20s %d\n" % ("num_streams", p.num_streams))
        if not p.streams:
            continue
        w("\n  %-3s %-11s %-24s %-15s %-9s %-9s %-10s %s\n" % ("#", "kind", "stream_type", "pid", "stream_id",
                                                               "substream", "scrambled", "descriptors"))
        for s in p.streams:
            stream_type = "0x%02x %s" % (s.stream_type, STREAM_TYPE_NAMES.get(s.stream_type, "other"))
            scrambled = "pes %d ts %d" % (s.pes_scrambling_control, s.ts_scrambling_control)
            w("  %-3d %-11s %-24s %-15s 0x%02x      0x%02x      %-10s %s\n" % (
                s.index, kind_name(s.stream_kind), stream_type, pid_text(s.pid), s.stream_id, s.substream_id,
                scrambled, hex_bytes(s.descriptors)))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m mpgdmux",
                                     description="Print the catalogue of a source, as `mpgdmux info` does.")
    parser.add_argument("file", metavar="FILE")
    parser.add_argument("--json", action="store_true", help="print the catalogue as one JSON document")
    parser.add_argument("--probe-mib", type=lambda s: int(s, 0), help="probe window in MiB")
    parser.add_argument("--search-mode", type=lambda s: int(s, 0), help="when stream discovery may stop early")
    parser.add_argument("--dvd-title", type=lambda s: int(s, 0), help="DVD-Video: title to open, from 1")
    parser.add_argument("--dvd-angle", type=lambda s: int(s, 0), help="DVD-Video: angle to follow, from 1")
    parser.add_argument("--dvd-menu", action="store_true", help="DVD-Video: open the title set's menu")
    parser.add_argument("--dvd-menu-language", type=lambda s: int(s, 0), help="DVD-Video menus: language unit")
    args = parser.parse_args(argv)
    settings = {"probe_size_mib": args.probe_mib, "stream_search_mode": args.search_mode,
                "dvd_title": args.dvd_title, "dvd_angle": args.dvd_angle,
                "dvd_menu": 1 if args.dvd_menu else None, "dvd_menu_language": args.dvd_menu_language}
    try:
        with open_source(args.file, **{k: v for k, v in settings.items() if v is not None}) as src:
            if args.json:
                json.dump(catalogue_json(args.file, src.file, src.programs), sys.stdout)
                sys.stdout.write("\n")
            else:
                print_catalogue(args.file, src)
    except (Error, LibraryNotFound) as e:
        print("mpgdmux: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
