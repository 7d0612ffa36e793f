"""The rules of OME-Zarr (NGFF 0.4) and zarr version 2 that every store the tests write
must keep, checked on the files themselves with numcodecs as the independent decoder."""

import json
import os

import numcodecs
import numpy as np

UNITS = {"angstrom", "attometer", "centimeter", "decimeter", "exameter", "femtometer", "foot", "gigameter",
         "hectometer", "inch", "kilometer", "megameter", "meter", "micrometer", "mile", "millimeter", "nanometer",
         "parsec", "petameter", "picometer", "terameter", "yard", "yoctometer", "yottameter", "zeptometer",
         "zettameter"}


def _json(path):
    with open(path) as f:
        return json.load(f)


def _check_axes(axes):
    assert 2 <= len(axes) <= 5, axes
    names = [a["name"] for a in axes]
    assert len(set(names)) == len(names), names
    types = [a.get("type") for a in axes]
    space = [t for t in types if t == "space"]
    assert 2 <= len(space) <= 3, types
    # time first, then channel, then the space axes
    order = {"time": 0, "channel": 1, "space": 2}
    assert [order[t] for t in types] == sorted(order[t] for t in types), types
    assert types.count("time") <= 1 and types.count("channel") <= 1, types
    assert names[-len(space):] == ["z", "y", "x"][-len(space):], names
    for axis in axes:
        if "unit" in axis:
            assert axis["type"] == "space" and axis["unit"] in UNITS, axis


def _check_transforms(transforms, ndim):
    assert transforms[0]["type"] == "scale", transforms
    assert len(transforms[0]["scale"]) == ndim
    assert all(s > 0 for s in transforms[0]["scale"])
    assert len(transforms) in (1, 2), transforms
    if len(transforms) == 2:
        assert transforms[1]["type"] == "translation" and len(transforms[1]["translation"]) == ndim


def _check_chunks(folder, zarray):
    """Every chunk file lies inside the chunk grid, is named with "/" and decodes to one
    whole chunk."""
    codec = numcodecs.get_codec(zarray["compressor"]) if zarray["compressor"] else None
    grid = [-(-s // c) for s, c in zip(zarray["shape"], zarray["chunks"])]
    nbytes = int(np.prod(zarray["chunks"])) * np.dtype(zarray["dtype"]).itemsize
    count = 0
    for base, _, names in os.walk(folder):
        for name in names:
            if name.startswith("."):
                continue
            index = [int(i) for i in os.path.relpath(os.path.join(base, name), folder).split(os.sep)]
            assert len(index) == len(grid) and all(0 <= i < n for i, n in zip(index, grid)), (folder, index)
            with open(os.path.join(base, name), "rb") as f:
                stored = f.read()
            decoded = codec.decode(stored) if codec else stored
            assert len(bytes(decoded)) == nbytes, (folder, index)
            count += 1
    return count


def check_store(store):
    """Asserts the rules on the store at `store`; returns its multiscale entry."""
    assert _json(os.path.join(store, ".zgroup")) == {"zarr_format": 2}
    attrs = _json(os.path.join(store, ".zattrs"))
    assert len(attrs["multiscales"]) == 1
    multiscale = attrs["multiscales"][0]
    assert multiscale["version"] == "0.4"
    assert isinstance(multiscale.get("name"), str)
    axes = multiscale["axes"]
    _check_axes(axes)
    space = [i for i, a in enumerate(axes) if a["type"] == "space"]
    previous = None
    for dataset in multiscale["datasets"]:
        _check_transforms(dataset["coordinateTransformations"], len(axes))
        folder = os.path.join(store, dataset["path"])
        zarray = _json(os.path.join(folder, ".zarray"))
        assert zarray["zarr_format"] == 2 and zarray["order"] == "C" and zarray["filters"] is None
        assert zarray["dimension_separator"] == "/"
        assert len(zarray["shape"]) == len(zarray["chunks"]) == len(axes)
        if previous is not None:
            # largest first: no space axis grows, and the scale does not shrink
            assert all(zarray["shape"][i] <= previous[0]["shape"][i] for i in space)
            assert all(zarray["shape"][i] == previous[0]["shape"][i] for i in range(len(axes)) if i not in space)
            assert zarray["dtype"] == previous[0]["dtype"]
            scale = dataset["coordinateTransformations"][0]["scale"]
            assert all(scale[i] >= previous[1][i] for i in space)
        _check_chunks(folder, zarray)
        previous = (zarray, dataset["coordinateTransformations"][0]["scale"])
    return multiscale
