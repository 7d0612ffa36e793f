"""Image.to_dask(): chunked by the file's own chunks, computed by dask's threads."""

import math

import dask
import dask.array
import numpy as np
import pytest

import quenza
from quenza import _datasets
from conftest import open_image


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dask")
    rng = np.random.default_rng(21)
    volume = rng.integers(0, 65535, size=(20, 36, 44)).astype(np.uint16)
    quenza.write(folder / "v.km", volume, compressor="ZIP")
    quenza.write(folder / "v.im6", volume)
    quenza.write(folder / "v.vxt", volume, tileSize=(16, 8, 4), compressor="GzipDataCompressor")
    picture = rng.integers(0, 255, size=(1, 30, 40, 3)).astype(np.uint8)
    quenza.write(folder / "rgb.km", picture, interpretation="RGB")
    return folder, volume, picture


def _is_multiple_of(chunks, unit, shape):
    """Every chunk along every axis a whole number of `unit`, but the last of each axis."""
    for sizes, u, n in zip(chunks, unit, shape):
        assert sum(sizes) == n
        if any(s % u for s in sizes[:-1]):
            return False
    return True


@pytest.mark.parametrize("name", ["v.km", "v.im6", "v.vxt", "rgb.km"])
@pytest.mark.parametrize("budget", [None, 3000, 20000])
def test_default_chunks_are_whole_file_chunks(folder, monkeypatch, name, budget):
    path, volume, picture = folder
    if budget is not None:
        # A small budget gives many chunks to check.
        monkeypatch.setattr(_datasets, "_DASK_CHUNK_BYTES", budget)
    image = open_image(path / name)
    data = picture if name.startswith("rgb") else volume
    array = image.to_dask()
    assert array.shape == image.shape and array.dtype == image.dtype
    assert _is_multiple_of(array.chunks, image.chunks, image.shape)
    if budget is not None and budget < image.nbytes and math.prod(image.chunks) < image.size:
        assert array.npartitions > 1
    np.testing.assert_array_equal(array.compute(scheduler="threads"), data)


def test_vxt_chunks_follow_the_tiles(folder):
    path, volume, _ = folder
    image = open_image(path / "v.vxt")
    assert image.chunks == (4, 8, 16)
    array = image.to_dask(chunks=image.chunks)
    assert array.chunks[0][:2] == (4, 4) and array.chunks[2][:2] == (16, 16)
    np.testing.assert_array_equal(array.compute(scheduler="threads"), volume)


@pytest.mark.parametrize("chunks", [(7, 9, 11), (20, 36, 44), (1, 36, 44), "auto"])
def test_explicit_chunks(folder, chunks):
    path, volume, _ = folder
    with quenza.open(path / "v.km") as image:
        array = image.to_dask(chunks=chunks)
        np.testing.assert_array_equal(array.compute(scheduler="threads"), volume)


def test_expressions_compute_like_numpy(folder):
    path, volume, _ = folder
    with quenza.open(path / "v.km") as image:
        array = image.to_dask(chunks=(3, 10, 11))
        with dask.config.set(scheduler="threads"):
            np.testing.assert_array_equal(array[::2, 5:, ::-3].compute(), volume[::2, 5:, ::-3])
            assert array.sum(dtype=np.uint64).compute() == volume.sum(dtype=np.uint64)
            np.testing.assert_array_equal(array.max(axis=0).compute(), volume.max(axis=0))
            np.testing.assert_allclose(array.mean(axis=(1, 2)).compute(), volume.mean(axis=(1, 2)))


def test_colour_components_in_dask(folder):
    path, _, picture = folder
    with quenza.open(path / "rgb.km") as image:
        array = image.to_dask()
        assert array.chunks[-1] == (3,)
        np.testing.assert_array_equal(array[..., 1].compute(scheduler="threads"), picture[..., 1])


def test_frames_and_levels_in_one_graph(testdata, tmp_path):
    with quenza.open(testdata / "dm" / "multi_signal.dm3") as sequence:
        frames = [frame.to_dask() for frame in sequence]
        names = {array.name for array in frames}
        assert len(names) == len(frames)
        computed = dask.compute(*frames, scheduler="threads")
        for got, frame in zip(computed, sequence):
            np.testing.assert_array_equal(got, np.asarray(frame))
    volume = np.arange(16 * 16 * 16, dtype=np.uint16).reshape(16, 16, 16)
    quenza.write(tmp_path / "p.vxt", volume, tileSize=(4, 4, 4))
    with quenza.open(tmp_path / "p.vxt") as pyramid:
        levels = [level.to_dask() for level in pyramid]
        assert len({array.name for array in levels}) == len(levels)
        for got, level in zip(dask.compute(*levels, scheduler="threads"), pyramid):
            np.testing.assert_array_equal(got, np.asarray(level))


def test_a_rewritten_file_is_a_new_dask_array(tmp_path):
    first = np.zeros((4, 5, 6), np.uint8)
    second = np.arange(4 * 5 * 6, dtype=np.uint8).reshape(4, 5, 6)
    quenza.write(tmp_path / "f.km", first)
    with quenza.open(tmp_path / "f.km") as image:
        before = image.to_dask()
        assert before.name == image.to_dask().name
    quenza.write(tmp_path / "f.km", second, compressor="ZIP")
    with quenza.open(tmp_path / "f.km") as image:
        after = image.to_dask()
        assert after.name != before.name
        np.testing.assert_array_equal(after.compute(scheduler="threads"), second)
