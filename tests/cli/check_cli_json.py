#!/usr/bin/env python3
"""Runs every mpgdmux subcommand with --json on the fixtures and checks the
output against docs/cli-schema.json, then checks that what the documents say
agrees with the files written and with the fixtures' references.

    check_cli_json.py TOOL SCHEMA SOURCE_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


# ---- a validator for the part of JSON Schema that cli-schema.json uses ----

TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "null": lambda v: v is None,
}
KNOWN = {"type", "properties", "required", "additionalProperties", "items", "minimum", "maximum",
         "enum", "pattern", "$ref", "$comment"}


def validate(value, schema, root, path):
    """Returns the list of violations of value against schema."""
    unknown = set(schema) - KNOWN
    if unknown:
        return ["%s: the schema uses %s, which this checker does not know" % (path, sorted(unknown))]
    if "$ref" in schema:
        target = root
        for part in schema["$ref"].lstrip("#/").split("/"):
            target = target[part]
        return validate(value, target, root, path)
    errors = []
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[t](value) for t in types):
            return ["%s: %r is not of type %s" % (path, value, "/".join(types))]
    if "enum" in schema and value not in schema["enum"]:
        errors.append("%s: %r is not one of %r" % (path, value, schema["enum"]))
    if TYPES["number"](value):
        if "minimum" in schema and value < schema["minimum"]:
            errors.append("%s: %r is below %r" % (path, value, schema["minimum"]))
        if "maximum" in schema and value > schema["maximum"]:
            errors.append("%s: %r is above %r" % (path, value, schema["maximum"]))
    if isinstance(value, str) and "pattern" in schema and not re.search(schema["pattern"], value):
        errors.append("%s: %r does not match %s" % (path, value, schema["pattern"]))
    if isinstance(value, dict):
        props = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                errors.append("%s: key %r missing" % (path, key))
        for key, item in value.items():
            if key in props:
                errors += validate(item, props[key], root, path + "." + key)
            elif schema.get("additionalProperties", True) is False:
                errors.append("%s: key %r is not in the schema" % (path, key))
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            errors += validate(item, schema["items"], root, "%s[%d]" % (path, i))
    return errors


def self_test(root):
    """The validator must reject what the schema forbids, or every check below is hollow."""
    good = {"num_programs": 1, "system_stream_type": 3, "num_titles": 0, "num_angles": 0,
            "file_size": 10, "ts_packet_size": 188, "es_flags": 0}
    file_schema = {"$ref": "#/$defs/file_info_struct"}
    cases = [(good, True),
             (dict(good, extra=1), False),
             ({k: v for k, v in good.items() if k != "es_flags"}, False),
             (dict(good, system_stream_type=5), False),
             (dict(good, file_size="10"), False),
             (dict(good, num_programs=True), False)]
    for value, ok in cases:
        if (not validate(value, file_schema, root, "self")) != ok:
            fail("validator self-test: %r should be %s" % (value, "accepted" if ok else "rejected"))


# ---- running the tool ----

def run(tool, args, cwd=None, stdin=None):
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
        p = subprocess.run([tool] + args, cwd=cwd, stdin=inp, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def document(tool, args, schema_name, root, **kw):
    """Runs the tool, parses its standard output as JSON and validates it; None on failure."""
    status, out, err = run(tool, args, **kw)
    label = "mpgdmux " + " ".join(args)
    if status != 0:
        fail("%s: exit status %d: %s" % (label, status, err.strip()))
        return None
    try:
        doc = json.loads(out)
    except ValueError as e:
        fail("%s: not JSON (%s): %s" % (label, e, out[:200]))
        return None
    errors = validate(doc, root[schema_name], root, schema_name)
    for error in errors:
        fail("%s: %s" % (label, error))
    return None if errors else doc


def check_info(tool, root, src):
    cases = [  # file, programs, streams per program, pids or stream ids of program 0
        ("samples/two_programs.ts", 2, [2, 2], ("pid", [256, 257])),
        ("tests/data/ts_m2ts_h264_ac3.m2ts", 1, [2], ("pid", [0x1011, 0x1100])),
        ("samples/dvd_ac3.vob", 1, [4], ("stream_id", [0xbf, 0xbf, 0xe0, 0xbd])),
        ("samples/mpeg1_system.mpg", 1, [2], ("stream_id", [0xe0, 0xc0])),
        ("tests/data/es_ac3_48k_192k.ac3", 1, [1], ("stream_id", [0xbd])),
        ("tests/data/dvd/VIDEO_TS/VTS_01_0.IFO", 1, [4], ("stream_id", [0xe0, 0xbd, 0xc1, 0xbd])),
        ("tests/data/mzl/ts.mzl", 1, None, None),
    ]
    for name, programs, streams, ids in cases:
        doc = document(tool, ["info", "--json", os.path.join(src, name)], "info", root)
        if doc is None:
            continue
        if doc["file"]["num_programs"] != programs or len(doc["programs"]) != programs:
            fail("info %s: %d programs expected" % (name, programs))
            continue
        if doc["name"] != os.path.join(src, name):
            fail("info %s: name is %r" % (name, doc["name"]))
        for p in doc["programs"]:
            if len(p["streams"]) != p["num_streams"]:
                fail("info %s: num_streams %d but %d streams" % (name, p["num_streams"], len(p["streams"])))
            for entry in [p] + p["streams"]:
                if len(entry["descriptors"]) != 2 * entry["descriptor_length"]:
                    fail("info %s: descriptors do not have descriptor_length bytes" % name)
        if streams and [p["num_streams"] for p in doc["programs"]] != streams:
            fail("info %s: streams per program %r, expected %r" % (name, [p["num_streams"] for p in doc["programs"]], streams))
        if ids and [s[ids[0]] for s in doc["programs"][0]["streams"]] != ids[1]:
            fail("info %s: %s of program 0 differ from %r" % (name, ids[0], ids[1]))
        if name.endswith(".IFO") and (doc["file"]["num_titles"], doc["file"]["num_angles"]) != (2, 1):
            fail("info %s: 2 titles and 1 angle expected" % name)


def check_demux(tool, root, src, work):
    # Title 2 of the DVD plays no subpicture: by default it is left out, with
    # --all it is selected and delivers nothing (no file, "no_data").
    for name, args, delivery, no_data in [
            ("samples/two_programs.ts", [], "copy", []),
            ("samples/dvd_ac3.vob", ["-p", "0", "-s", "2", "-s", "3", "--pull"], "pull", []),
            ("tests/data/dvd/VIDEO_TS/VTS_01_0.IFO", ["--dvd-title", "2"], "copy", []),
            ("tests/data/dvd/VIDEO_TS/VTS_01_0.IFO", ["--dvd-title", "2", "--all"], "copy", [3])]:
        out_dir = os.path.join(work, "demux-" + os.path.basename(name) + "".join(args[2:]))
        doc = document(tool, ["demux", os.path.join(src, name), "--json", "-o", out_dir] + args, "demux", root)
        if doc is None:
            continue
        if doc["delivery"] != delivery:
            fail("demux %s: delivery %r" % (name, doc["delivery"]))
        selected = args.count("-s") if "-s" in args else sum(1 for _ in doc["outputs"])
        if len(doc["outputs"]) != selected or not doc["outputs"]:
            fail("demux %s: %d outputs" % (name, len(doc["outputs"])))
        if [o["stream"] for o in doc["outputs"] if o["no_data"]] != no_data:
            fail("demux %s %s: the streams without data are not %r: %r" % (name, args, no_data, doc["outputs"]))
        for o in doc["outputs"]:
            path = o.get("path")
            if o["no_data"]:
                if path is not None or o["records"] or any(f.startswith("p0-s%d-" % o["stream"])
                                                           for f in os.listdir(out_dir)):
                    fail("demux %s: an output without data left a file or a path: %r" % (name, o))
                continue
            if not path or not os.path.isfile(path):
                fail("demux %s: output %r not written" % (name, path))
            elif os.path.getsize(path) != o["bytes"]:
                fail("demux %s: %s has %d bytes, the document says %d" % (name, path, os.path.getsize(path), o["bytes"]))
            if o["bytes"] > 0 and (o["records"] == 0 or o["first_pts"] < 0 or o["last_pts"] < o["first_pts"]):
                fail("demux %s: records or time stamps of %r" % (name, o))
    # The DVD title's video must be the bytes ffmpeg copies out of that title.
    video = os.path.join(work, "demux-VTS_01_0.IFO", "p0-s0-video.m2v")
    if os.path.isfile(video):
        crc = subprocess.run(["cksum", video], capture_output=True, text=True).stdout.split()[:2]
        with open(os.path.join(src, "tests/data/dvd/expected.txt")) as f:
            if "t2 m2v %s %s" % tuple(crc) not in f.read().splitlines():
                fail("demux --dvd-title 2: the video differs from title 2's")

    # --packets: one record per line; the sizes add up to the files written.
    name = os.path.join(src, "samples/dvd_ac3.vob")
    out_dir = os.path.join(work, "packets")
    status, out, err = run(tool, ["demux", name, "--packets", "-o", out_dir])
    if status != 0:
        fail("demux --packets: exit status %d: %s" % (status, err.strip()))
        return
    sizes = {}
    for i, line in enumerate(out.splitlines()):
        try:
            record = json.loads(line)
        except ValueError:
            fail("demux --packets: line %d is not JSON: %s" % (i + 1, line[:100]))
            return
        for error in validate(record, root["demux_packet"], root, "demux_packet"):
            fail("demux --packets line %d: %s" % (i + 1, error))
            return
        key = (record["program"], record["stream"])
        sizes[key] = sizes.get(key, 0) + record["size"]
        if record["stream"] == 3 and record["pts"] >= 0 and not record["header"].startswith("80"):
            fail("demux --packets: AC-3 packet without its substream header: %s" % line)
    written = {}
    for f in os.listdir(out_dir):
        m = re.match(r"p(\d+)-s(\d+)-", f)
        if m:
            written[(int(m.group(1)), int(m.group(2)))] = os.path.getsize(os.path.join(out_dir, f))
    if sizes != written or len(written) != 4:
        fail("demux --packets: record sizes %r differ from the files %r" % (sizes, written))


def check_stream(tool, root, src, work):
    for name, args, reference in [
            ("samples/two_programs.ts", ["--pid", "0x100"], ["-p", "0", "-s", "0"]),
            ("samples/mpeg1_system.mpg", ["--stream-id", "0xc0"], ["-p", "0", "-s", "1"])]:
        path = os.path.join(work, "stream.out")
        source = os.path.join(src, name)
        doc = document(tool, ["stream", "--json", "-o", path] + args, "stream", root, stdin=source)
        if doc is None:
            continue
        if doc["input_bytes"] != os.path.getsize(source):
            fail("stream %s: input_bytes %d, the file has %d" % (name, doc["input_bytes"], os.path.getsize(source)))
        if doc["path"] != path or doc["bytes"] != os.path.getsize(path) or doc["bytes"] == 0:
            fail("stream %s: path or bytes of %r" % (name, doc))
        if doc["records"] == 0 or doc["first_pts"] < 0:
            fail("stream %s: no records or time stamps in %r" % (name, doc))
        # Stream mode writes what file mode writes for the same stream.
        file_mode = document(tool, ["demux", source, "--json", "-o", os.path.join(work, "file-mode")] + reference,
                             "demux", root)
        if file_mode and file_mode["outputs"]:
            with open(path, "rb") as a, open(file_mode["outputs"][0]["path"], "rb") as b:
                if a.read() != b.read():
                    fail("stream %s: the payload differs from file mode's" % name)
    # Without a selection: the probe's catalogue, as info reports it, and one
    # file per stream, named and filled as demux does.
    for name in ["samples/two_programs.ts", "samples/mpeg1_system.mpg"]:
        source = os.path.join(src, name)
        out_dir = os.path.join(work, "stream-all-" + os.path.basename(name))
        doc = document(tool, ["stream", "--json", "-o", out_dir], "stream", root, stdin=source)
        info = document(tool, ["info", "--json", source], "info", root)
        demuxed = document(tool, ["demux", source, "--json", "-o", os.path.join(work, "demux-all")], "demux", root)
        if doc is None or info is None or demuxed is None:
            continue
        if doc["programs"] != info["programs"] or doc["probe_bytes"] != os.path.getsize(source):
            fail("stream %s: the catalogue or probe_bytes differ from info's: %r" % (name, doc))
        names = [os.path.basename(o["path"]) for o in doc["outputs"]]
        if names != [os.path.basename(o["path"]) for o in demuxed["outputs"]]:
            fail("stream %s: files %r, demux writes %r" % (name, names, demuxed["outputs"]))
        for o in doc["outputs"]:
            if not os.path.isfile(o["path"]) or os.path.getsize(o["path"]) != o["bytes"] or o["records"] == 0:
                fail("stream %s: output %r not written as the document says" % (name, o))


def check_index(tool, root, src):
    for ts, video in [("mpeg2_bframes", True), ("h264_bframes", True), ("mpeg2_interlaced", False)]:
        name = os.path.join(src, "tests/data/index", ts + ".ts")
        doc = document(tool, ["index", name, "--json"] + (["--video"] if video else []), "index", root)
        if doc is None:
            continue
        if not doc["complete"] or doc["stopped"] or doc["name"] != name:
            fail("index %s: complete, stopped or name wrong" % ts)
        for s in doc["streams"]:
            if s["count"] != len(s["entries"]):
                fail("index %s: count %d but %d entries" % (ts, s["count"], len(s["entries"])))
            for e in s["entries"]:
                for key in ("pts", "dts"):
                    seconds = e[key + "_seconds"]
                    if (e[key] < 0) != (seconds is None) or (seconds is not None and abs(seconds - e[key] / 27e6) > 1e-6):
                        fail("index %s: %s_seconds %r for %s %d" % (ts, key, seconds, key, e[key]))
        with open(os.path.join(src, "tests/data/index", ts + ".expected.txt")) as f:
            expected = [line.split() for line in f if line.strip()]
        videos = [s for s in doc["streams"] if s["stream_kind"] == 1]
        if len(videos) != 1:
            fail("index %s: %d video streams" % (ts, len(videos)))
            continue
        entries = videos[0]["entries"]
        if [e["packet_pos"] for e in entries] != [int(x[0]) for x in expected]:
            fail("index %s: video positions differ from ffprobe's" % ts)
        if [e["pts"] for e in entries] != [int(x[1]) * 300 for x in expected]:
            fail("index %s: video pts differ from ffprobe's" % ts)
        types = [" IPB"[e["picture_type"]] if e["picture_type"] < 4 else "?" for e in entries]
        if video and types != [x[3] for x in expected]:
            fail("index %s: picture types %s differ from ffprobe's" % (ts, "".join(types)))
        if not video and any(e["picture_type"] or e["temporal_reference"] != 65535 for e in entries):
            fail("index %s: pictures examined without --video" % ts)
        if any(e["packet_start"] != e["packet_pos"] for e in entries):
            fail("index %s: packet_start differs from packet_pos in a stream of 188-byte packets" % ts)
    # 192-byte packets: packet_pos is the sync byte, packet_start the 4-byte
    # time code before it, where ffprobe's positions point (its first video
    # packet of this file: pos 576, from ffprobe -show_packets -select_streams v:0).
    name = os.path.join(src, "tests/data/ts_m2ts_h264_ac3.m2ts")
    doc = document(tool, ["index", name, "--json"], "index", root)
    if doc is not None:
        with open(name, "rb") as f:
            data = f.read()
        entries = [e for s in doc["streams"] for e in s["entries"]]
        if any(e["packet_start"] != e["packet_pos"] - 4 or data[e["packet_pos"]] != 0x47 for e in entries):
            fail("index m2ts: packet_pos is not the sync byte 4 bytes after packet_start")
        if doc["streams"][0]["entries"][0]["packet_start"] != 576:
            fail("index m2ts: the first video entry does not start where ffprobe's first video packet does")


def check_analyze(tool, root, src, work):
    """analyze --json: every catalogue stream, with what demux writes for it."""
    for name in ["samples/two_programs.ts", "tests/data/ts_m2ts_h264_ac3.m2ts", "samples/dvd_ac3.vob",
                 "samples/mpeg1_system.mpg", "tests/data/es_ac3_48k_192k.ac3",
                 "tests/data/dvd/VIDEO_TS/VTS_01_0.IFO"]:
        source = os.path.join(src, name)
        doc = document(tool, ["analyze", "--json", source], "analyze", root)
        demuxed = document(tool, ["demux", source, "--json", "-o", os.path.join(work, "analyze-demux")], "demux", root)
        info = document(tool, ["info", "--json", source], "info", root)
        if doc is None or demuxed is None or info is None:
            continue
        if doc["name"] != source or {k: doc["file"][k] for k in info["file"]} != info["file"]:
            fail("analyze %s: name or file record differ from info's" % name)
        got = [(s["program"], s["stream"], s["records"], s["bytes"]) for s in doc["streams"]]
        want = [(o["program"], o["stream"], o["records"], o["bytes"]) for o in demuxed["outputs"]]
        if got != want:
            fail("analyze %s: records and bytes %r, demux delivers %r" % (name, got, want))
        for s in doc["streams"]:
            if (s["first_pts"], s["last_pts"]) != next((o["first_pts"], o["last_pts"]) for o in demuxed["outputs"]
                                                       if (o["program"], o["stream"]) == (s["program"], s["stream"])):
                fail("analyze %s: time stamps of stream %d/%d differ from demux's" % (name, s["program"], s["stream"]))
            if s["bytes"] and s["last_pts"] > s["first_pts"] >= 0 and not (s["duration_s"] and s["bitrate_bps"] and s["max_bitrate_bps"]):
                fail("analyze %s: stream %d/%d has time stamps but no duration or bitrate" % (name, s["program"], s["stream"]))
        longest = max([s["duration_s"] or 0 for s in doc["streams"]] + [0])
        if (doc["file"]["duration_s"] or 0) != longest:
            fail("analyze %s: file duration %r is not the longest stream's %r" % (name, doc["file"]["duration_s"], longest))


def check_usage(tool, src):
    """--help, --version and the documented exit status of the failures."""
    status, out, _ = run(tool, ["--version"])
    if status != 0 or not re.match(r"^mpgdmux \d+\.\d+\.\d+\n$", out):
        fail("--version: %d %r" % (status, out))
    sample = os.path.join(src, "samples/two_programs.ts")
    for command in ["info", "demux", "stream", "index", "analyze"]:
        status, out, _ = run(tool, [command, "--help"])
        if status != 0 or not out.startswith("usage: mpgdmux " + command) or "--json" not in out:
            fail("%s --help: status %d, or no usage line or --json in it" % (command, status))
        status, _, err = run(tool, [command, "--no-such-option", sample])
        if status != 2 or "--help" not in err:
            fail("%s --no-such-option: status %d (2 expected), or the message does not point to --help: %r"
                 % (command, status, err))
    for command in ["info", "demux", "index", "analyze"]:
        status, _, err = run(tool, [command, os.path.join(src, "no-such-file.ts"), "-o", tempfile.gettempdir()]
                             if command == "demux" else [command, os.path.join(src, "no-such-file.ts")])
        if status != 1 or not err.startswith("mpgdmux"):
            fail("%s of a missing file: status %d (1 expected): %r" % (command, status, err))
    status, _, _ = run(tool, ["index", os.path.join(src, "samples/dvd_ac3.vob")])
    if status != 1:
        fail("index of a program stream: status %d (1 expected)" % status)


def main():
    tool, schema_path, src = sys.argv[1:4]
    with open(schema_path) as f:
        root = json.load(f)
    self_test(root)
    with tempfile.TemporaryDirectory() as work:
        check_info(tool, root, src)
        check_demux(tool, root, src, work)
        check_stream(tool, root, src, work)
        check_index(tool, root, src)
        check_analyze(tool, root, src, work)
        check_usage(tool, src)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all mpgdmux JSON and usage checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
