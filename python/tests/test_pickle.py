"""Every opened kind pickles as what reopens it: the copy opens the file again and reads
the same data, independently of the original."""

import pickle

import numpy as np
import pytest

import quenza


@pytest.fixture(scope="module")
def pyramid_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("pickle") / "p.vxt"
    quenza.write(path, np.arange(16 * 20 * 24, dtype=np.uint16).reshape(16, 20, 24), tileSize=(4, 4, 4))
    return path


def _take(kind, demo_dir, testdata, pyramid_path):
    """(the object, the dataset whose file it uses)"""
    if kind == "image":
        d = quenza.open(demo_dir / "grey-zip.km")
        return d, d
    if kind == "colour image":
        d = quenza.open(demo_dir / "rgb.im6")
        return d, d
    if kind == "sequence frame":
        d = quenza.open(testdata / "dm" / "EELS_SI.dm4")
        return d[1], d
    if kind == "negative sequence frame":
        d = quenza.open(testdata / "dm" / "multi_signal.dm3")
        return d[-2], d
    if kind == "pyramid level":
        d = quenza.open(pyramid_path)
        return d[1], d
    if kind == "sequence":
        d = quenza.open(testdata / "dm" / "multi_signal.dm3")
        return d, d
    if kind == "pyramid":
        d = quenza.open(pyramid_path)
        return d, d
    d = quenza.open(testdata / "csv" / "mtcars.csv")
    return d, d


def _same(copy, original):
    assert type(copy) is type(original)
    assert copy.path == original.path and copy.format == original.format
    assert copy._file is not original._file
    if isinstance(original, quenza.Image):
        assert copy.shape == original.shape and copy.dtype == original.dtype
        assert (copy.spacing, copy.origin, copy.units) == (original.spacing, original.origin, original.units)
        np.testing.assert_array_equal(np.asarray(copy), np.asarray(original))
        np.testing.assert_array_equal(copy[..., ::2], original[..., ::2])
    elif isinstance(original, (quenza.Sequence, quenza.Pyramid)):
        assert len(copy) == len(original)
        for a, b in zip(copy, original):
            assert a.shape == b.shape
            np.testing.assert_array_equal(np.asarray(a), np.asarray(b))
    else:
        assert copy.columns == original.columns
        for name in original.columns:
            np.testing.assert_array_equal(copy[name], original[name])


KINDS = ["image", "colour image", "sequence frame", "negative sequence frame", "pyramid level", "sequence",
         "pyramid", "table"]


@pytest.mark.parametrize("protocol", [0, pickle.DEFAULT_PROTOCOL, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize("kind", KINDS)
def test_pickled_objects_reopen_their_file(demo_dir, testdata, pyramid_path, kind, protocol):
    original, dataset = _take(kind, demo_dir, testdata, pyramid_path)
    copy = pickle.loads(pickle.dumps(original, protocol=protocol))
    _same(copy, original)
    # Closing the original leaves the copy open.
    dataset.close()
    assert not copy.closed
    if isinstance(copy, quenza.Image):
        assert copy[0].shape == original.shape[1:]
    copy.close()


def test_a_pickled_closed_object_opens_again(demo_dir):
    image = quenza.open(demo_dir / "grey-raw.km")
    expected = np.asarray(image)
    image.close()
    copy = pickle.loads(pickle.dumps(image))
    assert not copy.closed
    np.testing.assert_array_equal(np.asarray(copy), expected)
    copy.close()


def test_a_pickled_dask_graph_reads_the_file(demo_dir):
    with quenza.open(demo_dir / "grey-gzip.vxt") as pyramid:
        array = pyramid[0].to_dask(chunks=(4, 8, 8))
        expected = np.asarray(pyramid[0])
    copy = pickle.loads(pickle.dumps(array))
    np.testing.assert_array_equal(copy.compute(scheduler="sync"), expected)


def test_a_relative_path_is_unpickled_in_another_working_folder(demo_dir, tmp_path, monkeypatch):
    monkeypatch.chdir(demo_dir)
    with quenza.open("grey-raw.km") as image:
        expected = np.asarray(image)
        pickled = pickle.dumps(image)
    # As on a worker started in another folder.
    monkeypatch.chdir(tmp_path)
    copy = pickle.loads(pickled)
    np.testing.assert_array_equal(np.asarray(copy), expected)
    copy.close()


def test_the_format_a_file_was_opened_as_is_pickled(demo_dir, tmp_path):
    (tmp_path / "grey.bin").write_bytes((demo_dir / "grey-zip.km").read_bytes())
    with quenza.open(tmp_path / "grey.bin", format="KM") as image:
        copy = pickle.loads(pickle.dumps(image))
        assert copy.format == "KM"
        np.testing.assert_array_equal(np.asarray(copy), np.asarray(image))
        copy.close()
