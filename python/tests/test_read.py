"""Every format read into numpy: the elements and the description of every image, frame
and level agree with what the program reports for the same file, and the real DM files
agree with an independent reading of their bytes."""

import json
import math

import numpy as np
import pytest

import quenza
from conftest import (CSV_FILES, CSV_UNREADABLE, DEMO_FILES, DEMO_SIZE, DEMO_STORES, DM_FILES, DM_UNREADABLE, images_of,
                      json_images, numpy_element, sha256)

_LETTERS = {"COLUMN": "X", "ROW": "Y", "SLICE": "Z", "CHANNEL": "C", "SEQUENCE": "T"}


def check_image(image, described):
    """One image against its object in `quenza info --json --checksum`."""
    dtype, components = numpy_element(described["dataType"])
    shape = tuple(reversed(described["shape"])) + ((components,) if components > 1 else ())
    assert image.shape == shape
    assert image.dtype == dtype
    assert image.data_type == described["dataType"]
    data = np.asarray(image)
    assert data.shape == shape and data.dtype == dtype
    assert sha256(data) == described["sha256"]

    calibration = described["calibration"]
    axes = list(reversed(calibration["axes"]))
    assert image.origin == tuple(a["origin"] for a in axes)
    assert image.spacing == tuple(a["spacing"] for a in axes)
    assert image.units == tuple(a["unit"] or "" for a in axes)
    assert image.unit == (calibration["unit"] or "")
    assert image.interpretation == described["imageInfo"]["interpretation"]
    names = described["imageInfo"]["axes"]
    if names:
        letters = "".join(_LETTERS[n] for n in reversed(names))
        assert image.axes[:len(letters)] == letters
    assert len(image.axes) == image.ndim


def check_dataset(dataset, document):
    assert dataset.format == document["format"]
    assert dataset.plugin == document["plugin"]
    described = json_images(document)
    images = images_of(dataset)
    assert len(images) == len(described)
    for image, one in zip(images, described):
        check_image(image, one)


@pytest.mark.parametrize("name", [n for n in DEMO_FILES if not n.endswith(".csv")] + DEMO_STORES)
def test_files_the_project_writes(demo_dir, info, name):
    path = demo_dir / name
    with quenza.open(path) as dataset:
        check_dataset(dataset, info(path))


@pytest.mark.parametrize("name", DM_FILES)
def test_real_dm_files(testdata, info, name):
    path = testdata / "dm" / name
    with quenza.open(path) as dataset:
        assert isinstance(dataset, quenza.Sequence)
        check_dataset(dataset, info(path))


def _stored(path, record, dtype):
    data = record["data"]
    return np.fromfile(path, dtype=dtype, count=data["element_count"], offset=data["offset"])


@pytest.mark.parametrize("name", DM_FILES)
def test_real_dm_files_agree_with_their_independent_reading(testdata, name):
    path = testdata / "dm" / name
    expected = json.loads((testdata / "dm" / (name + ".expected.json")).read_text())
    with quenza.open(path) as sequence:
        assert len(sequence) == len(expected["images"])
        for frame, record in zip(sequence, expected["images"]):
            shape = tuple(reversed(record["dimensions"]))
            data = np.asarray(frame)
            if record["data_type_name"] == "rgba_as_rgb":
                # Each pixel a little-endian 0x00RRGGBB word.
                words = _stored(path, record, "<u4").reshape(shape)
                colour = np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(np.uint8)
                np.testing.assert_array_equal(data, colour)
            else:
                assert data.shape == shape
                assert sha256(data) == record["frame"]["sha256"]
            for axis, cal in enumerate(record["calibrations"]):
                k = frame._spatial_ndim - 1 - axis  # numpy order
                assert frame.spacing[k] == cal["scale"]
                assert frame.origin[k] == -cal["origin"] * cal["scale"]
                assert frame.units[k] == cal["units"]


def test_unreadable_dm_file_raises_the_plugin_s_message(testdata, quenza_run):
    path = testdata / "dm" / DM_UNREADABLE
    with pytest.raises(quenza.Error) as raised:
        quenza.open(path)
    said = quenza_run("info", path, check=False)
    assert said.returncode == 1
    assert said.stderr.strip() == f"quenza info: {raised.value}"
    assert "27" in str(raised.value)


def test_spectrum_image_axes(testdata):
    with quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        cube = sequence[1]
        assert cube.shape == (2048, 2, 2)
        assert cube.axes == "ZYX"
        assert cube.units == ("eV", "µm", "µm")
        assert cube.origin[0] == 300.0
        assert cube.spacing[0] == 1.0
        assert cube.spacing[1] == cube.spacing[2] == pytest.approx(0.0019920736)
        assert cube.unit == "µm"


def test_spectrum_calibration_tags(testdata):
    with quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        calibrations = sequence.metadata["GATAN"]["ImageList"]["item001"]["ImageData"]["Calibrations"]
        dimensions = calibrations["Dimension"]
        assert [dimensions[f"item00{i}"]["Units"] for i in range(3)] == ["µm", "µm", "eV"]
        assert dimensions["item002"]["Origin"] == -300.0
        assert dimensions["item002"]["Scale"] == 1.0
        assert calibrations["Brightness"]["Units"] == "e-"
        # The frame gives the same tree as the sequence.
        frame_tags = sequence[1].metadata["GATAN"]["ImageList"]["item001"]["ImageData"]["Calibrations"]
        assert frame_tags["Dimension"]["item000"]["Scale"] == dimensions["item000"]["Scale"]


def test_spectrum_origin_is_minus_origin_times_scale(testdata):
    # Origin 200 and Scale 0.5 eV in its tags.
    with quenza.open(testdata / "dm" / "1D_test-EELS.dm3") as sequence:
        spectrum = sequence[1]
        assert spectrum.shape == (2048,)
        assert spectrum.axes == "X"
        assert spectrum.origin == (-100.0,)
        assert spectrum.spacing == (0.5,)
        assert spectrum.units == ("eV",)


@pytest.mark.parametrize("name, dtype", [("2D_test-3.dm3", np.complex64), ("3D_test-13.dm4", np.complex128)])
def test_complex_dm_images_are_numpy_complex(testdata, name, dtype):
    with quenza.open(testdata / "dm" / name) as sequence:
        image = sequence[1]
        assert image.dtype == dtype
        data = np.asarray(image)
        # The reference values: 1, 2, 3... with no imaginary part.
        np.testing.assert_array_equal(data.reshape(-1)[:3], np.array([1, 2, 3], dtype=dtype))


def test_colour_thumbnail_is_yxc(testdata):
    with quenza.open(testdata / "dm" / "1D_test-EELS.dm3") as sequence:
        thumbnail = sequence[0]
        assert thumbnail.shape == (196, 384, 3)
        assert thumbnail.axes == "YXC"
        assert thumbnail.dtype == np.uint8
        assert thumbnail.chunks == (196, 384, 3)


# ---- tables ---------------------------------------------------------------------------


def check_table(table, document):
    assert document["view"] == "data-frame"
    assert table.columns == [c["name"] for c in document["columns"]]
    assert table.shape == (document["shape"][1], document["shape"][0])
    assert len(table) == document["shape"][1]
    assert table.units == {c["name"]: c["unit"] or "" for c in document["columns"]}
    frame = table.to_pandas()
    assert list(frame.columns) == table.columns
    for index, described in enumerate(document["columns"]):
        column = table[described["name"]]
        if described["dataType"] == "UTF8_STRING":
            assert column.dtype == object
        else:
            assert column.dtype == numpy_element(described["dataType"])[0]
        assert column.shape == (len(table),)
        expected = [row[index] for row in document["rows"]]
        for got, want in zip(column.tolist(), expected):
            if isinstance(got, float) and math.isnan(got):
                assert want is None or want == "nan" or (isinstance(want, float) and math.isnan(want))
            else:
                assert got == want
        np.testing.assert_array_equal(frame.iloc[:, index].to_numpy(), column)
        np.testing.assert_array_equal(table[index], column)


@pytest.mark.parametrize("name", CSV_FILES)
def test_real_csv_files(testdata, info, name):
    path = testdata / "csv" / name
    with quenza.open(path) as table:
        assert isinstance(table, quenza.Table)
        check_table(table, info(path))


@pytest.mark.parametrize("name", [n for n in DEMO_FILES if n.endswith(".csv")])
def test_csv_files_the_project_writes(demo_dir, info, name):
    path = demo_dir / name
    with quenza.open(path) as table:
        check_table(table, info(path))


def test_csv_file_the_grammar_refuses(testdata, quenza_run):
    path = testdata / "csv" / CSV_UNREADABLE
    with pytest.raises(quenza.Error) as raised:
        quenza.open(path)
    assert quenza_run("info", path, check=False).stderr.strip() == f"quenza info: {raised.value}"


def test_csv_texts_and_quotes(testdata):
    with quenza.open(testdata / "csv" / "chickens.csv") as table:
        assert table.columns == ["chicken", "sex", "eggs_laid", "motto"]
        assert table["eggs_laid"].dtype == np.int64
        assert table["chicken"][0] == "Foghorn Leghorn"
        assert any("," in motto for motto in table["motto"])


def test_csv_without_header_and_with_semicolons(testdata):
    with quenza.open(testdata / "csv" / "hb-categories-ru.csv") as table:
        assert table.shape[1] == 3
        assert table["COLUMN_0"].dtype == np.int64
        assert table["COLUMN_2"][0] == "Автомобили и мотоциклы"


# ---- numpy order ----------------------------------------------------------------------


def test_volume_shape_is_slices_rows_columns(tmp_path, quenza_run):
    # 256 columns x 128 rows x 64 slices, made by the program itself.
    quenza_run("demo", tmp_path, "--size", "256,128,64", "--quiet")
    with quenza.open(tmp_path / "grey-raw.km") as image, quenza.open(tmp_path / "grey.vxt") as pyramid:
        assert image.shape == (64, 128, 256)
        assert image.axes == "ZYX"
        assert image.chunks == (1, 128, 256)
        assert len(image) == 64 and image.ndim == 3
        assert image.size == 64 * 128 * 256 and image.nbytes == 2 * image.size
        assert pyramid[0].shape == (64, 128, 256)
        assert pyramid[0].chunks == (64, 64, 64)
        np.testing.assert_array_equal(pyramid[0][60:, 100:, 200:], image[60:, 100:, 200:])
    assert json.loads(quenza_run("info", tmp_path / "grey-raw.km", "--json").stdout)["shape"] == [256, 128, 64]


def test_demo_volume_in_numpy_order(demo_dir):
    columns, rows, slices = DEMO_SIZE
    with quenza.open(demo_dir / "grey-raw.km") as image:
        assert image.shape == (slices, rows, columns)
        assert image.axes == "ZYX"
        assert image.spacing == (1.0, 0.5, 0.5)
        assert image.unit == "um"
    with quenza.open(demo_dir / "rgb-raw.km") as picture:
        assert picture.shape == (1, rows, columns, 3)
        assert picture.axes == "ZYXC"
        assert picture.interpretation == "RGB"
    with quenza.open(demo_dir / "rgb.im6") as planes:
        # Tarnis keeps colour as a channel axis.
        assert planes.shape == (3, rows, columns)
        assert planes.axes == "CYX"
        with quenza.open(demo_dir / "rgb-raw.km") as picture:
            np.testing.assert_array_equal(np.moveaxis(np.asarray(planes), 0, -1), np.asarray(picture)[0])


@pytest.mark.parametrize("tile, chunks", [((64, 64, 64), (16, 32, 32)), ((4, 8, 16), (16, 8, 4)), ((8, 8, 8), (8, 8, 8))])
def test_chunks_are_the_tile_reversed(tmp_path, tile, chunks):
    volume = np.arange(16 * 32 * 32, dtype=np.uint16).reshape(16, 32, 32)
    quenza.write(tmp_path / "t.vxt", volume, tileSize=tile)
    with quenza.open(tmp_path / "t.vxt") as pyramid:
        assert pyramid[0].chunks == chunks
        np.testing.assert_array_equal(np.asarray(pyramid[0]), volume)


def test_open_takes_paths_and_a_format(demo_dir, tmp_path):
    data = (demo_dir / "grey-raw.km").read_bytes()
    (tmp_path / "grey.bin").write_bytes(data)
    with quenza.open(tmp_path / "grey.bin", format="KM") as image, quenza.open(str(demo_dir / "grey-raw.km")) as same:
        assert image.format == "KM"
        assert image.path == str(tmp_path / "grey.bin")
        np.testing.assert_array_equal(np.asarray(image), np.asarray(same))
