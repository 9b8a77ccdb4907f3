"""The package's build backend. It needs nothing beyond the standard library, so `pip install`
works offline in any venv, even one without setuptools or wheel: with both importable (no build
isolation, or a venv that has them) setuptools builds the wheel with the optional C loop; else
the wheel is written here, pure Python. Either way the native libraries are bundled when the
build finds them (see native.py)."""

import base64
import hashlib
import importlib.util
import os
import tempfile
import zipfile

import native

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _setuptools_ready():
    return all(importlib.util.find_spec(name) is not None for name in ("setuptools", "wheel"))


def _project():
    import tomllib  # Python 3.11, Debian 12's; older interpreters need setuptools and wheel
    with open(os.path.join(_HERE, "pyproject.toml"), "rb") as source:
        return tomllib.load(source)["project"]


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    from setuptools import build_meta
    return build_meta.build_sdist(sdist_directory, config_settings)


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"],
             "Version: " + project["version"], "Summary: " + project["description"],
             "Requires-Python: " + project["requires-python"]]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s ; extra == "%s"' % (r, extra) for r in requirements]
    with open(os.path.join(_HERE, project["readme"]), encoding="utf-8") as readme:
        description = readme.read()
    return "\n".join(lines + ["Description-Content-Type: text/markdown", "", description])


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(
        b"=").decode()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    if _setuptools_ready():
        from setuptools import build_meta
        return build_meta.build_wheel(wheel_directory, config_settings, metadata_directory)
    project = _project()
    libraries = native.libraries()
    tag = "py3-none-" + (native.platform_tag() if libraries else "any")
    name = "%s-%s" % (project["name"], project["version"])
    info = name + ".dist-info"
    files = []
    package = os.path.join(_HERE, "morvane")
    for entry in sorted(os.listdir(package)):
        if entry.endswith(".py") or entry == "py.typed":
            files.append(("morvane/" + entry, os.path.join(package, entry)))
    files += [("morvane/%s/%s" % (native.BUNDLE, lib), path) for lib, path in libraries]
    wheel = "Wheel-Version: 1.0\nGenerator: morvane_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "false" if libraries else "true", tag)
    target = os.path.join(wheel_directory, "%s-%s-%s.whl" % (
        project["name"].replace("-", "_"), project["version"], tag))
    record = []
    with tempfile.NamedTemporaryFile(dir=wheel_directory, delete=False) as scratch:
        try:
            with zipfile.ZipFile(scratch, "w", zipfile.ZIP_DEFLATED) as out:
                def add(arcname, data, mode=0o644):
                    entry = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
                    entry.external_attr = mode << 16
                    entry.compress_type = zipfile.ZIP_DEFLATED
                    out.writestr(entry, data)
                    record.append("%s,%s,%d" % (arcname, _digest(data), len(data)))
                for arcname, path in files:
                    with open(path, "rb") as source:
                        add(arcname, source.read(), 0o755 if path.endswith(".so") else 0o644)
                add(info + "/METADATA", _metadata(project).encode())
                add(info + "/WHEEL", wheel.encode())
                add(info + "/top_level.txt", b"morvane\n")
                record.append(info + "/RECORD,,")
                out.writestr(info + "/RECORD", "\n".join(record) + "\n")
            scratch.close()
            os.replace(scratch.name, target)
        except BaseException:
            scratch.close()
            os.unlink(scratch.name)
            raise
    return os.path.basename(target)
