"""Writing numpy arrays, tables and opened files through the writer plug-ins."""

import os

import numpy as np

from . import _datasets
from . import _quenza
from . import _registry

# Axis letters (numpy order) to the data model's axes.
_AXES = {"X": "COLUMN", "Y": "ROW", "Z": "SLICE", "C": "CHANNEL", "T": "SEQUENCE"}
_SPATIAL = ("COLUMN", "ROW", "SLICE")


def _per_axis(value, ndim, name, default):
    """A value per axis (numpy order) from a number, a sequence of ndim numbers or None."""
    if value is None:
        return [default] * ndim
    if isinstance(value, (int, float, np.integer, np.floating)):
        return [float(value)] * ndim
    values = [float(v) for v in value]
    if len(values) != ndim:
        raise ValueError(f"{name} needs {ndim} values, one per axis, not {len(values)}")
    return values


def _calibration(ndim, axes, spacing, origin, unit, interpretation):
    """The array's calibration in the data model's order (the reverse of numpy's)."""
    if axes is not None:
        letters = axes.upper()
        if len(letters) != ndim or any(a not in _AXES for a in letters) or len(set(letters)) != ndim:
            raise ValueError(f"axes {axes!r} must name each of the {ndim} axes once with X, Y, Z, C or T")
        names = [_AXES[a] for a in reversed(letters)]
        # The writers place each dimension's calibration by its position: the space axes
        # must be the fastest ones, X, then Y, then Z.
        spatial = [s for s in _SPATIAL if s in names]
        if names[:len(spatial)] != list(_SPATIAL[:len(spatial)]):
            raise ValueError(f"axes {axes!r}: the space axes must be the last ones, in the order Z, Y, X "
                             "(fastest last); transpose the array to that order")
    else:
        names = None
    spacing = _per_axis(spacing, ndim, "spacing", 1.0)[::-1]
    origin = _per_axis(origin, ndim, "origin", 0.0)[::-1]
    if unit is None or isinstance(unit, str):
        units = None
        unit = unit or ""
    else:
        units = [str(u) for u in unit][::-1]
        if len(units) != ndim:
            raise ValueError(f"unit needs one text or {ndim}, one per axis")
        unit = units[0]
    # Origin and spacing of the calibration are those of the spatial axes.
    positions = [names.index(s) if names and s in names else -1 for s in _SPATIAL] if names else \
        [i if i < ndim else -1 for i in range(3)]
    origin3 = [origin[p] if p >= 0 else 0.0 for p in positions]
    spacing3 = [spacing[p] if p >= 0 else 1.0 for p in positions]
    spatial_axes = {p for p in positions if p >= 0}
    # A calibration the spatial one cannot say (a time step, per-axis units) is kept per axis.
    per_axis = units is not None or any(
        i not in spatial_axes and (spacing[i] != 1.0 or origin[i] != 0.0) for i in range(ndim))
    return {
        "origin": origin3,
        "spacing": spacing3,
        "unit": unit,
        "axisCalibrations": [(o, s, u) for o, s, u in zip(origin, spacing, units or [unit] * ndim)] if per_axis else None,
        "axes": names,
        "interpretation": interpretation,
    }


def _table_columns(data):
    """Names, arrays and units of a pandas.DataFrame or a dict of one-dimensional arrays."""
    if hasattr(data, "columns") and hasattr(data, "attrs"):
        names = [str(c) for c in data.columns]
        # By position: data[name] is a DataFrame, not a column, when the name is repeated.
        columns = [data.iloc[:, i].to_numpy() for i in range(len(names))]
        units = data.attrs.get("units", {})
    else:
        names = [str(k) for k in data]
        columns = [np.asarray(v) for v in data.values()]
        units = {}
    units = [str(units.get(n, "")) for n in names] if units else []
    return names, columns, units


def write(path, data, format=None, *, spacing=None, origin=None, unit=None, interpretation=None, axes=None,
          metadata=None, progress=None, **options):
    """Writes `data` to `path` with the writer of its extension (or of `format`).

    `data` is a numpy array (numpy order, fastest axis last; a last axis of 3 or 4 colour
    components when `interpretation` is "RGB" or "RGBA"), a table (a pandas.DataFrame or a
    dict of columns), or an Image, Sequence, Pyramid (its finest level) or Table opened
    with quenza.open, which is streamed, never read whole into memory.

    For arrays: `spacing` and `origin` (a number or one per axis), `unit` (a text, or one
    per axis), `interpretation` ("GRAYSCALE", "LABEL", "BINARY", "RGB", ...), `axes`
    (letters such as "ZYX" or "TYX") and `metadata` (nested dicts as Image.metadata
    gives them). Every other keyword is a writer option (compressor="ZIP", zipLevel=6,
    tileSize=(64, 64, 64)); `progress(done, total)` is called as the writer reads.

    The output is written beside its path and takes its place only when complete: a
    failed write leaves an existing file as it was, and a file may be rewritten from itself.
    """
    path = os.fspath(path)
    format = format or ""
    _registry.ensure_loaded()
    if isinstance(data, _datasets._Dataset):
        if any(v is not None for v in (spacing, origin, unit, interpretation, axes, metadata)):
            raise TypeError("spacing, origin, unit, interpretation, axes and metadata apply to arrays; "
                            "an opened file is written with its own")
        selector = data._selector
        if isinstance(data, _datasets.Pyramid):
            selector = ("level", data._file.level_range[0])
        if selector is not None:
            selector = (_datasets._SELECTOR_KINDS[selector[0]], selector[1])
        _quenza.write_file(path, data._file, selector, format, options, progress)
        return
    if isinstance(data, dict) or (hasattr(data, "columns") and hasattr(data, "attrs")):
        names, columns, units = _table_columns(data)
        _quenza.write_table(path, names, columns, units, format, options, progress)
        return

    array = np.asarray(data)
    if array.dtype.kind not in "biufc":
        raise TypeError(f"arrays of {array.dtype} cannot be written")
    components = 1
    if interpretation is not None:
        interpretation = interpretation.upper()
        if interpretation == "RGBA":
            interpretation, components = "RGB", 4
        elif interpretation == "RGB":
            components = 3
        if components > 1 and (array.ndim < 2 or array.shape[-1] != components):
            raise ValueError(f"an {interpretation} image needs a last axis of {components} components")
    if array.dtype.kind == "b":
        array = array.astype(np.uint8)
        interpretation = interpretation or "BINARY"
    # The data model's bytes are those of a C-ordered array in the machine's byte order.
    array = np.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))
    ndim = array.ndim - (1 if components > 1 else 0)
    calibration = _calibration(ndim, axes, spacing, origin, unit, interpretation)
    _quenza.write_array(path, array, components, calibration, metadata, format, options, progress)


def convert(src, dst, format=None, *, source_format=None, progress=None, **options):
    """Writes what the file `src` holds to `dst`, as `quenza convert` does: read while it is
    written, and `dst` may be `src` itself. Keyword options go to the writer."""
    from . import open as open_file

    with open_file(src, source_format) as dataset:
        write(dst, dataset, format, progress=progress, **options)
