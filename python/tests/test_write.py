"""numpy -> file -> numpy through every writer, with what each format keeps of the
calibration and metadata, the writer options, progress, and writing opened files."""

import os

import numpy as np
import pandas as pd
import pytest

import quenza
from conftest import open_image

RNG = np.random.default_rng(7)
SHAPE = (5, 6, 7)
SPACING = (3.0, 2.0, 0.5)
ORIGIN = (1.0, -2.0, 30.0)


def sample(dtype, shape=SHAPE):
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return RNG.integers(0, 2, size=shape).astype(bool)
    if dtype.kind == "c":
        return (RNG.normal(size=shape) + 1j * RNG.normal(size=shape)).astype(dtype)
    if dtype.kind == "f":
        data = RNG.normal(scale=1000, size=shape).astype(dtype)
        # Values that arithmetic or a text form could change.
        specials = [np.nan, np.inf, -np.inf, -0.0, np.finfo(dtype).tiny / 4, np.finfo(dtype).max]
        data.flat[:len(specials)] = specials
        return data
    info = np.iinfo(dtype)
    # Both ends of the type's range, and values between.
    data = RNG.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    data.flat[0], data.flat[1] = info.min, info.max
    return data


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".quenza-write")]


# (extension, dtype, what the file keeps: (spacing, origin, unit) read back)
KEEPS_ALL = (SPACING, ORIGIN, "mm")
KEEPS_GEOMETRY = (SPACING, ORIGIN, "")
IMAGE_ROUND_TRIPS = (
    [("km", d, KEEPS_ALL) for d in ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
                                    "float32", "float64", "complex64"]]
    + [("im6", d, KEEPS_ALL) for d in ["uint8", "int8", "uint16", "int16", "int32", "float32"]]
    + [("vxt", d, KEEPS_GEOMETRY) for d in ["uint8", "int8", "uint16", "int16", "uint32", "int32", "float32"]]
)


@pytest.mark.parametrize("ext, dtype, keeps", IMAGE_ROUND_TRIPS)
def test_image_round_trip(tmp_path, ext, dtype, keeps):
    data = sample(dtype)
    path = tmp_path / f"image.{ext}"
    quenza.write(path, data, spacing=SPACING, origin=ORIGIN, unit="mm")
    assert not leftovers(tmp_path)
    with quenza.open(path) as dataset:
        image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
        assert image.dtype == data.dtype
        assert image.shape == data.shape
        read = np.asarray(image)
        np.testing.assert_array_equal(read, data)
        assert read.tobytes() == data.tobytes()
        assert (image.spacing, image.origin, image.unit) == keeps


@pytest.mark.parametrize("dtype", ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
                                   "float32", "float64", "complex64", "complex128", "bool"])
def test_raw_is_the_bare_bytes(tmp_path, dtype):
    data = sample(dtype)
    quenza.write(tmp_path / "image.raw", data, spacing=SPACING, unit="mm")
    # Nothing but the elements: no header, no calibration.
    assert (tmp_path / "image.raw").stat().st_size == data.size * data.dtype.itemsize
    read = np.fromfile(tmp_path / "image.raw", dtype=np.uint8 if data.dtype == bool else data.dtype)
    np.testing.assert_array_equal(read.reshape(data.shape), data)
    assert read.tobytes() == data.tobytes()


def test_km_keeps_double_complex_as_pairs_of_reals(tmp_path):
    data = sample("complex128")
    quenza.write(tmp_path / "c.km", data)
    with quenza.open(tmp_path / "c.km") as image:
        assert image.shape == SHAPE + (2,)
        np.testing.assert_array_equal(np.asarray(image), data.view(np.float64).reshape(SHAPE + (2,)))


@pytest.mark.parametrize("ext, interpretation", [("km", "GRAYSCALE"), ("im6", "BINARY"), ("vxt", "GRAYSCALE")])
def test_booleans_are_written_as_bytes(tmp_path, ext, interpretation):
    data = sample("bool")
    quenza.write(tmp_path / f"b.{ext}", data)
    image = open_image(tmp_path / f"b.{ext}")
    assert image.dtype == np.uint8
    assert image.interpretation == interpretation
    np.testing.assert_array_equal(np.asarray(image), data.astype(np.uint8))


@pytest.mark.parametrize("ext, dtype, error", [
    ("im6", "uint32", quenza.Error), ("im6", "int64", quenza.Error), ("im6", "float64", quenza.Error),
    ("im6", "complex64", quenza.Error), ("vxt", "uint64", quenza.UnsupportedFormat),
    ("vxt", "float64", quenza.UnsupportedFormat), ("vxt", "complex64", quenza.UnsupportedFormat),
    ("km", "float16", quenza.InvalidArgument), ("raw", "float16", quenza.InvalidArgument),
    ("km", "U1", TypeError), ("raw", "O", TypeError), ("raw", "datetime64[s]", TypeError),
])
def test_types_a_writer_cannot_take(tmp_path, ext, dtype, error):
    data = np.zeros(SHAPE, dtype=dtype)
    with pytest.raises(error):
        quenza.write(tmp_path / f"x.{ext}", data)
    assert os.listdir(tmp_path) == []


def test_two_dimensional_images(tmp_path):
    plane = sample("uint16", (6, 7))
    quenza.write(tmp_path / "p.im6", plane, spacing=(2.0, 0.5), origin=(1.0, 3.0), unit="nm")
    with quenza.open(tmp_path / "p.im6") as image:
        assert image.shape == (6, 7) and image.axes == "YX"
        assert (image.spacing, image.origin, image.unit) == ((2.0, 0.5), (1.0, 3.0), "nm")
        np.testing.assert_array_equal(np.asarray(image), plane)
    # VXT keeps a plane as a volume of one slice.
    quenza.write(tmp_path / "p.vxt", plane, spacing=(2.0, 0.5), origin=(1.0, 3.0))
    with quenza.open(tmp_path / "p.vxt") as pyramid:
        assert pyramid[0].shape == (1, 6, 7)
        assert pyramid[0].spacing[1:] == (2.0, 0.5) and pyramid[0].origin[1:] == (1.0, 3.0)
        np.testing.assert_array_equal(pyramid[0][0], plane)
    # KM holds volumes only.
    with pytest.raises(quenza.Error):
        quenza.write(tmp_path / "p.km", plane)


def test_arrays_of_any_layout_and_byte_order(tmp_path):
    base = sample("int16", (8, 6, 10))
    for i, data in enumerate([base[::2, :, ::-3], np.asfortranarray(base), base.astype(">i2"), base.tolist()]):
        quenza.write(tmp_path / f"a{i}.km", data)
        with quenza.open(tmp_path / f"a{i}.km") as image:
            np.testing.assert_array_equal(np.asarray(image), np.asarray(data))


def test_per_axis_units_keep_the_spatial_one(tmp_path):
    cube = sample("float32", (4, 5, 6))
    for ext in ("km", "im6"):
        quenza.write(tmp_path / f"u.{ext}", cube, spacing=(1.0, 0.5, 0.5), origin=(300.0, 0.0, 0.0),
                     unit=("eV", "nm", "nm"))
        with quenza.open(tmp_path / f"u.{ext}") as image:
            assert image.spacing == (1.0, 0.5, 0.5)
            assert image.origin == (300.0, 0.0, 0.0)
            assert image.unit == "nm"


@pytest.mark.parametrize("ext", ["km", "im6", "vxt"])
@pytest.mark.parametrize("axes", ["YXZ", "ZXY", "XYZ", "YZX"])
def test_space_axes_out_of_order_are_refused(tmp_path, ext, axes):
    # The writers place each dimension's calibration by its position: an array whose
    # fastest axis is not X would carry another axis's spacing, so it is refused.
    data = sample("uint8", (4, 5, 6))
    with pytest.raises(ValueError, match="transpose"):
        quenza.write(tmp_path / f"p.{ext}", data, axes=axes, spacing=(2.0, 0.5, 0.25))
    assert os.listdir(tmp_path) == []


def test_tarnis_keeps_the_axes(tmp_path):
    stack = sample("uint8", (4, 5, 6))
    quenza.write(tmp_path / "t.im6", stack, axes="TYX", spacing=(1.0, 0.5, 0.25))
    with quenza.open(tmp_path / "t.im6") as image:
        assert image.axes == "TYX"
        assert image.spacing[1:] == (0.5, 0.25)
        np.testing.assert_array_equal(np.asarray(image), stack)


# ---- colour -------------------------------------------------------------------------


def test_colour_round_trips(tmp_path):
    picture = sample("uint8", (1, 6, 7, 3))
    quenza.write(tmp_path / "c.km", picture, interpretation="RGB", spacing=(1.0, 0.5, 0.5), unit="um")
    with quenza.open(tmp_path / "c.km") as image:
        assert image.shape == (1, 6, 7, 3) and image.axes == "ZYXC"
        assert image.interpretation == "RGB" and image.data_type == "VEC3_UINT8"
        assert image.unit == "um"
        np.testing.assert_array_equal(np.asarray(image), picture)
    quenza.write(tmp_path / "c.im6", picture[0], interpretation="rgb")
    with quenza.open(tmp_path / "c.im6") as image:
        # Tarnis keeps colour as planes.
        assert image.shape == (3, 6, 7) and image.axes == "CYX" and image.interpretation == "RGB"
        np.testing.assert_array_equal(np.moveaxis(np.asarray(image), 0, -1), picture[0])
    quenza.write(tmp_path / "c.raw", picture, interpretation="RGB")
    np.testing.assert_array_equal(np.fromfile(tmp_path / "c.raw", np.uint8).reshape(picture.shape), picture)
    with pytest.raises(quenza.UnsupportedFormat):
        quenza.write(tmp_path / "c.vxt", picture, interpretation="RGB")


def test_rgba_in_km(tmp_path):
    picture = sample("uint8", (1, 6, 7, 4))
    quenza.write(tmp_path / "c.km", picture, interpretation="RGBA")
    with quenza.open(tmp_path / "c.km") as image:
        assert image.shape == (1, 6, 7, 4) and image.data_type == "VEC4_UINT8"
        np.testing.assert_array_equal(np.asarray(image), picture)


@pytest.mark.parametrize("shape, interpretation", [((6, 7), "RGB"), ((6, 7, 4), "RGB"), ((6, 7, 3), "RGBA"), ((3,), "RGB")])
def test_colour_needs_its_components(tmp_path, shape, interpretation):
    with pytest.raises(ValueError):
        quenza.write(tmp_path / "c.raw", np.zeros(shape, np.uint8), interpretation=interpretation)


# ---- writer options -----------------------------------------------------------------


# (compressor, interpretation, the encoding the header names)
@pytest.mark.parametrize("compressor, interpretation, encoding", [
    ("RAW", "LABEL", b"@1\n"), ("RLE", "LABEL", b"@1(HxByteRLE,"), ("ZIP", "LABEL", b"@1(HxZip,"),
    ("AUTO", "LABEL", b"@1(HxByteRLE,"), ("AUTO", "GRAYSCALE", b"@1\n"), ("ZIP", "GRAYSCALE", b"@1(HxZip,"),
])
def test_km_compressors(tmp_path, compressor, interpretation, encoding):
    labels = np.zeros((8, 16, 16), np.uint16)
    labels[2:6, 4:12, 4:12] = 7
    quenza.write(tmp_path / "l.km", labels, compressor=compressor, zipLevel=6, interpretation=interpretation)
    with quenza.open(tmp_path / "l.km") as image:
        assert image.interpretation == interpretation
        np.testing.assert_array_equal(np.asarray(image), labels)
    header = (tmp_path / "l.km").read_bytes()[:1000]
    role = b"Labels" if interpretation == "LABEL" else b"Data"
    assert b"Lattice { ushort " + role + b" } " + encoding in header


@pytest.mark.parametrize("options", [
    {"tileSize": (8, 8, 8)}, {"tileSize": (4, 8, 16), "compressor": "GzipDataCompressor"},
    {"compressor": "GzipDataCompressor", "compressionLevel": 9}, {"compressor": ""},
    {"histogram": 1, "tileSize": (16, 16, 16)},
])
def test_vxt_options(tmp_path, options):
    volume = sample("uint16", (20, 24, 28))
    quenza.write(tmp_path / "v.vxt", volume, spacing=SPACING, origin=ORIGIN, **options)
    header = (tmp_path / "v.vxt").read_text()
    assert ("GzipDataCompressor" in header) == (options.get("compressor") == "GzipDataCompressor")
    with quenza.open(tmp_path / "v.vxt") as pyramid:
        level = pyramid[0]
        tile = options.get("tileSize", (128, 128, 128))
        assert level.chunks == tuple(min(t, s) for t, s in zip(tile[::-1], volume.shape))
        assert (level.spacing, level.origin) == (SPACING, ORIGIN)
        np.testing.assert_array_equal(np.asarray(level), volume)


@pytest.mark.parametrize("ext, options, error", [
    ("km", {"compressor": "NOPE"}, quenza.Error), ("km", {"colour": "red"}, quenza.Error),
    ("vxt", {"compressor": "LZ4"}, quenza.Error), ("vxt", {"tileSize": (0, 0, 0)}, quenza.Error),
    ("vxt", {"tileSize": 8}, quenza.Error), ("km", {"compressor": "ZIP", "zipLevel": 0}, quenza.Error),
    ("km", {"compressor": "ZIP", "zipLevel": 10}, quenza.Error), ("vxt", {"compressionLevel": 42}, quenza.Error),
    ("km", {"compressor": {"a": 1}}, quenza.Error),
])
def test_bad_writer_options(tmp_path, ext, options, error):
    path = tmp_path / f"x.{ext}"
    with pytest.raises(error):
        quenza.write(path, np.zeros((4, 5, 6), np.uint8), **options)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("kwargs, error", [
    ({"spacing": (1.0, 2.0)}, ValueError), ({"origin": (1.0, 2.0, 3.0, 4.0)}, ValueError),
    ({"unit": ("a", "b")}, ValueError), ({"interpretation": "FOO"}, quenza.InvalidArgument),
    ({"axes": "ZZX"}, ValueError), ({"axes": "ZYXW"}, ValueError), ({"axes": "ZQX"}, ValueError),
    ({"metadata": ["not", "a", "dict"]}, quenza.InvalidArgument),
    ({"metadata": {"KM": {"x": object()}}}, quenza.InvalidArgument),
])
def test_bad_array_arguments(tmp_path, kwargs, error):
    with pytest.raises(error):
        quenza.write(tmp_path / "x.km", np.zeros((4, 5, 6), np.uint8), **kwargs)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("kwargs", [
    {"compressor": "ZIP", "zipLevel": 2**70}, {"tileSize": (2**70, 1, 1)}, {"metadata": {"KM": {"x": 2**70}}},
    {"metadata": {"KM": {"x": [1, -2**70]}}},
], ids=["option", "option list", "metadata", "metadata list"])
def test_numbers_beyond_64_bits(tmp_path, kwargs):
    with pytest.raises(quenza.InvalidArgument):
        quenza.write(tmp_path / "x.km", np.zeros((4, 5, 6), np.uint8), **kwargs)


@pytest.mark.parametrize("name, format", [("x.xyz", None), ("x.dm3", None), ("x.km", "DM"), ("x.km", "NOPE")])
def test_no_writer(tmp_path, name, format):
    with pytest.raises(quenza.Error):
        quenza.write(tmp_path / name, np.zeros((4, 5, 6), np.uint8), format=format)
    assert os.listdir(tmp_path) == []


def test_format_chooses_the_writer_whatever_the_extension(tmp_path):
    volume = sample("uint8", (4, 5, 6))
    quenza.write(tmp_path / "v.bin", volume, format="KM")
    with quenza.open(tmp_path / "v.bin", format="KM") as image:
        np.testing.assert_array_equal(np.asarray(image), volume)


def test_missing_folder(tmp_path):
    with pytest.raises(quenza.Error, match="does not exist"):
        quenza.write(tmp_path / "nowhere" / "x.km", np.zeros((4, 5, 6), np.uint8))


# ---- metadata -----------------------------------------------------------------------


def test_km_keeps_its_own_metadata(tmp_path):
    metadata = {
        "KM": {
            "Sample": "souris grise, été", "Voltage": 80.0, "Count": 7, "Offsets": [1.5, -2.5],
            "Indices": np.array([1, 2, 3], dtype=np.int16), "Nested": {"Deep": {"Name": "y"}},
            "Item": [{"x": 1}, {"x": 2}],
        },
        "Elsewhere": {"Lost": "yes"},
    }
    quenza.write(tmp_path / "m.km", sample("uint8"), metadata=metadata, spacing=SPACING, unit="mm")
    with quenza.open(tmp_path / "m.km") as image:
        kept = image.metadata
        assert list(kept) == ["KM"]
        km = kept["KM"]
        assert km["Sample"] == "souris grise, été"
        assert km["Voltage"] == 80.0 and km["Count"] == 7
        np.testing.assert_array_equal(km["Offsets"], [1.5, -2.5])
        np.testing.assert_array_equal(km["Indices"], [1, 2, 3])
        assert km["Nested"] == {"Deep": {"Name": "y"}}
        assert km["Item"] == [{"x": 1}, {"x": 2}]
        # Calibration lives beside it.
        assert km["Units"] == {"Coordinates": "mm"}


def test_metadata_read_can_be_written_again(tmp_path, demo_dir):
    with quenza.open(demo_dir / "grey-raw.km") as source:
        metadata = source.metadata
        quenza.write(tmp_path / "again.km", np.asarray(source), metadata=metadata)
    with quenza.open(tmp_path / "again.km") as image:
        assert image.metadata["KM"]["Sample"] == metadata["KM"]["Sample"]
        assert image.metadata["KM"]["Acquisition"] == metadata["KM"]["Acquisition"]


# ---- tables -------------------------------------------------------------------------


def _frame():
    frame = pd.DataFrame({
        "label": np.arange(5, dtype=np.int64),
        "volume": np.array([0.5, 1 / 3, 1e-9, 123456.789012345, np.nan]),
        "name": ["plain", "with, comma", 'with "quotes"', "été", ""],
        "small": np.arange(5, dtype=np.int32) - 2,
        "single": (np.arange(5, dtype=np.float32) / 3),
    })
    frame.attrs["units"] = {"volume": "um^3"}
    return frame


@pytest.mark.parametrize("options, delimiter, volume", [
    ({}, ",", "volume (um^3)"), ({"delimiter": ";"}, ";", "volume (um^3)"),
    ({"delimiter": "|", "display_units": 0}, "|", "volume"),
])
def test_table_round_trip(tmp_path, options, delimiter, volume):
    frame = _frame()
    quenza.write(tmp_path / "t.csv", frame, **options)
    header = (tmp_path / "t.csv").read_text().splitlines()[0]
    assert header.count(delimiter) == 4
    with quenza.open(tmp_path / "t.csv") as table:
        assert table.columns == ["label", volume, "name", "small", "single"]
        back = table.to_pandas()
        np.testing.assert_array_equal(back["label"].to_numpy(), frame["label"].to_numpy())
        np.testing.assert_array_equal(back[volume].to_numpy(), frame["volume"].to_numpy())
        assert back["name"].tolist() == frame["name"].tolist()
        np.testing.assert_array_equal(back["small"].to_numpy(), frame["small"].to_numpy())
        np.testing.assert_array_equal(back["single"].to_numpy().astype(np.float32), frame["single"].to_numpy())


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_table_reals_round_trip_exactly(tmp_path, dtype):
    info = np.finfo(dtype)
    values = np.array([np.nan, np.inf, -np.inf, -0.0, info.tiny / 4, info.max, -info.min / 3, 0.1, 1 / 3, 123456.789],
                      dtype=dtype)
    quenza.write(tmp_path / "r.csv", {"v": values, "i": np.arange(len(values))})
    with quenza.open(tmp_path / "r.csv") as table:
        assert table["v"].astype(dtype).tobytes() == values.tobytes()


def test_table_from_a_dict_of_columns(tmp_path):
    quenza.write(tmp_path / "d.csv", {"x": [1, 2, 3], "y": np.array([1.5, -2.0, 3.25]), "z": ["a", "b", "c"]})
    with quenza.open(tmp_path / "d.csv") as table:
        assert table.columns == ["x", "y", "z"]
        assert table["x"].tolist() == [1, 2, 3]
        assert table["y"].tolist() == [1.5, -2.0, 3.25]
        assert table["z"].tolist() == ["a", "b", "c"]


def test_table_with_repeated_column_names(tmp_path):
    frame = pd.DataFrame([[1, 2, 3], [4, 5, 6]], columns=["a", "a", "b"])
    quenza.write(tmp_path / "r.csv", frame)
    with quenza.open(tmp_path / "r.csv") as table:
        assert table.columns == ["a", "a", "b"]
        assert table.to_pandas().to_numpy().tolist() == [[1, 2, 3], [4, 5, 6]]


def test_table_of_64_bit_integers(tmp_path):
    # The CSV reader's integers are 32-bit: larger ones are read as the texts they are
    # written as, so nothing is lost, but the column is one of texts.
    values = np.array([2**31, -2**63, 2**63 - 1, 1], dtype=np.int64)
    quenza.write(tmp_path / "big.csv", {"v": values, "w": np.arange(4)})
    with quenza.open(tmp_path / "big.csv") as table:
        assert table["v"].dtype == object
        assert [int(v) for v in table["v"]] == values.tolist()
        np.testing.assert_array_equal(table["w"], np.arange(4))


@pytest.mark.parametrize("columns", [{"a": [1, 2], "b": [1, 2, 3]}, {"a": np.zeros((2, 2))}])
def test_tables_of_bad_columns(tmp_path, columns):
    with pytest.raises(quenza.InvalidArgument):
        quenza.write(tmp_path / "bad.csv", columns)
    assert os.listdir(tmp_path) == []


# ---- progress -----------------------------------------------------------------------


@pytest.mark.parametrize("ext, options", [
    ("km", {}), ("km", {"compressor": "ZIP"}), ("im6", {}), ("vxt", {"tileSize": (16, 16, 16)}),
    ("vxt", {"compressor": "GzipDataCompressor", "tileSize": (8, 8, 8)}), ("raw", {}),
])
def test_progress_ends_at_the_total(tmp_path, ext, options):
    volume = sample("uint8", (32, 40, 48))
    quenza.write(tmp_path / "source.km", volume)
    with quenza.open(tmp_path / "source.km") as source:
        for data in (volume, source):  # an array, and an opened file streamed
            calls = []
            quenza.write(tmp_path / f"p.{ext}", data, progress=lambda d, t: calls.append((d, t)), **options)
            assert calls
            totals = {total for _, total in calls}
            assert totals == {volume.size}
            done = [d for d, _ in calls]
            assert done == sorted(done)
            assert done[-1] == volume.size


def test_progress_of_a_table(tmp_path, testdata):
    calls = []
    quenza.write(tmp_path / "t.csv", {"a": np.arange(1000), "b": np.arange(1000) * 0.5},
                 progress=lambda d, t: calls.append((d, t)))
    assert calls[-1][0] == calls[-1][1]
    calls.clear()
    with quenza.open(testdata / "csv" / "fertility.csv") as table:
        quenza.write(tmp_path / "f.csv", table, progress=lambda d, t: calls.append((d, t)))
    assert len(calls) > 1 and calls[-1][0] == calls[-1][1]


class Stop(Exception):
    pass


def _stop(done, total):
    raise Stop(done, total)


@pytest.mark.parametrize("ext", ["km", "im6", "vxt", "raw", "csv"])
@pytest.mark.parametrize("existing", [False, True])
def test_progress_exception_propagates_and_leaves_no_file(tmp_path, ext, existing):
    path = tmp_path / f"out.{ext}"
    if existing:
        path.write_bytes(b"what was there before")
    data = {"a": np.arange(10000)} if ext == "csv" else sample("uint8", (16, 16, 16))
    with pytest.raises(Stop):
        quenza.write(path, data, progress=_stop)
    if existing:
        assert path.read_bytes() == b"what was there before"
        assert sorted(os.listdir(tmp_path)) == [path.name]
    else:
        assert os.listdir(tmp_path) == []


def test_progress_exception_while_streaming(tmp_path, demo_dir):
    with quenza.open(demo_dir / "grey-zip.km") as source:
        with pytest.raises(Stop):
            quenza.write(tmp_path / "out.vxt", source, progress=_stop)
    assert os.listdir(tmp_path) == []


# ---- writing opened files -----------------------------------------------------------


def test_stream_an_image_into_every_writer(tmp_path, demo_dir):
    with quenza.open(demo_dir / "grey-zip.km") as source:
        volume = np.asarray(source)
        for ext in ("km", "im6", "vxt"):
            quenza.write(tmp_path / f"g.{ext}", source)
            image = open_image(tmp_path / f"g.{ext}")
            np.testing.assert_array_equal(np.asarray(image), volume)
            assert (image.spacing, image.origin) == (source.spacing, source.origin)
        quenza.write(tmp_path / "g.raw", source)
        np.testing.assert_array_equal(np.fromfile(tmp_path / "g.raw", np.uint16).reshape(volume.shape), volume)


def test_stream_a_pyramid_writes_its_finest_level(tmp_path):
    volume = sample("uint16", (16, 20, 24))
    quenza.write(tmp_path / "p.vxt", volume, tileSize=(8, 8, 8), spacing=SPACING, origin=ORIGIN)
    with quenza.open(tmp_path / "p.vxt") as pyramid:
        assert len(pyramid) > 1
        quenza.write(tmp_path / "p.km", pyramid, compressor="ZIP")
        quenza.write(tmp_path / "level1.km", pyramid[1])
        coarse = np.asarray(pyramid[1])
    with quenza.open(tmp_path / "p.km") as image:
        np.testing.assert_array_equal(np.asarray(image), volume)
        assert (image.spacing, image.origin) == (SPACING, ORIGIN)
    with quenza.open(tmp_path / "level1.km") as image:
        np.testing.assert_array_equal(np.asarray(image), coarse)


def test_stream_a_frame_of_a_sequence(tmp_path, testdata):
    with quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        cube = sequence[1]
        quenza.write(tmp_path / "cube.km", cube)
        quenza.write(tmp_path / "cube.raw", cube)
        quenza.write(tmp_path / "thumb.im6", sequence[0])
        with quenza.open(tmp_path / "cube.km") as image:
            np.testing.assert_array_equal(np.asarray(image), np.asarray(cube))
            assert image.spacing == cube.spacing and image.origin == cube.origin
        raw = np.fromfile(tmp_path / "cube.raw", np.float32).reshape(cube.shape)
        np.testing.assert_array_equal(raw, np.asarray(cube))
        with quenza.open(tmp_path / "thumb.im6") as image:
            np.testing.assert_array_equal(np.moveaxis(np.asarray(image), 0, -1), np.asarray(sequence[0]))


def test_sequence_of_frames_of_different_shapes_is_refused(tmp_path, testdata):
    with quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        for ext in ("km", "raw"):
            with pytest.raises(quenza.Error, match="different shapes"):
                quenza.write(tmp_path / f"s.{ext}", sequence)
    assert os.listdir(tmp_path) == []


def test_stream_a_table(tmp_path, testdata):
    with quenza.open(testdata / "csv" / "mtcars.csv") as source:
        quenza.write(tmp_path / "m.csv", source, delimiter=";")
        with quenza.open(tmp_path / "m.csv") as table:
            assert table.columns == source.columns
            for name in source.columns:
                np.testing.assert_array_equal(table[name], source[name])
    assert (tmp_path / "m.csv").read_text().splitlines()[0].count(";") == 10


def test_an_opened_file_is_written_with_its_own_calibration(tmp_path, demo_dir):
    with quenza.open(demo_dir / "grey-raw.km") as source:
        with pytest.raises(TypeError):
            quenza.write(tmp_path / "x.km", source, spacing=(1, 1, 1))


def test_convert(tmp_path, demo_dir):
    quenza.convert(demo_dir / "grey-raw.km", tmp_path / "g.vxt", tileSize=(8, 8, 8), compressor="GzipDataCompressor")
    quenza.convert(demo_dir / "grey-raw.km", tmp_path / "g.bin", format="RAW")
    data = (demo_dir / "grey-raw.km").read_bytes()
    (tmp_path / "grey.data").write_bytes(data)
    quenza.convert(tmp_path / "grey.data", tmp_path / "from-data.km", source_format="KM")
    with quenza.open(demo_dir / "grey-raw.km") as source:
        volume = np.asarray(source)
        with quenza.open(tmp_path / "g.vxt") as pyramid:
            assert pyramid[0].chunks == (8, 8, 8)
            np.testing.assert_array_equal(np.asarray(pyramid[0]), volume)
        np.testing.assert_array_equal(np.fromfile(tmp_path / "g.bin", np.uint16).reshape(volume.shape), volume)
        with quenza.open(tmp_path / "from-data.km") as image:
            np.testing.assert_array_equal(np.asarray(image), volume)
            assert image.spacing == source.spacing


@pytest.mark.parametrize("ext, options", [("km", {"compressor": "ZIP"}), ("im6", {}),
                                          ("vxt", {"compressor": "GzipDataCompressor"}), ("csv", {"delimiter": ";"})])
def test_rewrite_a_file_onto_itself(tmp_path, ext, options):
    path = tmp_path / f"self.{ext}"
    if ext == "csv":
        quenza.write(path, {"a": np.arange(5), "b": np.arange(5) * 0.5})
    else:
        quenza.write(path, sample("uint16", (8, 9, 10)), **({"tileSize": (4, 4, 4)} if ext == "vxt" else {}))
    before = path.stat().st_ino
    dataset = quenza.open(path)
    if isinstance(dataset, quenza.Table):
        expected = dataset.to_pandas()
    else:
        expected = np.asarray(open_image(path))
    quenza.write(path, dataset, **options)
    # Written beside, then moved into place.
    assert path.stat().st_ino != before
    assert not leftovers(tmp_path)
    # The open object still reads, and the new file holds the same.
    if isinstance(dataset, quenza.Table):
        pd.testing.assert_frame_equal(dataset.to_pandas(), expected)
        with quenza.open(path) as table:
            pd.testing.assert_frame_equal(table.to_pandas(), expected)
    else:
        image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
        np.testing.assert_array_equal(np.asarray(image), expected)
        np.testing.assert_array_equal(np.asarray(open_image(path)), expected)
    dataset.close()


def test_convert_onto_itself(tmp_path):
    volume = sample("int16", (6, 7, 8))
    path = tmp_path / "c.km"
    quenza.write(path, volume)
    quenza.convert(path, path, compressor="RLE")
    with quenza.open(path) as image:
        np.testing.assert_array_equal(np.asarray(image), volume)
    assert b"RLE" in path.read_bytes()[:1000]


def test_a_file_open_for_reading_is_not_replaced_by_another_write(tmp_path):
    volume = sample("uint8", (4, 5, 6))
    quenza.write(tmp_path / "open.km", volume)
    before = (tmp_path / "open.km").read_bytes()
    with quenza.open(tmp_path / "open.km") as image:
        with pytest.raises(quenza.Error, match="open for reading"):
            quenza.write(tmp_path / "open.km", volume + 1)
        np.testing.assert_array_equal(np.asarray(image), volume)
    assert (tmp_path / "open.km").read_bytes() == before
    # Closed, it may be replaced.
    quenza.write(tmp_path / "open.km", volume + 1)
    with quenza.open(tmp_path / "open.km") as image:
        np.testing.assert_array_equal(np.asarray(image), volume + 1)


def test_the_data_file_of_an_open_vxt_is_not_overwritten(tmp_path):
    volume = sample("uint8", (8, 8, 8))
    quenza.write(tmp_path / "v.vxt", volume)
    before = (tmp_path / "v.dat").read_bytes()
    with quenza.open(tmp_path / "v.vxt") as pyramid:
        with pytest.raises(quenza.Error, match="open for reading"):
            quenza.write(tmp_path / "v.dat", pyramid[0], format="RAW")
        np.testing.assert_array_equal(np.asarray(pyramid[0]), volume)
    assert (tmp_path / "v.dat").read_bytes() == before
