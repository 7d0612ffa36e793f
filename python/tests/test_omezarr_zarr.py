"""OME-Zarr stores written by `quenza convert`, read back by zarr-python and checked with numpy.

zarr and numcodecs are independent readers of the format: what they read is what any
NGFF viewer will get.
"""

import numpy as np
import pytest
import zarr

import quenza
from conftest import open_image

GREY = "grey-zip.km"
LABELS = "labels-rle.km"


def convert(quenza_run, source, store, *options):
    args = ["convert", source, store, "--quiet"]
    for option in options:
        args += ["-o", option]
    quenza_run(*args)
    return zarr.open_group(str(store), mode="r")


def means_of_blocks(volume):
    """Level k + 1 from level k: means of 2x2x2 blocks (sizes here are even), integers
    rounded half up as the values are not negative."""
    z, y, x = volume.shape
    blocks = volume.astype(np.float64).reshape(z // 2, 2, y // 2, 2, x // 2, 2)
    return np.floor(blocks.mean(axis=(1, 3, 5)) + 0.5).astype(volume.dtype)


def transforms(group, level):
    return group.attrs["multiscales"][0]["datasets"][level]["coordinateTransformations"]


def test_grey_volume_levels_are_means(demo_dir, tmp_path, quenza_run):
    group = convert(quenza_run, demo_dir / GREY, tmp_path / "grey.zarr", "chunks=8,8,4")
    multiscale = group.attrs["multiscales"][0]
    assert multiscale["version"] == "0.4"
    assert [a["name"] for a in multiscale["axes"]] == ["z", "y", "x"]
    assert all(a["type"] == "space" and a["unit"] == "micrometer" for a in multiscale["axes"])
    assert [d["path"] for d in multiscale["datasets"]] == ["0", "1", "2"]
    with open_image(demo_dir / GREY) as image:
        expected = np.asarray(image)
        spacing, origin = np.array(image.spacing), np.array(image.origin)
    for level in range(3):
        array = group[str(level)]
        assert array.chunks == tuple(min(c, s) for c, s in zip((4, 8, 8), array.shape))
        np.testing.assert_array_equal(array[:], expected)
        scale = transforms(group, level)[0]
        assert scale["type"] == "scale"
        np.testing.assert_allclose(scale["scale"], spacing * 2**level)
        expected = means_of_blocks(expected)
    # Level 1 voxel 0 is the mean of voxels 0 and 1: its centre lies half a voxel on.
    translation = transforms(group, 1)[1]
    assert translation["type"] == "translation"
    np.testing.assert_allclose(translation["translation"], origin + spacing / 2)
    window = group.attrs["omero"]["channels"][0]["window"]
    assert (window["start"], window["end"]) == (group["0"][:].min(), group["0"][:].max())


def test_labels_are_subsampled(demo_dir, tmp_path, quenza_run):
    group = convert(quenza_run, demo_dir / LABELS, tmp_path / "labels.zarr", "chunks=8,8,4")
    assert "image-label" in group.attrs
    assert "omero" not in group.attrs
    level0 = group["0"][:]
    with open_image(demo_dir / LABELS) as image:
        np.testing.assert_array_equal(level0, np.asarray(image))
    np.testing.assert_array_equal(group["1"][:], level0[::2, ::2, ::2])
    np.testing.assert_array_equal(group["2"][:], level0[::4, ::4, ::4])
    # Subsampled voxels keep their centres: every level starts where level 0 does.
    assert transforms(group, 2)[1] == transforms(group, 0)[1]


def test_colour_becomes_the_channel_axis(demo_dir, tmp_path, quenza_run):
    group = convert(quenza_run, demo_dir / "rgb-zip.km", tmp_path / "rgb.zarr")
    assert [a["name"] for a in group.attrs["multiscales"][0]["axes"]] == ["c", "z", "y", "x"]
    with open_image(demo_dir / "rgb-zip.km") as picture:
        expected = np.moveaxis(np.asarray(picture), -1, 0)
    np.testing.assert_array_equal(group["0"][:], expected)


@pytest.mark.parametrize("compressor", ["zlib", "blosc-lz4", "blosc-zstd", "none"])
def test_every_compressor_reads_back(demo_dir, tmp_path, quenza_run, compressor):
    group = convert(quenza_run, demo_dir / GREY, tmp_path / "grey.zarr", f"compressor={compressor}",
                    "compressionLevel=5", "levels=1")
    array = group["0"]
    if compressor == "none":
        assert array.compressor is None
    else:
        assert array.compressor.codec_id == ("zlib" if compressor == "zlib" else "blosc")
    with open_image(demo_dir / GREY) as image:
        np.testing.assert_array_equal(array[:], np.asarray(image))


def test_vxt_levels_become_the_store_s_levels(demo_dir, tmp_path, quenza_run):
    group = convert(quenza_run, demo_dir / "grey-gzip.vxt", tmp_path / "vxt.zarr")
    with quenza.open(demo_dir / "grey-gzip.vxt") as pyramid:
        assert len(group.attrs["multiscales"][0]["datasets"]) == len(pyramid)
        for level, image in enumerate(pyramid):
            np.testing.assert_array_equal(group[str(level)][:], np.asarray(image))
            np.testing.assert_allclose(transforms(group, level)[0]["scale"], image.spacing)


def test_bad_option_is_refused_and_nothing_is_left(demo_dir, tmp_path, quenza_run):
    result = quenza_run("convert", demo_dir / GREY, tmp_path / "bad.zarr", "--quiet", "-o", "compressor=lzma",
                        check=False)
    assert result.returncode != 0
    assert "Invalid value lzma for the option compressor" in result.stderr
    assert list(tmp_path.iterdir()) == []
