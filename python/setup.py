"""The optional C loop of listings; the package works without it (optional=True: a machine
without a compiler or Python headers installs the pure Python form)."""

from setuptools import Extension, setup

setup(ext_modules=[Extension("_morvane_fast", ["morvane/_fast.c"], optional=True)])
