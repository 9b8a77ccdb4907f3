"""The optional C loop of listings; the package works without it (optional=True: a machine
without a compiler or Python headers installs the pure Python form). The native libraries the
build finds are bundled (build_support/native.py)."""

import os
import shutil
import sys

from setuptools import Extension, setup
from setuptools.command.build_py import build_py

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "build_support"))
import native  # noqa: E402


class build_py_bundling(build_py):
    def run(self):
        super().run()
        libraries = native.libraries()
        if libraries:
            bundle = os.path.join(self.build_lib, "morvane", native.BUNDLE)
            os.makedirs(bundle, exist_ok=True)
            for name, path in libraries:
                shutil.copyfile(path, os.path.join(bundle, name))


setup(ext_modules=[Extension("_morvane_fast", ["morvane/_fast.c"], optional=True)],
      cmdclass={"build_py": build_py_bundling})
