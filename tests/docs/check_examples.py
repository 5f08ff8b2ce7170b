#!/usr/bin/env python3
"""Runs the examples in docs/*.md that show a command's output and compares
what the command prints with what the page shows, so that no example can go
stale.

An example is a fenced block whose first line starts with "$ ". Each "$ "
line is a shell command, run with bash from a scratch folder that sees the
repository's samples/ and tests/ folders, with the built mpgdmux first on the
PATH; the lines up to the next "$ " line or the end of the block are what it
prints (standard output, then standard error). In the shown output, a line
"..." stands for any number of lines and "..." within a line for any text.
The examples of one page run in order in one scratch folder, so a later one
may read what an earlier one wrote.

The C programs of the pages (tests/docs/extract_c_examples.py) are built by
the build; every program in PROGRAMS_DIR is on the PATH too, by its name.

    check_examples.py TOOL SOURCE_DIR [PROGRAMS_DIR]
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

ELLIPSIS = "..."


def examples(path):
    """(line number, command, shown output lines) of every example of a page."""
    found = []
    in_block = example = False
    first = True
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("```"):
                in_block, first = not in_block, True
                continue
            if not in_block:
                continue
            if first:
                example, first = line.startswith("$ "), False
            if not example:
                continue
            if line.startswith("$ "):
                found.append((number, line[2:], []))
            else:
                found[-1][2].append(line)
    return found


def line_matches(shown, actual):
    if ELLIPSIS not in shown:
        return shown == actual
    pattern = ".*".join(re.escape(part) for part in shown.split(ELLIPSIS))
    return re.fullmatch(pattern, actual) is not None


def output_matches(shown, actual):
    """shown and actual are lists of lines; a line "..." matches any run of lines."""
    reach = {0}  # how many actual lines the shown lines so far can have matched
    for line in shown:
        if line == ELLIPSIS:
            reach = set(range(min(reach), len(actual) + 1)) if reach else set()
        else:
            reach = {i + 1 for i in reach if i < len(actual) and line_matches(line, actual[i])}
    return len(actual) in reach


def main():
    tool, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = checked = 0
    with tempfile.TemporaryDirectory() as scratch:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        os.symlink(tool, os.path.join(bin_dir, "mpgdmux"))
        if len(sys.argv) > 3 and os.path.isdir(sys.argv[3]):
            programs = os.path.abspath(sys.argv[3])
            for name in sorted(os.listdir(programs)):
                os.symlink(os.path.join(programs, name), os.path.join(bin_dir, name))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
        for page in sorted(glob.glob(os.path.join(src, "docs", "*.md"))):
            work = os.path.join(scratch, os.path.basename(page))
            os.mkdir(work)
            for folder in ("samples", "tests"):
                os.symlink(os.path.join(src, folder), os.path.join(work, folder))
            for number, command, shown in examples(page):
                checked += 1
                p = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True)
                actual = (p.stdout + p.stderr).decode("utf-8", "replace").splitlines()
                if not output_matches(shown, actual):
                    failures += 1
                    print("FAIL %s:%d: $ %s\n--- the page shows:\n%s\n--- the command printed (status %d):\n%s\n"
                          % (os.path.relpath(page, src), number, command, "\n".join(shown), p.returncode,
                             "\n".join(actual)))
    if checked == 0:
        print("no examples found: the pages mark them with a '$ ' line")
        return 1
    if failures:
        print("%d of %d examples differ from the command's output: make the page show the real output" %
              (failures, checked))
        return 1
    print("all %d examples in docs/ show the command's real output" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
