"""Builds the package's C extension (mpgdmux._hotpath) beside the Python modules.

The extension includes the library's public header only. It is looked for in
MPGDMUX_INCLUDE, then in ../include of a source tree (where python/ lives),
then in the compiler's default places (an installed mpgdmux.h).
"""
import os

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
include_dirs = []
for candidate in (os.environ.get("MPGDMUX_INCLUDE"), os.path.join(here, "..", "include")):
    if candidate and os.path.exists(os.path.join(candidate, "mpgdmux.h")):
        include_dirs.append(os.path.abspath(candidate))
        break

setup(ext_modules=[Extension(
    "mpgdmux._hotpath",
    sources=["mpgdmux/_hotpath.c"],
    include_dirs=include_dirs,
    extra_compile_args=["-O2", "-Wall", "-Wextra", "-Wno-missing-field-initializers", "-Wno-unused-parameter"],
)])
