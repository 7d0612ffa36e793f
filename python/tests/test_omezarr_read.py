"""Stores written by zarr-python, an independent writer of the format, read by quenza and
compared with the numpy arrays they were written from."""

import numpy as np
import pytest
import zarr
from numcodecs import GZip, Blosc, Zlib

import quenza

CODECS = {
    "zlib": Zlib(level=1),
    "gzip": GZip(level=1),
    "blosc-lz4": Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE),
    "blosc-zstd-bits": Blosc(cname="zstd", clevel=3, shuffle=Blosc.BITSHUFFLE),
    "none": None,
}


def sample(shape, dtype, seed=7):
    values = np.random.default_rng(seed).random(shape) * 1000
    if np.dtype(dtype).kind == "c":
        return (values + 1j * values[::-1]).astype(dtype)
    return values.astype(dtype)


@pytest.mark.parametrize("codec", sorted(CODECS))
@pytest.mark.parametrize("dtype,separator", [("<u2", "."), (">i2", "/"), ("<f4", "/"), (">f8", "."), ("<c8", ".")])
def test_arrays_read_as_zarr_wrote_them(tmp_path, codec, dtype, separator):
    data = sample((5, 19, 23), dtype)
    path = tmp_path / "plain.zarr"
    array = zarr.open_array(str(path), mode="w", shape=data.shape, chunks=(2, 8, 8), dtype=dtype,
                            compressor=CODECS[codec], dimension_separator=separator)
    array[...] = data
    with quenza.open(path) as image:
        assert image.shape == data.shape
        assert image.chunks == (2, 8, 8)
        np.testing.assert_array_equal(np.asarray(image), data)
        np.testing.assert_array_equal(image[1:4, 7:18, 3:20], data[1:4, 7:18, 3:20])


def test_chunks_zarr_left_out_read_as_the_fill_value(tmp_path):
    data = sample((12, 10), "<f4")
    data[4:8, 0:5] = -1.5
    path = tmp_path / "sparse.zarr"
    array = zarr.open_array(str(path), mode="w", shape=data.shape, chunks=(4, 5), dtype="<f4", fill_value=-1.5,
                            write_empty_chunks=False)
    array[...] = data
    assert not (path / "1.0").exists(), "zarr stores no chunk that holds only the fill value"
    with quenza.open(path) as image:
        np.testing.assert_array_equal(np.asarray(image), data)


def ome_group(path, levels, axes, scales, translations, label=False):
    group = zarr.open_group(str(path), mode="w")
    datasets = []
    for k, level in enumerate(levels):
        group.create_dataset(str(k), data=level, chunks=(4,) * level.ndim, compressor=Zlib(level=1))
        datasets.append({"path": str(k), "coordinateTransformations": [
            {"type": "scale", "scale": scales[k]}, {"type": "translation", "translation": translations[k]}]})
    group.attrs["multiscales"] = [{"version": "0.4", "name": "sample", "axes": axes, "datasets": datasets}]
    if label:
        group.attrs["image-label"] = {"version": "0.4"}
    return group


def test_multiscale_levels_keep_their_calibration(tmp_path):
    level0 = sample((6, 16, 20), "<u2")
    levels = [level0, level0[::2, ::2, ::2].copy()]
    axes = [{"name": n, "type": "space", "unit": "micrometer"} for n in "zyx"]
    scales = [[2.0, 0.5, 0.25], [4.0, 1.0, 0.5]]
    translations = [[0.0, 10.0, -3.0], [1.0, 10.25, -2.875]]
    ome_group(tmp_path / "scan.ome.zarr", levels, axes, scales, translations)
    with quenza.open(tmp_path / "scan.ome.zarr") as pyramid:
        assert isinstance(pyramid, quenza.Pyramid)
        assert len(pyramid) == 2
        for k, image in enumerate(pyramid):
            np.testing.assert_array_equal(np.asarray(image), levels[k])
            assert image.spacing == tuple(scales[k])
            assert image.origin == tuple(translations[k])
            assert image.unit == "µm"
            assert image.axes == "ZYX"


def test_time_and_channels_are_axes_and_labels_are_labels(tmp_path):
    data = sample((2, 3, 8, 9), "|u1")
    axes = [{"name": "t", "type": "time", "unit": "second"}, {"name": "c", "type": "channel"},
            {"name": "y", "type": "space", "unit": "nanometer"}, {"name": "x", "type": "space", "unit": "nanometer"}]
    ome_group(tmp_path / "labels.zarr", [data], axes, [[30.0, 1.0, 0.5, 0.5]], [[0.0, 0.0, 0.0, 0.0]], label=True)
    with quenza.open(tmp_path / "labels.zarr") as image:
        assert isinstance(image, quenza.Image)
        assert image.axes == "TCYX"
        assert image.interpretation == "LABEL"
        assert image.units == ("s", "", "nm", "nm")
        assert image.spacing == (30.0, 1.0, 0.5, 0.5)
        np.testing.assert_array_equal(np.asarray(image), data)
