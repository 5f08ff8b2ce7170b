"""Where the mpgdmux command is: MPGDMUX_COMMAND, beside the library the package
loads (the build directory, or the bin/ beside an installed lib/), beside the
package and on PATH. `python3 -m mpgdmux` and the scan both run it.
"""
import os
import shutil

from ._library import LibraryNotFound, library

COMMAND = "mpgdmux"


def _candidates():
    given = os.environ.get("MPGDMUX_COMMAND")
    if given:
        yield given
    try:
        folder = os.path.dirname(library().path)
    except LibraryNotFound:
        folder = ""
    if folder:
        yield os.path.join(folder, COMMAND)
        yield os.path.join(folder, os.pardir, "bin", COMMAND)
    yield os.path.join(os.path.dirname(os.path.abspath(__file__)), COMMAND)
    on_path = shutil.which(COMMAND)
    if on_path:
        yield on_path


def find_command():
    """The mpgdmux command to run, and the places looked at (for the message when there is none)."""
    tried = []
    for path in _candidates():
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.normpath(path), tried
        tried.append(path)
    return None, tried + ["PATH"]
