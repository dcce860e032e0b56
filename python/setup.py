"""Installs the package with the project's shared libraries inside it (the module, its kernel
and codec, the CALS header records library, and the conversion engine's C face with the PDF
reader it opens on a PDF).

The libraries are copied from the build tree, $PAVOCALS_BUILD_DIR (an absolute path) or the
build folder beside this one, into pavocals/_libs under their sonames, as files: the module and
the engine find their kernel and codec there through their $ORIGIN run path, and the engine finds
the module and the PDF reader beside itself.
"""

import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
SONAMES = ("libpavokern.so.0", "libpavofax.so.0", "libpavocals.so.0", "libpavocalsheader.so.0",
           "libpavoengine.so.0", "libpavocals_pdfread.so")


def build_tree():
    named = os.environ.get("PAVOCALS_BUILD_DIR")
    return os.path.abspath(named) if named else os.path.normpath(os.path.join(HERE, "..", "build"))


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        source = os.path.join(build_tree(), "lib")
        missing = [n for n in SONAMES if not os.path.exists(os.path.join(source, n))]
        if missing:
            raise SystemExit(
                f"pavocals: {', '.join(missing)} not in {source}; build the project first "
                f"(scripts/demo.sh, or cmake -S . -B build -G Ninja && cmake --build build), "
                f"or set PAVOCALS_BUILD_DIR to the build folder")
        target = os.path.join(self.build_lib, "pavocals", "_libs")
        os.makedirs(target, exist_ok=True)
        for soname in SONAMES:
            # The file the soname's link points to, under the soname itself.
            shutil.copyfile(os.path.realpath(os.path.join(source, soname)),
                            os.path.join(target, soname))
            os.chmod(os.path.join(target, soname), 0o755)


class BinaryDistribution(Distribution):
    # Shared libraries inside: the wheel is for this platform, not pure Python.
    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
