#!/usr/bin/env python3
"""Writes every C program shown in docs/*.md to a folder, so that the build can
compile it like any host would and the examples check can run it.

A program is a fenced ```c block whose first line is a comment naming its file:
    /* list_streams.c: ... */
Every ```c block must be one: a fragment could go stale unseen.

    extract_c_examples.py SOURCE_DIR OUT_DIR

Prints the program names (without .c), separated by ';', for CMake. A file
whose text did not change is not rewritten, so nothing is rebuilt for nothing.
"""
import glob
import os
import re
import sys

NAME = re.compile(r"^/\* ([a-z_][a-z0-9_]*)\.c\b")


def programs(source_dir):
    """{name: (page, line, text)} of every C program in docs/; raises on a fragment or a clash."""
    found = {}
    for page in sorted(glob.glob(os.path.join(source_dir, "docs", "*.md"))):
        block = None
        with open(page, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if line.startswith("```"):
                    if block is None:
                        block = [number, line[3:].strip(), []]
                        continue
                    start, language, lines = block
                    block = None
                    if language != "c":
                        continue
                    where = "%s:%d" % (os.path.relpath(page, source_dir), start)
                    match = NAME.match(lines[0]) if lines else None
                    if not match:
                        raise ValueError("%s: a C block must be a whole program whose first line is "
                                         "'/* name.c: ... */'" % where)
                    name = match.group(1)
                    if name in found:
                        raise ValueError("%s: %s.c is shown twice (also at %s)" % (where, name, found[name][0]))
                    found[name] = (where, "".join(lines))
                elif block is not None:
                    block[2].append(line)
    return found


def main():
    source_dir, out_dir = sys.argv[1], sys.argv[2]
    try:
        found = programs(source_dir)
    except ValueError as e:
        print(e, file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    for name, (where, text) in found.items():
        path = os.path.join(out_dir, name + ".c")
        text = "/* from %s */\n%s" % (where.split(":")[0], text)
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    print(";".join(sorted(found)), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
