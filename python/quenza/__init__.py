"""Microscopy and tomography image files, read lazily into numpy and dask, and written
from them, through the quenza format plug-ins.

    import quenza
    with quenza.open("scan.km") as image:
        print(image.shape, image.dtype, image.spacing, image.unit)
        middle = image[image.shape[0] // 2]          # reads one slice
        total = image.to_dask().sum().compute()      # chunk by chunk
    quenza.write("scan.vxt", numpy_array, spacing=(2.0, 0.5, 0.5), unit="um", compressor="GzipDataCompressor")

Shapes, spacings and origins are in numpy's order, the fastest axis last.
"""

import errno
import json
import os

from . import _datasets
from . import _quenza
from . import _registry
from ._datasets import Image, Pyramid, Sequence, Table
from ._errors import Error, InvalidArgument, UnsupportedFormat
from ._registry import set_log_level
from ._omezarr import to_ome_zarr
from ._write import convert, write

__version__ = _quenza.__version__

__all__ = ["open", "write", "convert", "to_ome_zarr", "formats", "set_log_level", "Image", "Sequence", "Pyramid", "Table",
           "Error", "InvalidArgument", "UnsupportedFormat", "__version__"]


def formats():
    """Every format the plug-ins found read or write: one dict per format with its name,
    the plug-in's name, version and library, its extensions, whether it reads and writes,
    its writer's options (name, type, default, values or range, help) and how its files
    are recognised (signatures), as `quenza formats --json` lists them."""
    _registry.ensure_loaded()
    document = json.loads(_quenza.plugins_json())
    result = []
    for plugin in document["plugins"]:
        for name in plugin["formats"]:
            result.append({
                "format": name,
                "plugin": plugin["name"],
                "version": plugin["version"],
                "library": plugin["library"],
                "extensions": sorted(ext for ext, fmt in plugin["extensions"].items() if fmt == name),
                "read": name in plugin["read"],
                "write": name in plugin["write"],
                "options": plugin["options"] if name in plugin["write"] else [],
                "signatures": [s for s in plugin["signatures"] if s.get("format") == name],
            })
    return result


def open(path, format=None):  # noqa: A001 (the name users expect, as in tifffile and zarr)
    """Opens a file, or a store kept as a folder (OME-Zarr), reading its header only, and
    returns what it holds: an Image, a Sequence of images, a Pyramid of resolution levels
    or a Table. The format comes from the extension or the content unless `format` names
    it ("KM", "DM", ...). The file stays open until close() (or the end of a with block)
    or until nothing uses it any more."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), path)
    _registry.ensure_loaded()
    try:
        file = _quenza.File(path, format or "")
    except Error:
        # A folder that no reader of folder formats (OME-Zarr) recognises.
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path) from None
        raise
    # What reopens it, from any working folder (a dask worker's, an unpickling process's).
    file.source = os.path.abspath(path)
    return _datasets.wrap(file)
