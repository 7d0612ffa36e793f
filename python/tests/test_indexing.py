"""Indexing an Image reads the region an index covers and gives what numpy gives for the
same index of the whole array."""

import numpy as np
import pytest

import quenza
from quenza import _indexing
from conftest import open_image

S = np.s_

GREY_KEYS = [
    0, -1, 3, np.int64(2),
    S[:], S[()], S[...],
    S[1:6:2], S[::-1], S[::-2, 1::3, ::-4],
    S[2, :, 5], S[..., 4], S[1, ...], S[1, ..., 2], S[:, ..., ::-3],
    S[np.int64(2), np.uint8(3)], S[-7, -9, -11], S[6, 8, 10],
    S[1:-1, 2:-2, 3:-3], S[-100:100], S[6::-3, 0, ::5], S[5:1:-1, ::4],
    S[3:3], S[5:1], S[:, 8:2], S[..., 11:], S[::-1, 0:0, 2],
    S[::100, ::100, ::100],
]

COLOUR_KEYS = [
    S[..., 0], S[..., -1], S[..., ::-1], S[..., 1:], S[0, 2, 3, 1], S[0, 2, 3],
    S[0, ::2, ..., 2], S[:, ::-2, 1:5:3, :2], S[..., 3:], S[0, :, -1, ::2],
]


@pytest.fixture(scope="module")
def grey(tmp_path_factory):
    """One volume in a stripped file (KM) and in a tiled one (VXT) whose tiles the
    indices cross."""
    folder = tmp_path_factory.mktemp("indexing")
    volume = np.random.default_rng(2).integers(0, 65535, size=(7, 9, 11)).astype(np.uint16)
    quenza.write(folder / "grey.km", volume, compressor="ZIP")
    quenza.write(folder / "grey.vxt", volume, tileSize=(4, 4, 4), compressor="GzipDataCompressor")
    quenza.write(folder / "grey.im6", volume)
    return folder, volume


@pytest.fixture(scope="module")
def colour(tmp_path_factory):
    folder = tmp_path_factory.mktemp("colour")
    picture = np.random.default_rng(3).integers(0, 255, size=(1, 5, 6, 3)).astype(np.uint8)
    quenza.write(folder / "rgb.km", picture, interpretation="RGB", compressor="RLE")
    return folder / "rgb.km", picture


@pytest.mark.parametrize("name", ["grey.km", "grey.vxt", "grey.im6"])
@pytest.mark.parametrize("key", GREY_KEYS, ids=repr)
def test_index_reads_what_numpy_gives(grey, name, key):
    folder, volume = grey
    image = open_image(folder / name)
    got = image[key]
    want = volume[key]
    # A single element is a numpy scalar, as numpy gives it.
    assert type(got) is type(want)
    assert got.shape == want.shape and got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("key", COLOUR_KEYS, ids=repr)
def test_index_of_a_colour_image(colour, key):
    path, picture = colour
    with quenza.open(path) as image:
        assert image.axes == "ZYXC"
        got = image[key]
        want = picture[key]
        assert got.shape == want.shape
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("frame, key", [
    ("EELS_SI.dm4", S[0]), ("EELS_SI.dm4", S[-1]), ("EELS_SI.dm4", S[..., ::-2]), ("EELS_SI.dm4", S[100:, 0]),
    ("EELS_SI.dm4", S[::3, 1, 1]), ("1D_test-EELS.dm3", S[5]), ("1D_test-EELS.dm3", S[-1]),
    ("1D_test-EELS.dm3", S[::-7]), ("1D_test-EELS.dm3", S[2040:3000]),
    ("1D_test-EELS.dm3", S[...]), ("1D_test-EELS.dm3", S[10:5]),
], ids=repr)
def test_index_of_a_spectrum_image_and_a_spectrum(testdata, frame, key):
    with quenza.open(testdata / "dm" / frame) as sequence:
        image = sequence[1]
        want = np.asarray(image)[key]
        got = image[key]
        assert type(got) is type(want)
        np.testing.assert_array_equal(got, want)


OUT_OF_RANGE = [S[7], S[-8], S[0, 9], S[0, -10], S[0, 0, 11], S[0, 0, -12], S[2**70], S[..., 11]]


@pytest.mark.parametrize("key", OUT_OF_RANGE, ids=repr)
def test_out_of_range_index_is_an_index_error_like_numpy(grey, key):
    folder, volume = grey
    with pytest.raises(IndexError):
        volume[key]
    with quenza.open(folder / "grey.km") as image:
        with pytest.raises(IndexError):
            image[key]


@pytest.mark.parametrize("key", [S[0, 0, 0, 0], S[..., 0, 0, 0, 0], S[:, :, :, :]], ids=repr)
def test_too_many_indices(grey, key):
    folder, volume = grey
    with pytest.raises(IndexError):
        volume[key]
    with quenza.open(folder / "grey.km") as image:
        with pytest.raises(IndexError, match="too many indices"):
            image[key]


def test_component_index_out_of_range(colour):
    path, picture = colour
    with quenza.open(path) as image:
        with pytest.raises(IndexError):
            image[..., 3]
        with pytest.raises(IndexError):
            image[0, 0, 0, 0, 0]


# Indices numpy takes but a file read does not: refused with an IndexError, never read.
@pytest.mark.parametrize("key", [None, S[0, None], [0, 1], S[[0, 1], 0], True, 1.5, S[..., ...], "0",
                                 np.array([True, False])], ids=repr)
def test_unsupported_index_kinds_are_index_errors(grey, key):
    folder, _ = grey
    with quenza.open(folder / "grey.km") as image:
        with pytest.raises(IndexError):
            image[key]


def test_iteration_gives_the_planes(grey):
    folder, volume = grey
    with quenza.open(folder / "grey.km") as image:
        planes = list(image)
        assert len(planes) == len(volume)
        np.testing.assert_array_equal(np.stack(planes), volume)


class _CountingHandle:
    """Passes reads to an image's handle and counts them."""

    def __init__(self, handle):
        self._handle = handle
        self.reads = 0

    def read(self, *args):
        self.reads += 1
        return self._handle.read(*args)


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """20 MiB: a strided box of it holds more than _indexing._WASTE_BYTES."""
    folder = tmp_path_factory.mktemp("large")
    volume = np.random.default_rng(4).integers(0, 255, size=(40, 512, 1024), dtype=np.uint8)
    assert volume.nbytes > _indexing._WASTE_BYTES
    quenza.write(folder / "large.km", volume)
    quenza.write(folder / "large.vxt", volume, tileSize=(128, 128, 16))
    return folder, volume


# (index, read plane by plane)
STRIDED = [
    (S[::8], True), (S[::-9], True), (S[38:1:-9, ::3, ::-5], True), (S[:, ::100], True),
    (S[..., ::300], True), (S[::3, ::-64, 5:], True),
    (S[::13, 5, ::-200], False), (S[1::5, ::-7, 3], False), (S[3:5, ::2], False),
]


@pytest.mark.parametrize("name", ["large.km", "large.vxt"])
@pytest.mark.parametrize("key, by_plane", STRIDED, ids=repr)
def test_strided_reads_of_large_boxes(large, name, key, by_plane):
    folder, volume = large
    image = open_image(folder / name)
    counting = _CountingHandle(image._handle)
    image._handle = counting
    got = image[key]
    np.testing.assert_array_equal(got, volume[key])
    assert (counting.reads > 1) == by_plane
