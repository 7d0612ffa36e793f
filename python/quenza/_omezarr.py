"""OME-Zarr stores written through dask, so that a cluster does the work.

The plug-in writes the store's layout (its .zgroup, .zattrs and one .zarray a level)
without reading a voxel; then each task writes one block of chunks, with the levels that
block makes, as a small store of its own through the same plug-in, and moves its chunk
files into the store under their place in the whole. Blocks are whole chunks aligned on
the coarsest level they make, so every coarser value comes from voxels of one block, and
the chunks are the bytes the plug-in writes for the whole store in one go. Coarser levels
than one block makes are made the same way from the finest of them, once written.
"""

import json
import os
import shutil
import uuid

import numpy as np

from . import _datasets
from ._write import write

# Levels one task makes from its block: 2 ** (BLOCK_LEVELS - 1) chunks a side at its
# finest level, so that a 64³ chunk of 16-bit voxels makes blocks of 32 MiB.
BLOCK_LEVELS = 3


def _space_chunks(chunks):
    """The plug-in's option (x, y, z) from chunks in numpy order (z, y, x) or (y, x)."""
    if chunks is None:
        return None
    values = [int(c) for c in chunks]
    if not 2 <= len(values) <= 3 or any(v < 1 for v in values):
        raise ValueError(f"chunks {chunks!r}: give 2 or 3 sizes of at least 1, in numpy order (z, y, x)")
    values = values[::-1] + [values[0]] * (3 - len(values))
    return tuple(values)


def _read_json(path):
    with open(path) as f:
        return json.load(f)


class _Layout:
    """The store's levels as the plug-in laid them out."""

    def __init__(self, store):
        attrs = _read_json(os.path.join(store, ".zattrs"))
        multiscale = attrs["multiscales"][0]
        self.axes = [a["type"] for a in multiscale["axes"]]
        self.paths = [d["path"] for d in multiscale["datasets"]]
        arrays = [_read_json(os.path.join(store, p, ".zarray")) for p in self.paths]
        self.shapes = [tuple(a["shape"]) for a in arrays]
        self.chunks = [tuple(a["chunks"]) for a in arrays]
        self.space = sum(1 for t in self.axes if t == "space")

    def blocks(self, level, levels_made):
        """Boxes (start, stop per axis, zarr order) of the blocks of `level` that each make
        `levels_made` levels: whole along time and channels, 2 ** (levels_made - 1)
        chunks a side along space."""
        shape, chunks = self.shapes[level], self.chunks[level]
        first = len(shape) - self.space
        side = [c * (1 << (levels_made - 1)) for c in chunks[first:]]
        ranges = [[(0, n)] for n in shape[:first]]
        ranges += [[(s, min(s + b, n)) for s in range(0, n, b)] for n, b in zip(shape[first:], side)]
        boxes = [[]]
        for axis in ranges:
            boxes = [box + [r] for box in boxes for r in axis]
        return boxes


def _block_array(source, box, components):
    """The voxels of `box` (zarr order) of `source`, an Image, with the colour components
    last when the image has them."""
    index = tuple(slice(a, b) for a, b in box)
    if components:
        index = index + (slice(None),)
    return np.asarray(source[index])


def _move_chunks(part, store, part_level, level, offsets):
    """Moves the chunk files of `part`'s level into `store`'s level, their indices shifted
    by `offsets` (in chunks, zarr order)."""
    source = os.path.join(part, str(part_level))
    target = os.path.join(store, str(level))
    for folder, _, files in os.walk(source):
        relative = os.path.relpath(folder, source)
        head = [] if relative == "." else relative.split(os.sep)
        for name in files:
            if name.startswith("."):
                continue
            index = [int(i) for i in head + [name]]
            moved = [str(i + o) for i, o in zip(index, offsets)]
            destination = os.path.join(target, *moved)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            os.replace(os.path.join(folder, name), destination)


def _write_block(source, store, layout, level, box, levels_made, skip_first, options, write_args):
    """One task: the block `box` of level `level`, read from `source` (an Image, or the
    store's own level when None), written with the `levels_made` levels it makes."""
    from . import open as open_dataset

    image = source
    opened = None
    if image is None:
        opened = open_dataset(store, format="OME_ZARR")
        image = opened[level] if isinstance(opened, _datasets.Pyramid) else opened
    try:
        data = _block_array(image, box, write_args.get("interpretation") in ("RGB", "RGBA"))
    finally:
        if opened is not None:
            opened.close()
    part = os.path.join(os.path.dirname(store), ".parts", uuid.uuid4().hex, os.path.basename(store))
    os.makedirs(os.path.dirname(part))
    try:
        write(part, data, format="OME_ZARR", levels=levels_made, **options, **write_args)
        first = len(box) - layout.space
        for k in range(1 if skip_first else 0, levels_made):
            chunks = layout.chunks[level + k]
            offsets = [0] * first + [(a >> k) // c for (a, _), c in zip(box[first:], chunks[first:])]
            _move_chunks(part, store, k, level + k, offsets)
    finally:
        shutil.rmtree(os.path.dirname(part), ignore_errors=True)
    return True


def _all_done(results):
    del results  # only orders the tasks that take it after those that made them
    return True


def _write_block_after(ready, *args):
    del ready
    return _write_block(*args)


def _finish(done, folder, store, path):
    """The last task: the complete store takes the place of `path`."""
    del done  # only orders this task after the others
    shutil.rmtree(os.path.join(folder, ".parts"), ignore_errors=True)
    replaced = None
    if os.path.lexists(path):
        replaced = os.path.join(folder, "replaced")
        os.replace(path, replaced)
    os.replace(store, path)
    shutil.rmtree(folder, ignore_errors=True)
    return path


def _write_args(image, downsample):
    """What the block stores need to lay their chunks out as the whole store's: the axes,
    colour components, and how coarser levels are made (labels are never averaged)."""
    interpretation = (image.interpretation or "").upper()
    args = {}
    letters = image.axes
    components = image.ndim - image._spatial_ndim
    if components:
        letters = letters[:-1]
        args["interpretation"] = "RGBA" if image.shape[-1] == 4 else "RGB"
    if downsample == "auto":
        downsample = "subsample" if interpretation in ("LABEL", "BINARY") else "mean"
    args["downsample"] = downsample
    if "Q" not in letters:
        args["axes"] = letters.replace("S", "C")
    return args


def to_ome_zarr(source, path, *, chunks=None, levels=None, compressor="zlib", compression_level=1,
                downsample="auto", compute=True):
    """Writes `source` (an Image or a Pyramid opened with quenza.open, or a path) as an
    OME-Zarr store at `path` through dask: one task per block of chunks, so that a
    dask.distributed cluster whose workers share the file system does the work. Chunks
    are the same bytes as `quenza.write(path, source, format="OME_ZARR", ...)` writes.

    `chunks` in numpy order of the space axes ((z, y, x) or (y, x)); `levels` of the
    pyramid made for a single-level source (None: halve until one chunk covers a level);
    `compressor` "zlib", "blosc-lz4", "blosc-zstd" or "none"; `downsample` "auto" (labels
    subsampled, others averaged), "mean" or "subsample". The store is made in a folder
    beside `path` and takes its place when complete. With compute=False, the dask object
    to run later is returned (its layout is already written in that folder); computing it
    returns the path.
    """
    import dask
    from . import open as open_dataset

    path = os.path.abspath(os.fspath(path))
    options = {"compressor": compressor, "compressionLevel": int(compression_level)}
    space_chunks = _space_chunks(chunks)
    if space_chunks is not None:
        options["chunks"] = space_chunks
    opened_here = None
    if isinstance(source, (str, os.PathLike)):
        source = opened_here = open_dataset(source)
    if not isinstance(source, (_datasets.Image, _datasets.Pyramid)):
        if opened_here is not None:
            opened_here.close()
        what = "a Sequence: choose one of its frames" if isinstance(source, _datasets.Sequence) else repr(type(source))
        raise TypeError(f"to_ome_zarr writes an Image or a Pyramid opened with quenza.open, not {what}")
    inputs = source.levels if isinstance(source, _datasets.Pyramid) else [source]

    folder = os.path.join(os.path.dirname(path), f".{os.path.basename(path)}.quenza-{uuid.uuid4().hex[:12]}")
    os.makedirs(folder)
    store = os.path.join(folder, os.path.basename(path))
    try:
        layout_options = dict(options, downsample=downsample, levels=int(levels or 0))
        write(store, source, format="OME_ZARR", metadataOnly=1, **layout_options)
        layout = _Layout(store)
        write_args = _write_args(inputs[0], downsample)
        tasks = []
        if len(inputs) > 1:
            # Every level of the source is a level of the store: nothing to make.
            for level, image in enumerate(inputs):
                for box in layout.blocks(level, 1):
                    tasks.append(dask.delayed(_write_block)(image, store, layout, level, box, 1, False, options,
                                                            write_args))
            done = tasks
        else:
            total = len(layout.paths)
            made = min(BLOCK_LEVELS, total)
            done = [dask.delayed(_write_block)(inputs[0], store, layout, 0, box, made, False, options, write_args)
                    for box in layout.blocks(0, made)]
            level = made - 1
            while level + 1 < total:
                # The next levels from the coarsest one written so far, read back from the store.
                made = min(BLOCK_LEVELS, total - level)
                ready = dask.delayed(_all_done)(done)
                done = [dask.delayed(_write_block_after)(ready, None, store, layout, level, box, made, True, options,
                                                         write_args)
                        for box in layout.blocks(level, made)]
                level += made - 1
        result = dask.delayed(_finish)(done, folder, store, path)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    if not compute:
        return result
    try:
        return result.compute()
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    finally:
        if opened_here is not None:
            opened_here.close()
