"""The Python declaration of the boundary records has the layouts of
docs/abi.md and of the C header as the system's compiler lays it out, for
both pointer widths."""
import ctypes
import re
import shutil
import subprocess

import pytest

from mpgdmux import _abi
from conftest import ROOT


def documented_layouts():
    """{record: {pointer_size: (size, {field: (offset, width)})}} from docs/abi.md's tables."""
    text = (ROOT / "docs" / "abi.md").read_text()
    layouts = {}
    for section in re.split(r"^## ", text, flags=re.M)[1:]:
        name = re.match(r"`(\w+)`", section).group(1)
        sizes = re.search(r"(\d+) bytes with 32-bit pointers, (\d+) bytes with 64-bit pointers", section)
        fields32, fields64 = {}, {}
        for row in re.finditer(r"^\| `(\w+)` \| `[^`]+` \| (\d+) \| (\d+) \| (\d+)(?: / (\d+))? \|$", section, re.M):
            field, at32, at64, width32, width64 = row.groups()
            fields32[field] = (int(at32), int(width32))
            fields64[field] = (int(at64), int(width64 or width32))
        layouts[name] = {4: (int(sizes.group(1)), fields32), 8: (int(sizes.group(2)), fields64)}
    return layouts


def test_declaration_matches_docs():
    documented = documented_layouts()
    assert sorted(documented) == sorted(_abi.RECORDS)
    for name in _abi.RECORDS:
        for pointer_size in (4, 8):
            assert _abi.layout(name, pointer_size) == documented[name][pointer_size], (name, pointer_size)
            # the docs list the fields in the header's order
            assert list(documented[name][pointer_size][1]) == [f for f, _ in _abi.RECORDS[name]]


def test_native_structures_have_the_declared_layout():
    for name in _abi.RECORDS:
        native = _abi.structure(name)
        size, fields = _abi.layout(name, ctypes.sizeof(ctypes.c_void_p))
        assert ctypes.sizeof(native) == size, name
        assert {f: (getattr(native, f).offset, getattr(native, f).size) for f, _ in native._fields_} == fields
    assert _abi.PACKET_INFO.size == _abi.PACKET_INFO_SIZE and _abi.INDEX_ENTRY.size == _abi.INDEX_ENTRY_SIZE


def _layout_program():
    lines = ["#include <stddef.h>", "#include <stdio.h>", '#include "mpgdmux.h"', "int main(void) {"]
    for name, fields in _abi.RECORDS.items():
        lines.append('    printf("%s %%zu\\n", sizeof(%s));' % (name, name))
        for field, _ in fields:
            lines.append('    printf("%s.%s %%zu %%zu\\n", offsetof(%s, %s), sizeof(((%s*)0)->%s));'
                         % (name, field, name, field, name, field))
    lines += ["    return 0;", "}"]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("pointer_size,flags", [(ctypes.sizeof(ctypes.c_void_p), []), (4, ["-m32"])],
                         ids=["native", "m32"])
def test_declaration_matches_the_compiler(tmp_path, pointer_size, flags):
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not compiler:
        pytest.skip("no C compiler")
    source = tmp_path / "layout.c"
    source.write_text(_layout_program())
    program = tmp_path / "layout"
    built = subprocess.run([compiler, "-std=c99", *flags, "-I", str(ROOT / "include"), str(source), "-o",
                            str(program)], capture_output=True, text=True)
    if built.returncode != 0:
        if flags:
            pytest.skip("the compiler cannot build %s programs: %s" % (" ".join(flags), built.stderr[:200]))
        raise AssertionError(built.stderr)
    printed = {}
    for line in subprocess.run([str(program)], capture_output=True, text=True, check=True).stdout.splitlines():
        key, *numbers = line.split()
        printed[key] = tuple(int(n) for n in numbers)
    for name in _abi.RECORDS:
        size, fields = _abi.layout(name, pointer_size)
        assert printed[name] == (size,), name
        for field, place in fields.items():
            assert printed["%s.%s" % (name, field)] == place, (name, field)
