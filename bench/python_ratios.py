#!/usr/bin/env python3
"""How much the Python layer costs against the mpgdmux command on the same file.

    bench/python_ratios.py [FILE] [--build DIR] [-n RUNS] [-k TEXT] [--scratch DIR]

FILE defaults to ts-400.ts in $MPGDMUX_BENCH_DIR (or /tmp/mpgdmux-bench), made
by bench/make_inputs.sh; DIR (default build-ci/64) holds libmpgdmux.so.1 and
the mpgdmux command. Each case runs RUNS times (default 5), the command and
Python taking turns, and the best times are compared. Both sides are timed
after the open: the command prints its own demultiplexing or index time, the
Python side is timed around the loop in this process. The CPU ratio compares
CPU times instead (the command's process less an `mpgdmux info` process),
which a busy machine disturbs less.

Then whole processes side by side, timed from outside from start to exit:
pes_packets() (bytes, and view=True) over the video against PyAV's `for p in c.demux(v): bytes(p)`
(Debian's python3-av), and extract() to a file against `mpgdmux demux`
writing the same stream (both into --scratch).
"""
import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def command_seconds(tool, args):
    """(the time the command prints, the CPU time of its whole process)."""
    process = subprocess.Popen([str(tool)] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    text = process.stdout.read() + process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = 0  # reaped here
    if status != 0:
        raise RuntimeError("mpgdmux %s failed: %s" % (" ".join(args), text))
    found = re.search(r" in (\d+\.\d+) s", text)
    return (float(found.group(1)) if found else None), usage.ru_utime + usage.ru_stime


def python_cases(mpgdmux, path):
    def pull_all(src):
        n = 0
        for r in src.packets(pull=True):
            n += len(r.payload)
        return n

    def copy_all(src):
        n = 0
        for r in src.packets():
            n += len(r.payload)
        return n

    def pull_one(src):
        n = 0
        for r in src.packets(streams=[(0, 0)], pull=True):
            n += len(r.payload)
        return n

    def pes_video(src):
        n = 0
        for p in src.pes_packets([(0, 0)]):
            n += len(p.data)
        return n

    def pes_video_views(src):
        n = 0
        for p in src.pes_packets([(0, 0)], view=True):
            n += len(p.data)
        return n

    return [
        # name, Python loop, the command doing the same work
        ("for r in src.packets(pull=True): n += len(r.payload)", pull_all,
         ["demux", path, "--all", "--pull", "--null"]),
        ("for r in src.packets(): n += len(r.payload)  (copy)", copy_all, ["demux", path, "--all", "--null"]),
        ("for r in src.packets(streams=[(0, 0)], pull=True): ...", pull_one,
         ["demux", path, "-p", "0", "-s", "0", "--pull", "--null"]),
        ("src.extract((0, 0), os.devnull)", lambda src: src.extract((0, 0), os.devnull),
         ["demux", path, "-p", "0", "-s", "0", "--pull", "--null"]),
        ("for p in src.pes_packets([(0, 0)]): n += len(p.data)", pes_video,
         ["demux", path, "-p", "0", "-s", "0", "--pull", "--null"]),
        ("for p in src.pes_packets([(0, 0)], view=True): ...", pes_video_views,
         ["demux", path, "-p", "0", "-s", "0", "--pull", "--null"]),
        ("src.index()  (video=True)", lambda src: sum(len(v) for v in src.index(video=True).values()),
         ["index", path, "--video", "--null"]),
        ("src.index(video=False)", lambda src: sum(len(v) for v in src.index(video=False).values()),
         ["index", path, "--null"]),
    ]


# Whole processes, side by side: each line is one `python3 -c` (or the
# command) run from start to exit, timed from outside (wall time).
PYAV_DEMUX = """
import av, sys
c = av.open(sys.argv[1]); v = c.streams.video[0]; n = 0
for p in c.demux(v):
    n += len(bytes(p))
print(n)
"""
PES_PACKETS = """
import mpgdmux, sys
with mpgdmux.open(sys.argv[1]) as src:
    video = [s for s in src.streams if s.stream_kind == mpgdmux.StreamKind.VIDEO][0]
    n = 0
    for p in src.pes_packets([video]):
        n += len(p.data)
print(n)
"""
PES_VIEWS = PES_PACKETS.replace("pes_packets([video])", "pes_packets([video], view=True)")
EXTRACT = """
import mpgdmux, sys
with mpgdmux.open(sys.argv[1]) as src:
    print(src.extract((0, 0), sys.argv[2]))
"""


def process_seconds(argv, env):
    started = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = process.communicate()
    wall = time.perf_counter() - started
    if process.returncode != 0:
        raise RuntimeError("%s failed: %s" % (argv[:3], err.decode()[-500:]))
    return wall


def whole_processes(build, path, runs, scratch):
    """Times each (name, ours argv, peer argv) case and prints the best of runs and peer/ours."""
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), MPGDMUX_LIBRARY=str(build / "libmpgdmux.so.1"))
    python = "/usr/bin/python3"
    out_file = os.path.join(scratch, "python-extract.bin")
    cases = [
        ("pes_packets over the video vs PyAV's demux(video) with bytes(p)",
         [python, "-c", PES_PACKETS, path], [python, "-c", PYAV_DEMUX, path]),
        ("pes_packets(view=True) over the video vs PyAV's demux(video)",
         [python, "-c", PES_VIEWS, path], [python, "-c", PYAV_DEMUX, path]),
        ("extract((0, 0), file) vs mpgdmux demux -p 0 -s 0 -o DIR",
         [python, "-c", EXTRACT, path, out_file], [str(build / "mpgdmux"), "demux", path, "-p", "0", "-s", "0",
                                                    "-o", os.path.join(scratch, "python-demux")]),
    ]
    print("\nWhole processes (best of %d, side by side)" % runs)
    print("%-66s %9s %9s %7s" % ("case", "ours s", "peer s", "peer/ours"))
    for name, ours, peer in cases:
        best = [float("inf")] * 2
        for _ in range(runs):
            best[0] = min(best[0], process_seconds(ours, env))
            best[1] = min(best[1], process_seconds(peer, env))
        print("%-66s %9.3f %9.3f %7.2f" % (name, best[0], best[1], best[1] / best[0]))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    bench_dir = os.environ.get("MPGDMUX_BENCH_DIR", "/tmp/mpgdmux-bench")
    parser.add_argument("file", nargs="?", default=os.path.join(bench_dir, "ts-400.ts"))
    parser.add_argument("--build", default=str(ROOT / "build-ci" / "64"))
    parser.add_argument("-n", type=int, default=5, help="runs of each case (the best is kept)")
    parser.add_argument("-k", default="", help="only the cases whose name contains this text")
    parser.add_argument("--scratch", default=bench_dir, help="where the extract cases write (default the inputs' "
                        "directory)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    os.environ.setdefault("MPGDMUX_LIBRARY", str(build / "libmpgdmux.so.1"))
    sys.path.insert(0, str(ROOT / "python"))
    import mpgdmux

    if not os.path.exists(args.file):
        sys.exit("%s is missing: make it with bench/make_inputs.sh" % args.file)
    size = os.path.getsize(args.file)
    print("%s: %.1f MB; library %s; best of %d runs; load average %.1f"
          % (args.file, size / 1e6, mpgdmux.library().path, args.n, os.getloadavg()[0]))
    # CPU time, which a busy machine disturbs less than wall time: the
    # command's process less that of `mpgdmux info` (start-up and open).
    start_up = min(command_seconds(build / "mpgdmux", ["info", args.file])[1] for _ in range(args.n))
    print("%-56s %10s %10s %7s %9s %9s" % ("Python", "command s", "Python s", "ratio", "CPU ratio", "Python MB/s"))
    with mpgdmux.open(args.file) as src:
        for name, loop, command in python_cases(mpgdmux, args.file):
            if args.k not in name:
                continue
            wall = [float("inf")] * 2
            cpu = [float("inf")] * 2
            for _ in range(args.n):
                printed, used = command_seconds(build / "mpgdmux", command)
                wall[0], cpu[0] = min(wall[0], printed), min(cpu[0], used - start_up)
                started, started_cpu = time.perf_counter(), time.process_time()
                loop(src)
                wall[1] = min(wall[1], time.perf_counter() - started)
                cpu[1] = min(cpu[1], time.process_time() - started_cpu)
            print("%-56s %10.3f %10.3f %7.2f %9.2f %9.0f" % (name, wall[0], wall[1], wall[1] / wall[0],
                                                              cpu[1] / cpu[0], size / 1e6 / wall[1]))
            sys.stdout.flush()
    whole_processes(build, args.file, args.n, args.scratch)


if __name__ == "__main__":
    main()
