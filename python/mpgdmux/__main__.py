"""python3 -m mpgdmux [info options] FILE: the catalogue, as `mpgdmux info` prints it.
python3 -m mpgdmux scan PATH... [--jobs N] [--json]: many files analysed (mpgdmux.scan()).

It runs the command itself (`mpgdmux info` with the same arguments), so that the
text, the messages and the exit status are the command's by construction. The
command is looked for in MPGDMUX_COMMAND, beside the library the package loads
(the build directory, or the bin/ beside an installed lib/), beside the package
and on PATH.
"""
import os
import sys

from ._command import find_command

USAGE = """usage: python3 -m mpgdmux [--json | --cells] [settings] FILE
       python3 -m mpgdmux scan PATH... [--jobs N] [--json]

Prints the catalogue of FILE by running `mpgdmux info` with these arguments;
`mpgdmux info --help` lists them. The command is looked for in MPGDMUX_COMMAND,
beside the library, beside the package and on PATH.
"""


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["scan"]:
        from ._scan import main as scan
        return scan(argv[1:])
    command, tried = find_command()
    if command is None:
        if any(a in ("-h", "--help") for a in argv):
            sys.stdout.write(USAGE)
            return 0
        print("mpgdmux: python3 -m mpgdmux runs the mpgdmux command, which is not in %s; set MPGDMUX_COMMAND to its "
              "path" % ", ".join(tried), file=sys.stderr)
        return 1
    sys.stdout.flush()
    os.execv(command, [command, "info", *argv])


if __name__ == "__main__":
    sys.exit(main())
