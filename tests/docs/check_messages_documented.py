#!/usr/bin/env python3
"""Every message the library can report must be written out in the host
documentation (docs/*.md), so that hosts can match on it.

    check_messages_documented.py SOURCE_DIR

A message is a string literal given to report_error; in a file that also
passes a message held in a variable, every literal that reads like a sentence
(a capital letter first, a space inside) counts as one. A warning is a string
literal given to the warning sink (wrn_printf_ex), and must be documented too.
"""
import glob
import os
import re
import sys

LITERAL = r'"((?:[^"\\]|\\.)*)"'


def messages(source_dir):
    found = {}
    for path in sorted(glob.glob(os.path.join(source_dir, "src", "*", "*.cpp"))):
        with open(path) as f:
            text = f.read()
        code = re.sub(r"//[^\n]*", "", text)
        indirect = False
        for call in re.finditer(r"report_error\(\s*[^,]+,\s*((?:" + LITERAL + r"\s*)+|[a-z_]+)", code):
            argument = call.group(1)
            if argument.startswith('"'):
                found.setdefault("".join(re.findall(LITERAL, argument)), path)
            else:
                indirect = True
        if indirect:  # a message chosen elsewhere in the file: every sentence-like literal in it
            for literal in re.findall(LITERAL, code):
                if " " in literal and literal[:1].isupper():
                    found.setdefault(literal, path)
    return found


def warnings(source_dir):
    found = {}
    for path in sorted(glob.glob(os.path.join(source_dir, "src", "*", "*.cpp"))):
        with open(path) as f:
            code = re.sub(r"//[^\n]*", "", f.read())
        for call in re.finditer(r"wrn_printf_ex\(\s*[^,]+,\s*((?:" + LITERAL + r"\s*)+)", code):
            found.setdefault("".join(re.findall(LITERAL, call.group(1))), path)
    return found


def main():
    source_dir = sys.argv[1]
    docs = ""
    for path in glob.glob(os.path.join(source_dir, "docs", "*.md")):
        with open(path) as f:
            docs += f.read()
    found = messages(source_dir)
    if len(found) < 50:
        print("only %d messages found in src/: the scan is broken" % len(found))
        return 1
    found_warnings = warnings(source_dir)
    if not found_warnings:
        print("no warnings found in src/: the scan is broken")
        return 1
    for message, path in found_warnings.items():
        found.setdefault(message, path)
    missing = sorted((path, m) for m, path in found.items() if '"%s"' % m not in docs)
    for path, message in missing:
        print('%s: "%s" is not in docs/ (add it to the table of its export in docs/api.md)'
              % (os.path.relpath(path, source_dir), message))
    if missing:
        return 1
    print("all %d library messages (%d of them warnings) are documented" % (len(found), len(found_warnings)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
