"""A dask array over a file computes on a cluster of worker processes, which open the file
again from its path. One cluster for the whole file: starting one takes seconds."""

import distributed
import numpy as np
import pytest

import quenza


@pytest.fixture(scope="module")
def client():
    # The workers inherit PYTHONPATH, and so import the package from the build.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def test_workers_import_the_same_package(client):
    paths = client.run(lambda: __import__("quenza").__file__)
    assert len(paths) == 2
    assert set(paths.values()) == {quenza.__file__}


def test_images_compute_on_the_cluster(client, tmp_path_factory, testdata):
    folder = tmp_path_factory.mktemp("cluster")
    volume = np.random.default_rng(31).integers(0, 65535, size=(24, 40, 36)).astype(np.uint16)
    quenza.write(folder / "v.vxt", volume, tileSize=(8, 8, 8), compressor="GzipDataCompressor")
    quenza.write(folder / "v.km", volume, compressor="ZIP")
    with quenza.open(folder / "v.vxt") as pyramid, quenza.open(folder / "v.km") as image, \
            quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        arrays = [pyramid[0].to_dask(chunks=(8, 8, 8)), pyramid[1].to_dask(chunks=(4, 8, 8)),
                  image.to_dask(chunks=(5, 40, 36)), sequence[1].to_dask(chunks=(256, 2, 2))]
        expected = [volume, np.asarray(pyramid[1]), volume, np.asarray(sequence[1])]
        computed = client.compute(arrays, sync=True)
        for got, want in zip(computed, expected):
            np.testing.assert_array_equal(got, want)
        # A reduction, whose chunks never come back whole.
        total = client.compute(arrays[2].sum(dtype=np.uint64), sync=True)
        assert total == volume.sum(dtype=np.uint64)
