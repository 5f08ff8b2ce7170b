#!/usr/bin/env python3
"""Makes the damaged fixtures from the clean ones and writes expected.txt:
ffprobe's view of each clean file (per stream: duration from its packets, and
the number of video packets), then the damage made here with its known counts
and positions. Run by make_analyze_fixtures.sh."""
import json
import subprocess
import zlib

P = 188


def packets(data):
    return [data[i:i + P] for i in range(0, len(data) - P + 1, P)]


def pid_of(p):
    return ((p[1] & 0x1f) << 8) | p[2]


def has_payload(p):
    return p[3] & 0x10


def starts_unit(p):
    return p[1] & 0x40


def crc32_mpeg(data):
    crc = 0xffffffff
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04c11db7 if crc & 0x80000000 else crc << 1) & 0xffffffff
    return crc


def ffprobe_streams(name):
    """(id, codec_type, duration in seconds from the packets, packet count, the
    most common packet duration: a frame) per stream."""
    info = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_packets", "-of", "json", name],
                                     capture_output=True, text=True, check=True).stdout)
    rows = []
    for s in info["streams"]:
        own = [p for p in info["packets"] if p["stream_index"] == s["index"] and "pts" in p]
        if not own:
            continue
        tb_num, tb_den = (int(x) for x in s["time_base"].split("/"))
        start = min(int(p["pts"]) for p in own)
        end = max(int(p["pts"]) + int(p.get("duration", 0)) for p in own)
        durations = [int(p.get("duration", 0)) for p in own]
        frame = max(set(durations), key=durations.count) * tb_num / tb_den
        rows.append((s["id"], s["codec_type"], (end - start) * tb_num / tb_den, len(own), frame, s["codec_name"]))
    return rows


def delete_packets(source, target, cuts):
    """Deletes the first packet with payload and no unit start of each (pid,
    fraction of the file) in cuts; returns {pid: [position of the first packet
    after each gap]} in the new file."""
    ps = packets(open(source, "rb").read())
    doomed = set()
    for pid, fraction in cuts:
        i = int(len(ps) * fraction)
        while not (pid_of(ps[i]) == pid and has_payload(ps[i]) and not starts_unit(ps[i])):
            i += 1
        doomed.add(i)
    kept = [p for i, p in enumerate(ps) if i not in doomed]
    with open(target, "wb") as f:
        f.write(b"".join(kept))
    gaps = {}
    new_index = 0
    for i, p in enumerate(ps):
        if i in doomed:
            # The next packet of the PID in the kept file follows the gap.
            pid = pid_of(p)
            j = i + 1
            while pid_of(ps[j]) != pid or j in doomed:
                j += 1
            gaps.setdefault(pid, []).append((j - sum(1 for d in doomed if d < j)) * P)
        else:
            new_index += 1
    return gaps


def with_pmt_version(data, pmt_pid, version):
    """data with every PMT section on pmt_pid set to version (CRC renewed)."""
    out = []
    for p in packets(data):
        p = bytearray(p)
        if pid_of(p) == pmt_pid and starts_unit(p):
            at = 4 + (1 + p[4] if p[3] & 0x20 else 0)
            at += 1 + p[at]  # pointer field
            length = ((p[at + 1] & 0x0f) << 8) | p[at + 2]
            p[at + 5] = (p[at + 5] & 0xc1) | (version << 1)
            body = bytes(p[at:at + 3 + length - 4])
            p[at + 3 + length - 4:at + 3 + length] = crc32_mpeg(body).to_bytes(4, "big")
        out.append(bytes(p))
    return b"".join(out)


def first_pmt_position(data, pmt_pid):
    for i, p in enumerate(packets(data)):
        if pid_of(p) == pmt_pid and starts_unit(p):
            return i * P
    raise SystemExit("no PMT")


def main():
    lines = ["# What analyze must find. 'stream FILE ID CODEC DURATION_S FRAME_S VIDEO_PACKETS': ffprobe's codec,",
             "# duration of the stream (first packet to the end of the last), frame, and packet count for video in a",
             "# transport stream (- for audio, which ffprobe counts in frames, and for program streams, whose PES",
             "# packets split pictures); ID is the PID, or ffprobe's 0x1e0 (stream_id 0xe0) / 0x80 (substream 0x80).",
             "# 'gaps FILE PID COUNT POSITIONS': packets deleted; 'psi FILE POSITION PROGRAM VERSION PID:TYPE,...';",
             "# 'jumps FILE PID COUNT DURATION_S FRAME_S': time stamps that go back, and the time covered all the same.",
             "# Made by make_analyze_fixtures.sh."]
    for name in ["ts_ffmpeg_h264.ts", "ts_gst_mpeg2.ts", "ps_ffmpeg_mpeg2.vob"]:
        for sid, kind, duration, count, frame, codec in ffprobe_streams(name):
            counted = kind == "video" and name.endswith(".ts")
            lines.append("stream %s %s %s %.6f %.6f %s" % (name, sid, codec, duration, frame, count if counted else "-"))

    gaps = delete_packets("ts_ffmpeg_h264.ts", "ts_damaged.ts",
                          [(0x100, 0.2), (0x100, 0.5), (0x100, 0.8), (0x101, 0.6)])
    for pid in (0x100, 0x101, 0x102):
        at = gaps.get(pid, [])
        lines.append("gaps ts_damaged.ts 0x%x %d %s" % (pid, len(at), ",".join(str(x) for x in at) or "-"))

    first = open("ts_ffmpeg_h264.ts", "rb").read()
    second = with_pmt_version(open("part_b.ts", "rb").read(), 0x1000, 1)
    with open("ts_pmt_change.ts", "wb") as f:
        f.write(first + second)
    lines.append("psi ts_pmt_change.ts %d 1 1 0x200:0x1b,0x201:0x0f" % (len(first) + first_pmt_position(second, 0x1000)))
    for pid in (0x100, 0x101, 0x102):
        lines.append("gaps ts_pmt_change.ts 0x%x 0 -" % pid)
    # The same recording twice: each stream's time stamps go back once, at the join.
    gst = open("ts_gst_mpeg2.ts", "rb").read()
    with open("ts_rejoined.ts", "wb") as f:
        f.write(gst + gst)
    for sid, _, duration, _, frame, _ in ffprobe_streams("ts_gst_mpeg2.ts"):
        lines.append("jumps ts_rejoined.ts %s 1 %.6f %.6f" % (sid, 2 * duration, frame))
    with open("expected.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
