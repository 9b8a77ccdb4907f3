"""Which native libraries a build of the package bundles: those of $MORVANE_LIBRARY_DIR (a
CMake build's lib/ or an install prefix's lib/) when set, else those of the source tree's
release build (../build/lib) when there is one; else none, and the package finds them at run
time where CMake or the Debian package installed them."""

import os
import sysconfig

NAMES = ("libmorvane_platform.so", "libmorvane.so", "libmorvane_structure.so")
# Beside the package's modules, where _platform looks first.
BUNDLE = "native"


def _directory():
    explicit = os.environ.get("MORVANE_LIBRARY_DIR")
    if explicit:
        missing = [n for n in NAMES if not os.path.isfile(os.path.join(explicit, n))]
        if missing:
            raise RuntimeError("MORVANE_LIBRARY_DIR=%s lacks %s" % (explicit, ", ".join(missing)))
        return explicit
    tree = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "build", "lib")
    if all(os.path.isfile(os.path.join(tree, n)) for n in NAMES):
        return tree
    return None


def libraries():
    """[(name, path)] of the libraries to bundle; the links resolved, so the bundle holds
    files."""
    directory = _directory()
    if directory is None:
        return []
    return [(name, os.path.realpath(os.path.join(directory, name))) for name in NAMES]


def platform_tag():
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")
