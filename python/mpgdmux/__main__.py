"""python3 -m mpgdmux [--json] [--dvd-title N ...] FILE: the catalogue, as `mpgdmux info` prints it.

The text, the messages on standard error and the exit status are the
command's, word for word (its "mpgdmux info:" prefix included), so that a
script can use either; python/tests/test_module.py holds the two together.
"""
import argparse
import errno
import json
import os
import stat
import sys

from . import Container, Error, LibraryNotFound
from . import open as open_source
from ._catalogue import catalogue_json

PREFIX = "mpgdmux info: "
CONTAINER_NAMES = {
    Container.ES: "elementary stream", Container.MPEG1: "MPEG-1 system stream",
    Container.PS: "MPEG-2 program stream", Container.TS: "MPEG-2 transport stream", Container.PVA: "PVA stream",
}
KIND_NAMES = ("other", "video", "mpeg-audio", "ac3", "dvd-lpcm", "aes3", "dts", "sdds", "subpicture", "hdmv-lpcm",
              "dvd-pci", "dvd-dsi")
STREAM_TYPE_NAMES = {
    0: "none", 1: "MPEG-1 video", 2: "MPEG-2 video", 3: "MPEG-1 audio", 4: "MPEG-2 audio", 5: "private sections",
    6: "PES private data", 15: "AAC (ADTS)", 16: "MPEG-4 visual", 17: "AAC (LATM)", 27: "H.264 video",
    36: "HEVC video", 128: "private (LPCM)", 129: "AC-3 audio", 130: "private (DTS)", 135: "E-AC-3 audio",
}
NOT_RECOGNISED = ("no MPEG stream recognised in %s (mpgdmux reads MPEG program, transport and elementary streams, "
                  "DVD-Video and PVA)")
ID3_REFUSED = ("no MPEG stream recognised in %s: it begins with an ID3v2 tag (MP3 metadata), which mpgdmux does not "
               "read; remove the tag to read the audio behind it (for example: ffmpeg -i FILE -c:a copy "
               "-id3v2_version 0 OUT.mp3)")


def not_recognised(name):
    """The command's line for a file the library refused: an ID3v2 tag header
    (version and revision below 255, a size of four 7-bit bytes) is named."""
    try:
        with open(name, "rb") as f:
            head = f.read(10)
    except OSError:
        head = b""
    if len(head) == 10 and head[:3] == b"ID3" and head[3] < 255 and head[4] < 255 \
            and (head[6] | head[7] | head[8] | head[9]) & 0x80 == 0:
        return ID3_REFUSED % name
    return NOT_RECOGNISED % name


class Refused(Exception):
    """The lines the command says before or instead of a catalogue, with its exit status."""

    def __init__(self, status, *lines):
        super().__init__(*lines)
        self.status = status
        self.lines = lines


def hex_bytes(data):
    return " ".join("%02x" % b for b in data) if data else "-"


def pid_text(pid):
    return "%d (0x%04x)" % (pid, pid)


def kind_name(kind):
    return KIND_NAMES[kind] if 0 <= kind < len(KIND_NAMES) else "unknown"


def stream_type_name(stream_type, container):
    # An elementary stream's AAC is always ADTS: 15 and 17 tell the MPEG-2 and
    # MPEG-4 ID bit apart there, not ADTS and LATM.
    if container == Container.ES and stream_type in (15, 17):
        return "AAC (ADTS)"
    return STREAM_TYPE_NAMES.get(stream_type, "other")


def columns(rows):
    """Rows of cells in columns as wide as their widest cell; the last (descriptors) unpadded."""
    widths = [max(len(row[c]) for row in rows) for c in range(len(rows[0]))]
    return ["  " + " ".join(cell.ljust(w) for cell, w in zip(row[:-1], widths)) + " " + row[-1] for row in rows]


def catalogue_lines(name, file, programs, title=1):
    f = file
    ts = f.system_stream_type == Container.TS
    out = [name, "  %-20s %s (system_stream_type %d)" % ("container", CONTAINER_NAMES.get(f.system_stream_type,
                                                                                           "unknown"),
                                                         f.system_stream_type),
           "  %-20s %d bytes" % ("file_size", f.file_size), "  %-20s %d" % ("num_programs", f.num_programs)]
    if ts:
        out.append("  %-20s %d" % ("ts_packet_size", f.ts_packet_size))
    if f.es_flags:
        out.append("  %-20s 0x%x%s" % ("es_flags", f.es_flags, " (prefixed AC-3)" if f.es_flags & 1 else ""))
    if f.num_titles or f.num_angles:
        out += ["  %-20s %d" % ("num_titles", f.num_titles), "  %-20s %d" % ("num_angles", f.num_angles)]
    for p in programs:
        # A PAT entry with program_number 0 names the network information PID
        # (the fallback scan of a transport stream without PSI has no PID).
        if ts and p.program_number == 0 and p.pmt_pid != 0 and not p.streams:
            out += ["", "program %d: network information (PAT entry with program_number 0, not a program)" % p.index,
                    "  %-20s %s" % ("network_pid", pid_text(p.pmt_pid)),
                    "  %-20s %d" % ("section_syntax", p.section_syntax_indicator),
                    "  %-20s %d" % ("private_indicator", p.private_indicator),
                    "  %-20s %s" % ("section body", hex_bytes(p.descriptors))]
            continue
        out += ["", "program %d" % p.index, "  %-20s %d" % ("program_number", p.program_number)]
        if ts:
            out += ["  %-20s %s" % ("pmt_pid", pid_text(p.pmt_pid)), "  %-20s %s" % ("pcr_pid", pid_text(p.pcr_pid)),
                    "  %-20s %d" % ("section_syntax", p.section_syntax_indicator)]
        out += ["  %-20s %s" % ("descriptors", hex_bytes(p.descriptors)), "  %-20s %d" % ("num_streams", p.num_streams)]
        if p.streams:
            rows = [("#", "kind", "stream_type", "pid", "stream_id", "substream", "scrambled", "descriptors")]
            rows += [(str(s.index), kind_name(s.stream_kind),
                      "0x%02x %s" % (s.stream_type, stream_type_name(s.stream_type, f.system_stream_type)),
                      pid_text(s.pid), "0x%02x" % s.stream_id, "0x%02x" % s.substream_id,
                      "pes %d ts %d" % (s.pes_scrambling_control, s.ts_scrambling_control),
                      hex_bytes(s.descriptors) + ("  (not in title %d)" % title if s.stream_flags & 1 else ""))
                     for s in p.streams]
            out += [""] + columns(rows)
    return out


def title_sets_in(folder):
    """The title set IFO files (VTS_nn_0.IFO) in folder, sorted, as "a, b"."""
    try:
        names = os.listdir(folder or ".")
    except OSError:
        names = []
    return ", ".join(folder + n for n in sorted(names)
                     if len(n) == 12 and n[:4].upper() == "VTS_" and n[-6:].upper() == "_0.IFO")


def check_file(name):
    """The file itself, before the library sees it: one line for each way a name can fail to be a readable file."""
    try:
        if stat.S_ISDIR(os.stat(name).st_mode):
            folder = name if name.endswith("/") else name + "/"
            sets = title_sets_in(folder)
            raise Refused(1, PREFIX + "%s is a directory; give a file in it%s" % (
                name, " (a DVD-Video title set: %s)" % sets if sets else ""))
        os.close(os.open(name, os.O_RDONLY | os.O_NONBLOCK))  # a FIFO without a writer must not block here
    except OSError as e:
        reason = "No such file" if e.errno == errno.ENOENT else os.strerror(e.errno)
        raise Refused(1, PREFIX + "cannot open %s: %s" % (name, reason)) from None


def explain_failed_open(name, messages):
    """The library's messages and the command's line after them when the open failed."""
    lines = ["mpgdmux: %s" % m for m in messages]
    if name.upper().endswith("VIDEO_TS.IFO"):
        sets = title_sets_in(name[:name.rfind("/") + 1])
        lines.append(PREFIX + "%s describes the disc's menus; the titles live in the title sets' VTS_nn_0.IFO files%s"
                     % (name, ": " + sets if sets else ""))
    elif "Unknown file type" in messages:
        lines.append(PREFIX + not_recognised(name))
    return lines


def out_of_range(option, value, name, count, unit):
    return PREFIX + "%s %d: %s has %d %s%s, the highest is %d" % (option, value, name, count, unit,
                                                                 "" if count == 1 else "s", count)


def check_opened(src, name, settings):
    """What the open found, checked against what the command line asked for."""
    f = src.file
    if f.system_stream_type == Container.ES and not src.streams:
        raise Refused(1, PREFIX + (("%s is empty" % name) if f.file_size == 0 else not_recognised(name)))
    # The library opens title 1 for a title beyond the set's count and follows
    # no angle block for an angle beyond its angles: say so instead.
    title, angle = settings.get("dvd_title", 0), settings.get("dvd_angle", 0)
    if f.num_titles > 0 and not settings.get("dvd_menu") and title > f.num_titles:
        raise Refused(2, out_of_range("--dvd-title", title, name, f.num_titles, "title"))
    if f.num_titles > 0 and angle > f.num_angles:
        raise Refused(2, out_of_range("--dvd-angle", angle, name, f.num_angles, "angle"))
    if not name.upper().endswith(".IFO") and any(settings.get(k) for k in ("dvd_title", "dvd_angle", "dvd_menu")):
        raise Refused(2, PREFIX + "the --dvd- settings are for DVD-Video title sets (VTS_nn_0.IFO); %s is not one"
                      % name)


def parse_arguments(argv):
    """(FILE, --json, the settings given) from the command line; argparse reports mistakes (status 2)."""
    parser = argparse.ArgumentParser(prog="python3 -m mpgdmux",
                                     description="Print the catalogue of a source, as `mpgdmux info` does.")
    parser.add_argument("file", metavar="FILE")
    parser.add_argument("--json", action="store_true", help="print the catalogue as one JSON document")

    def number(flag, lowest, highest, text):
        def value(s):
            try:
                v = int(s, 0)
            except ValueError:
                raise argparse.ArgumentTypeError("needs a number") from None
            if not lowest <= v <= highest:
                raise argparse.ArgumentTypeError("%d is out of range: give %d to %d" % (v, lowest, highest))
            return v
        parser.add_argument(flag, type=value, metavar="N", help="%s, %d to %d" % (text, lowest, highest))

    # The values that mean something to the library, as the command takes them.
    number("--probe-mib", 1, 2047, "probe window in MiB")
    number("--search-mode", 0, 7, "when stream discovery may stop early")
    number("--dvd-title", 1, 99, "DVD-Video: title to open")
    number("--dvd-angle", 1, 9, "DVD-Video: angle to follow")
    parser.add_argument("--dvd-menu", action="store_true", help="DVD-Video: open the title set's menu")
    number("--dvd-menu-language", 0, 99, "DVD-Video menus: language unit")
    args = parser.parse_args(argv)
    settings = {"probe_size_mib": args.probe_mib, "stream_search_mode": args.search_mode,
                "dvd_title": args.dvd_title, "dvd_angle": args.dvd_angle,
                "dvd_menu": 1 if args.dvd_menu else None, "dvd_menu_language": args.dvd_menu_language}
    return args.file, args.json, {k: v for k, v in settings.items() if v is not None}


def main(argv=None):
    name, as_json, settings = parse_arguments(argv)
    try:
        check_file(name)
        try:
            src = open_source(name, **settings)
        except Error as e:
            raise Refused(1, *explain_failed_open(name, e.messages)) from None
        with src:
            check_opened(src, name, settings)
            if as_json:
                text = json.dumps(catalogue_json(name, src.file, src.programs)) + "\n"
            else:
                title = settings.get("dvd_title", 0)
                title = title if 1 <= title <= src.file.num_titles else 1
                text = "".join(line + "\n" for line in catalogue_lines(name, src.file, src.programs, title))
    except Refused as e:
        for line in e.lines:
            print(line, file=sys.stderr)
        return e.status
    except LibraryNotFound as e:
        print("mpgdmux: %s" % e, file=sys.stderr)
        return 1
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        hint = "; free some space or write to another disk" if e.errno in (errno.ENOSPC, errno.EDQUOT) else ""
        print(PREFIX + "cannot write standard output: %s%s" % (os.strerror(e.errno or errno.EIO), hint),
              file=sys.stderr)
        # Python flushes standard output again on the way out: let that go nowhere.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
