"""quenza.to_ome_zarr: the store written through dask, task by task, holds the same chunk
files, byte for byte, as the plug-in writes for the same options in one go; on threads
and on a cluster of worker processes that share the file system."""

import os

import distributed
import numpy as np
import pytest

import quenza
from ngff import check_store


def chunk_files(store):
    """Every chunk file of a store (relative path to bytes), metadata files left out."""
    files = {}
    for folder, _, names in os.walk(store):
        for name in names:
            if not name.startswith("."):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, store)] = f.read()
    return files


def volume(shape, dtype, seed=5):
    z, y, x = np.ogrid[:shape[0], :shape[1], :shape[2]]
    smooth = (np.sin(x / 5.0) + np.cos(y / 7.0) + np.sin(z / 3.0) + 3) * 40
    noise = np.random.default_rng(seed).integers(0, 16, size=shape)
    return (smooth + noise).astype(dtype)


# Sizes that leave edge blocks and odd levels, and enough levels for the coarsest ones to
# be made from a level the tasks wrote first.
CASES = [
    pytest.param(volume((37, 70, 83), np.uint16), {}, None, id="uint16-mean"),
    pytest.param(volume((20, 33, 50), np.float32), {"compressor": "blosc-zstd"}, None, id="float32-blosc"),
    pytest.param(volume((19, 40, 45), np.uint8) // 40, {"compressor": "none"}, "LABEL", id="labels-subsampled"),
]


@pytest.mark.parametrize("data, options, interpretation", CASES)
def test_the_chunks_are_the_plug_in_s(tmp_path, data, options, interpretation):
    source = tmp_path / "source.km"
    quenza.write(source, data, interpretation=interpretation, compressor="RAW")
    whole = tmp_path / "whole.zarr"
    chunks = (4, 8, 8)
    with quenza.open(source) as image:
        quenza.write(whole, image, format="OME_ZARR", chunks=(8, 8, 4), **options)
    with quenza.open(source) as image:
        written = quenza.to_ome_zarr(image, tmp_path / "tasks.zarr", chunks=chunks,
                                     compressor=options.get("compressor", "zlib"))
    assert written == str(tmp_path / "tasks.zarr")
    check_store(tmp_path / "tasks.zarr")
    expected = chunk_files(whole)
    assert len(expected) > 20
    assert chunk_files(tmp_path / "tasks.zarr") == expected
    with quenza.open(tmp_path / "tasks.zarr") as pyramid:
        np.testing.assert_array_equal(np.asarray(pyramid[0]), data)
    # Nothing is left beside the store.
    assert sorted(os.listdir(tmp_path)) == ["source.km", "tasks.zarr", "whole.zarr"]


def test_compute_false_returns_what_writes_it_later(tmp_path):
    from dask.delayed import Delayed

    data = volume((9, 30, 20), np.int16)
    quenza.write(tmp_path / "s.km", data)
    with quenza.open(tmp_path / "s.km") as image:
        delayed = quenza.to_ome_zarr(image, tmp_path / "later.zarr", chunks=(4, 8, 8), compute=False)
        assert not (tmp_path / "later.zarr").exists()
        assert isinstance(delayed, Delayed)
        delayed.compute()
    with quenza.open(tmp_path / "later.zarr") as pyramid:
        np.testing.assert_array_equal(np.asarray(pyramid[0]), data)


def test_a_failed_task_leaves_an_existing_store_as_it_was(tmp_path):
    data = volume((9, 30, 20), np.uint16)
    quenza.write(tmp_path / "s.km", data)
    target = tmp_path / "kept.zarr"
    quenza.write(target, data, format="OME_ZARR")
    before = chunk_files(target)
    with quenza.open(tmp_path / "s.km") as image:
        with pytest.raises(quenza.Error):
            quenza.to_ome_zarr(image, target, compressor="lzma")
    assert chunk_files(target) == before
    assert sorted(os.listdir(tmp_path)) == ["kept.zarr", "s.km"]


def test_refuses_what_it_cannot_write(tmp_path, testdata):
    with quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        with pytest.raises(TypeError):
            quenza.to_ome_zarr(sequence, tmp_path / "s.zarr")
    with pytest.raises(TypeError):
        quenza.to_ome_zarr(np.zeros((4, 4)), tmp_path / "s.zarr")
    for chunks in [(0, 4), (4,), (1, 2, 3, 4)]:
        with pytest.raises(ValueError):
            quenza.to_ome_zarr(testdata / "dm" / "EELS_SI.dm4", tmp_path / "s.zarr", chunks=chunks)
    assert os.listdir(tmp_path) == []


def test_on_a_cluster_of_worker_processes(tmp_path):
    data = volume((37, 70, 83), np.uint16)
    quenza.write(tmp_path / "source.km", data, compressor="RAW")
    with quenza.open(tmp_path / "source.km") as image:
        quenza.write(tmp_path / "whole.zarr", image, format="OME_ZARR", chunks=(8, 8, 4))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster):
            with quenza.open(tmp_path / "source.km") as image:
                quenza.to_ome_zarr(image, tmp_path / "cluster.zarr", chunks=(4, 8, 8))
    assert chunk_files(tmp_path / "cluster.zarr") == chunk_files(tmp_path / "whole.zarr")
