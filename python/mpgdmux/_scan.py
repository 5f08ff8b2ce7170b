"""Many files analysed at once: `mpgdmux analyze --json` run for each, in a
local pool of command processes or on a Dask cluster.

The analysis is the command's (one implementation); this module finds the
command, runs it once per file and gathers its JSON documents, a failure as a
document with its error.
"""
import json
import os
import sys

from ._command import find_command as command_and_places


def find_command():
    """The mpgdmux command, where `python3 -m mpgdmux` looks for it."""
    found, tried = command_and_places()
    if found is None:
        raise FileNotFoundError("no mpgdmux command in %s; set MPGDMUX_COMMAND to its path" % ", ".join(tried))
    return found


def analyze(path, command=None):
    """The analysis of one file: the document `mpgdmux analyze --json` prints,
    or, when the command fails, {"name": path, "error": its message, "status":
    its exit status}."""
    import subprocess
    path = os.fspath(path)
    try:
        command = command or find_command()
        # a name that begins with "-" is no option
        name = os.path.join(os.curdir, path) if path.startswith("-") else path
        done = subprocess.run([command, "analyze", "--json", name], capture_output=True)
    except OSError as e:
        return {"name": path, "error": str(e), "status": None}
    if done.returncode == 0:
        try:
            return json.loads(done.stdout)
        except ValueError as e:
            return {"name": path, "error": "the command's JSON is unreadable: %s" % e, "status": 0}
    message = done.stderr.decode("utf-8", "replace").strip().splitlines()
    return {"name": path, "error": message[-1] if message else "exit status %d" % done.returncode,
            "status": done.returncode}


def files_of(paths):
    """The files named: a path or an iterable of paths, directories walked
    (every file in them, sorted)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    for path in paths:
        path = os.fsdecode(path)
        if os.path.isdir(path):
            for top, dirs, files in os.walk(path):
                dirs.sort()
                for name in sorted(files):
                    yield os.path.join(top, name)
        else:
            yield path


def scan(paths, jobs=None, client=None, frame=None):
    """Analyses many files as `mpgdmux analyze --json` does, one document per
    file in the order given (a failure as {"name", "error", "status"}).

    paths: a path or an iterable of paths; directories are walked. jobs: the
    command processes run at once on this machine (default: the CPU count).
    client: a dask.distributed.Client; the files are then analysed on its
    workers, which must have the package and the command (MPGDMUX_COMMAND, or
    beside the library, or on PATH) and see the files under the same names.
    frame: None for a pandas DataFrame with one row per stream when pandas is
    installed (a list of dicts otherwise), True for a DataFrame, False for the
    list."""
    files = list(files_of(paths))
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1):
        raise ValueError("jobs must be a positive int or None")
    if client is not None:
        futures = client.map(analyze, files, pure=False)
        documents = client.gather(futures)
    else:
        from concurrent.futures import ThreadPoolExecutor
        command = find_command() if files else None
        with ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as pool:
            # each task waits for its command process: the pool is one of processes
            documents = list(pool.map(lambda f: analyze(f, command), files))
    if frame is False:
        return documents
    try:
        import pandas
    except ImportError:
        if frame:
            raise
        return documents
    table = rows(documents)
    columns = list(dict.fromkeys(key for row in table for key in row))
    return pandas.DataFrame(table, columns=columns)


def _flat(prefix, mapping, into):
    for key, value in mapping.items():
        if isinstance(value, dict):
            _flat(prefix + key + "_", value, into)
        elif not isinstance(value, list):
            into[prefix + key] = value


def rows(documents):
    """One row per stream of each document: the file's name and figures
    (file_...), the stream's (nested ones joined with _: pictures_I), and
    error, None but for a failed file, whose one row has no stream."""
    table = []
    for d in documents:
        head = {"name": d.get("name"), "error": d.get("error")}
        _flat("file_", d.get("file", {}), head)
        streams = d.get("streams") or [{}]
        for s in streams:
            row = dict(head)
            _flat("", s, row)
            table.append(row)
    return table


def main(argv):
    """python3 -m mpgdmux scan PATH... [--jobs N] [--json]"""
    import argparse
    parser = argparse.ArgumentParser(prog="python3 -m mpgdmux scan", description=(
        "Analyses every file of the directories and files given as `mpgdmux analyze --json` does, several at "
        "once. Prints one line per file, or with --json one JSON array of the documents (a failure as "
        '{"name", "error", "status"}). Exit status 1 when a file failed.'))
    parser.add_argument("paths", nargs="+", metavar="PATH")
    parser.add_argument("--jobs", "-j", type=int, default=None, help="files analysed at once (default: the CPUs)")
    parser.add_argument("--json", action="store_true", help="print the documents as one JSON array")
    args = parser.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        parser.error("--jobs must be at least 1")
    try:
        documents = scan(args.paths, jobs=args.jobs, frame=False)
    except FileNotFoundError as e:
        print("mpgdmux: %s" % e, file=sys.stderr)
        return 1
    if args.json:
        json.dump(documents, sys.stdout)
        sys.stdout.write("\n")
    else:
        for d in documents:
            if "error" in d:
                print("%s: %s" % (d["name"], d["error"]))
                continue
            f = d.get("file", {})
            print("%s: %d streams, %.3f s, %d bit/s, %d warnings" % (
                d["name"], len(d.get("streams", [])), f.get("duration_s") or 0.0, f.get("bitrate_bps") or 0,
                len(d.get("warnings", []))))
    return 1 if any("error" in d for d in documents) else 0
