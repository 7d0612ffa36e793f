"""numpy indexing of an image read from a file: only the region an index needs is read."""

import operator

import numpy as np

# A box read whole and then strided may hold this many times the bytes asked for, or
# this many bytes, whichever is larger; past that, the box is read plane by plane.
_WASTE_FACTOR = 4
_WASTE_BYTES = 16 << 20


def _normalise(key, shape):
    """One (start, stop, step, drop) per axis of `shape` for a numpy basic index."""
    if not isinstance(key, tuple):
        key = (key,)
    if any(k is None for k in key):
        raise IndexError("new axes (None) are not supported when indexing a file; index the array read")
    ellipses = sum(1 for k in key if k is Ellipsis)
    if ellipses > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    if ellipses:
        at = next(i for i, k in enumerate(key) if k is Ellipsis)
        key = key[:at] + (slice(None),) * (len(shape) - len(key) + 1) + key[at + 1:]
    if len(key) > len(shape):
        raise IndexError(f"too many indices for array: array is {len(shape)}-dimensional, "
                         f"but {len(key)} were indexed")
    key = key + (slice(None),) * (len(shape) - len(key))
    axes = []
    for axis, (k, size) in enumerate(zip(key, shape)):
        if isinstance(k, slice):
            start, stop, step = k.indices(size)
            axes.append((start, stop, step, False))
            continue
        if isinstance(k, (bool, np.bool_)):
            raise IndexError("boolean indices are not supported when indexing a file; index the array read")
        try:
            i = operator.index(k)
        except TypeError:
            raise IndexError("only integers, slices (`:`) and ellipsis (`...`) are valid indices "
                             "when indexing a file") from None
        if i < -size or i >= size:
            raise IndexError(f"index {i} is out of bounds for axis {axis} with size {size}")
        i %= size
        axes.append((i, i + 1, 1, True))
    return axes


def read_index(image, key):
    """image[key] for an Image: the region the index covers, read from the file."""
    shape = image.shape
    axes = _normalise(key, shape)
    spatial = image._spatial_ndim
    ranges = [range(start, stop, step) for start, stop, step, _ in axes]
    kept = tuple(len(r) for r, (_, _, _, drop) in zip(ranges, axes) if not drop)
    if any(len(r) == 0 for r in ranges):
        return np.empty(kept, dtype=image.dtype)
    data = _read_ranges(image, ranges[:spatial])
    # The components (a colour's red, green, blue) are read whole and picked here.
    if spatial < len(shape):
        data = data[(slice(None),) * spatial + (_as_slice(ranges[spatial], 0),)]
    drop = tuple(0 if d else slice(None) for _, _, _, d in axes)
    return data[drop] if any(d for _, _, _, d in axes) else data


def _as_slice(r, low):
    """The slice that picks range `r` from an axis that starts at `low`."""
    start = r.start - low
    stop = r[-1] - low + (1 if r.step > 0 else -1)
    return slice(start, None if stop < 0 else stop, r.step)


def _read_ranges(image, ranges):
    """The elements of the spatial axes' ranges (non-empty, numpy order)."""
    components = image.shape[len(ranges):]
    itemsize = image.dtype.itemsize * int(np.prod(components, dtype=np.int64))
    low = [min(r[0], r[-1]) for r in ranges]
    high = [max(r[0], r[-1]) + 1 for r in ranges]
    box = [h - l for l, h in zip(low, high)]
    wanted = int(np.prod([len(r) for r in ranges], dtype=np.int64)) * itemsize
    boxed = int(np.prod(box, dtype=np.int64)) * itemsize
    if boxed <= max(_WASTE_FACTOR * wanted, _WASTE_BYTES):
        out = np.empty(tuple(box) + tuple(components), dtype=image.dtype)
        image._handle.read(low[::-1], box[::-1], out)
        if all(r.step == 1 for r in ranges):
            return out
        return out[tuple(_as_slice(r, l) for r, l in zip(ranges, low))]
    # Far apart planes: one plane of the slowest strided axis at a time.
    axis = next(a for a, r in enumerate(ranges) if abs(r.step) > 1 and len(r) > 1)
    out = np.empty(tuple(len(r) for r in ranges) + tuple(components), dtype=image.dtype)
    for j, i in enumerate(ranges[axis]):
        plane = ranges[:axis] + [range(i, i + 1)] + ranges[axis + 1:]
        out[(slice(None),) * axis + (slice(j, j + 1),)] = _read_ranges(image, plane)
    return out
