"""OME-Zarr stores written by `quenza convert`, read back by zarr-python and checked with numpy.

zarr and numcodecs are independent readers of the format: what they read is what any
NGFF viewer will get.
"""

import numpy as np
import pytest
import zarr

import quenza
from conftest import open_image
from ngff import check_store

GREY = "grey-zip.km"
LABELS = "labels-rle.km"


def convert(quenza_run, source, store, *options):
    args = ["convert", source, store, "--quiet"]
    for option in options:
        args += ["-o", option]
    quenza_run(*args)
    check_store(store)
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


def test_vxt_to_ome_zarr_and_back(demo_dir, tmp_path, quenza_run, info):
    """`quenza convert scan.vxt scan.zarr` and back: the same voxels at level 0, and a
    VXT again with its own levels."""
    convert(quenza_run, demo_dir / "grey-gzip.vxt", tmp_path / "scan.zarr")
    quenza_run("convert", tmp_path / "scan.zarr", tmp_path / "back.vxt", "--quiet", "-o",
               "compressor=GzipDataCompressor")
    first, back = info(demo_dir / "grey-gzip.vxt"), info(tmp_path / "back.vxt")
    assert back["levels"][0]["sha256"] == first["levels"][0]["sha256"]
    assert back["levels"][0]["calibration"]["spacing"] == first["levels"][0]["calibration"]["spacing"]
    assert back["levels"][0]["calibration"]["origin"] == first["levels"][0]["calibration"]["origin"]


# Arrays of every number of axes the format takes, with time and channels.
ARRAYS = [
    pytest.param("YX", (70, 90), np.uint16, id="2-D"),
    pytest.param("CYX", (2, 40, 50), np.float32, id="channels"),
    pytest.param("TZYX", (3, 10, 20, 30), np.int16, id="4-D"),
    pytest.param("TCZYX", (2, 3, 6, 20, 18), np.uint8, id="5-D"),
]


@pytest.mark.parametrize("axes, shape, dtype", ARRAYS)
def test_arrays_of_two_to_five_axes(tmp_path, axes, shape, dtype):
    data = (np.arange(int(np.prod(shape))) % 251).astype(dtype).reshape(shape)
    spacing = [1.0] * (len(shape) - 2) + [0.5, 0.25]
    quenza.write(tmp_path / "a.zarr", data, axes=axes, spacing=spacing, unit="nm", chunks=(16, 16, 4))
    multiscale = check_store(tmp_path / "a.zarr")
    names = {"T": "t", "C": "c", "Z": "z", "Y": "y", "X": "x"}
    assert [a["name"] for a in multiscale["axes"]] == [names[a] for a in axes]
    assert [a.get("unit") for a in multiscale["axes"] if a["type"] == "space"] == ["nanometer"] * (
        len(axes.replace("T", "").replace("C", "")))
    group = zarr.open_group(str(tmp_path / "a.zarr"), mode="r")
    np.testing.assert_array_equal(group["0"][:], data)
    assert transforms(group, 0)[0]["scale"][-2:] == [0.5, 0.25]
    with quenza.open(tmp_path / "a.zarr") as dataset:
        image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
        np.testing.assert_array_equal(np.asarray(image), data)
        assert image.axes == axes
