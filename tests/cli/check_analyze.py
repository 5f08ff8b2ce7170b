#!/usr/bin/env python3
"""analyze --json against what is known of its fixtures (tests/data/analyze/expected.txt):
ffprobe's codec names, durations (within one frame) and video packet counts, the time
stamp jumps of a recording joined to itself, the bytes and records that demux delivers; with --damage the continuity gaps of packets
deleted at known places, with --psi the PMT version put at a known packet.

    check_analyze.py TOOL SOURCE_DIR [--damage] [--psi]
"""
import json
import os
import subprocess
import sys
import tempfile

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def run_json(tool, args):
    p = subprocess.run([tool] + args, capture_output=True, text=True)
    if p.returncode != 0:
        fail("mpgdmux %s: exit status %d: %s" % (" ".join(args), p.returncode, p.stderr.strip()))
        return None
    return json.loads(p.stdout)


def stream_of(doc, ident):
    """The analysed stream named by a PID (transport streams) or ffprobe's id of a PES stream."""
    ts = doc["file"]["system_stream_type"] == 3
    for s in doc["streams"]:
        if ts and s["pid"] == ident:
            return s
        if not ts and ident >= 0x100 and (s["stream_id"], s["substream_id"]) == (ident - 0x100, 0):
            return s
        if not ts and ident < 0x100 and s["stream_id"] in (0xbd, 0xbf) and s["substream_id"] == ident:
            return s
    return None


def main():
    tool, src = sys.argv[1], sys.argv[2]
    wanted = {"stream", "jumps"}
    if "--damage" in sys.argv[3:]:
        wanted.add("gaps")
    if "--psi" in sys.argv[3:]:
        wanted.add("psi")
    data = os.path.join(src, "tests/data/analyze")
    with open(os.path.join(data, "expected.txt")) as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    docs = {}

    def analysed(name):
        if name not in docs:
            docs[name] = run_json(tool, ["analyze", "--json", os.path.join(data, name)])
        return docs[name]

    with tempfile.TemporaryDirectory() as work:
        for row in rows:
            kind, name = row[0], row[1]
            if kind not in wanted:
                continue
            doc = analysed(name)
            if doc is None:
                continue
            if kind == "stream":
                ident, codec, duration, frame, packets = int(row[2], 16), row[3], float(row[4]), float(row[5]), row[6]
                s = stream_of(doc, ident)
                if s is None:
                    fail("%s: no stream %s" % (name, row[2]))
                    continue
                if s["codec"] != codec:
                    fail("%s %s: codec %r, ffprobe %s" % (name, row[2], s["codec"], codec))
                if s["duration_s"] is None or abs(s["duration_s"] - duration) > frame + 1e-6:
                    fail("%s %s: duration %r, ffprobe %.6f (one frame %.6f)" % (name, row[2], s["duration_s"], duration, frame))
                if packets != "-" and s["pes_packets"] != int(packets):
                    fail("%s %s: %d PES packets, ffprobe %s video packets" % (name, row[2], s["pes_packets"], packets))
            elif kind == "jumps":
                s = stream_of(doc, int(row[2], 16))
                duration, frame = float(row[4]), float(row[5])
                if s is None or s["pts_jumps"] != int(row[3]):
                    fail("%s %s: %r time stamp jumps, %s expected" % (name, row[2], s and s["pts_jumps"], row[3]))
                elif s["duration_s"] is None or abs(s["duration_s"] - duration) > frame + 1e-6:
                    fail("%s %s: duration %r over its jumps, %.6f expected" % (name, row[2], s["duration_s"], duration))
            elif kind == "gaps":
                pid, count = int(row[2], 16), int(row[3])
                positions = [] if row[4] == "-" else [int(x) for x in row[4].split(",")]
                s = stream_of(doc, pid)
                if s is None or s["continuity_gaps"] != count:
                    fail("%s PID 0x%x: %r continuity gaps, %d packets deleted" % (name, pid, s and s["continuity_gaps"], count))
                said = [w["position"] for w in doc["warnings"]
                        if w["message"].startswith("PID 0x%04X: continuity gap at byte" % pid)]
                if said != positions:
                    fail("%s PID 0x%x: gaps at %r, packets deleted before %r" % (name, pid, said, positions))
            elif kind == "psi":
                position, program, version = int(row[2]), int(row[3]), int(row[4])
                streams = [[int(x, 16) for x in item.split(":")] for item in row[5].split(",")]
                want = {"position": position, "table": "PMT", "program_number": program, "version": version,
                        "streams": [{"pid": p, "stream_type": t} for p, t in streams]}
                if want not in doc["psi_changes"]:
                    fail("%s: PSI change %r not among %r" % (name, want, doc["psi_changes"]))
        # What analyze counts is what demux delivers.
        for name, doc in docs.items():
            if doc is None:
                continue
            demuxed = run_json(tool, ["demux", os.path.join(data, name), "--json", "-o", os.path.join(work, name)])
            if demuxed is None:
                continue
            got = [(s["program"], s["stream"], s["records"], s["bytes"]) for s in doc["streams"]]
            # Streams a later PMT brings in are demux's own reading of a part of the file.
            want = [(o["program"], o["stream"], o["records"], o["bytes"]) for o in demuxed["outputs"]
                    if "from_byte" not in o]
            if got != want:
                fail("%s: records and bytes %r, demux delivers %r" % (name, got, want))
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("analyze agrees with ffprobe, demux%s on %d files" % (" and the known damage" if len(wanted) > 2 else "", len(docs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
