"""morvane: the TIFF structure reader pMorvane.cMorvane from Python.

Late binding by name through IDispatch, as scripting clients have always used the component:

    import morvane
    with morvane.Dispatch() as tiff:
        tiff.TIFFOpen("a.tif")
        print(tiff.TIFFCountIFD, tiff.TIFFGetHeader().ByteOrder)

`open(path)` gives the whole structure typed, through the structure reader's C interface
(classic and BigTIFF, sub-IFDs, every field type), and `check(path)` its findings:

    with morvane.open("a.tif") as tiff:
        print(tiff.format, tiff.ifds[0].tags["ImageWidth"].value, tiff.ifds[0].shape)

`listing(path)` gives one file's whole structure (the shape of `morvane dump --json`), and
`scan(paths, client=None)` / `iter_scan(...)` list many files on a process pool or a Dask
cluster, with progress (`progress=True`: tqdm when installed) and `to_frame(...)` as pandas
tables when pandas is installed.
"""

from . import _platform
from ._dispatch import PROGID, ComError, Dispatch, Record, UnknownName
from ._listing import Lister, json_line, listing
from ._structure import StructureError
from ._tiff import CheckReport, Entry, Finding, Ifd, Problem, Region, Tags, Tiff, check, open
from ._scan import ScanError, WorkerSetupError, default_workers, iter_scan, scan
from ._frames import to_frame

__all__ = ["PROGID", "ComError", "UnknownName", "Dispatch", "Record", "Lister", "listing", "json_line", "scan",
           "iter_scan", "ScanError", "WorkerSetupError", "default_workers", "free_unused_modules", "loaded_module_count",
           "open", "check", "Tiff", "Ifd", "Entry", "Tags", "Problem", "Region", "Finding",
           "CheckReport", "StructureError", "to_frame"]
__version__ = "1.0.0"


def free_unused_modules() -> None:
    """Unloads the modules nothing is using any more."""
    from . import _platform
    _platform.library().morvane_pf_CoFreeUnusedLibraries()


def loaded_module_count() -> int:
    """How many component modules the platform has loaded."""
    from . import _platform
    return _platform.library().morvane_pf_LoadedModuleCount()
