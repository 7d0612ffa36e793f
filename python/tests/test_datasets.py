"""What quenza.open returns: sequences, pyramids, tables, and metadata trees."""

import json
import math

import numpy as np
import pytest

import quenza
from conftest import DEMO_FILES, DM_FILES, json_images

# ---- Sequence -------------------------------------------------------------------------


def test_sequence_of_frames(testdata):
    with quenza.open(testdata / "dm" / "multi_signal.dm3") as sequence:
        assert isinstance(sequence, quenza.Sequence)
        assert len(sequence) == 3
        shapes = [(192, 192, 3), (512, 512), (512,)]
        assert [frame.shape for frame in sequence] == shapes
        assert [frame.shape for frame in sequence.frames] == shapes
        assert sequence[-1].shape == sequence[2].shape
        assert sequence[np.int64(1)].shape == (512, 512)
        np.testing.assert_array_equal(np.asarray(sequence[-2]), np.asarray(sequence[1]))
        assert sequence.format == "DM" and sequence.plugin == "GatanPlugin"
        assert "GATAN" in sequence.metadata


@pytest.mark.parametrize("index", [3, -4, 2**70])
def test_sequence_index_out_of_range(testdata, index):
    with quenza.open(testdata / "dm" / "multi_signal.dm3") as sequence:
        with pytest.raises(IndexError):
            sequence[index]


@pytest.mark.parametrize("index", [1.0, slice(0, 1), "0"])
def test_sequence_index_of_another_type(testdata, index):
    with quenza.open(testdata / "dm" / "multi_signal.dm3") as sequence:
        with pytest.raises(TypeError):
            sequence[index]


# ---- Pyramid --------------------------------------------------------------------------


@pytest.fixture
def pyramid_file(tmp_path):
    """A VXT volume made of constant 2 x 2 x 2 blocks, tiles small enough for levels."""
    blocks = np.random.default_rng(5).integers(0, 30000, size=(4, 6, 8)).astype(np.uint16)
    volume = blocks.repeat(2, 0).repeat(2, 1).repeat(2, 2)
    path = tmp_path / "blocks.vxt"
    quenza.write(path, volume, tileSize=(4, 4, 4), spacing=(1.0, 2.0, 3.0), origin=(10.0, 20.0, 30.0))
    return path, volume, blocks


def test_pyramid_levels(pyramid_file):
    path, volume, blocks = pyramid_file
    with quenza.open(path) as pyramid:
        assert isinstance(pyramid, quenza.Pyramid)
        levels = pyramid.levels
        assert len(pyramid) == len(levels) == 3
        assert [level.shape for level in levels] == [(8, 12, 16), (4, 6, 8), (2, 3, 4)]
        assert [level.shape for level in pyramid] == [level.shape for level in levels]
        assert pyramid[-1].shape == (2, 3, 4)
        np.testing.assert_array_equal(np.asarray(pyramid[0]), volume)
        # Whatever the reduction, a level of constant blocks is their value.
        np.testing.assert_array_equal(np.asarray(pyramid[1]), blocks)
        assert pyramid[0].spacing == (1.0, 2.0, 3.0)
        assert pyramid[0].origin == (10.0, 20.0, 30.0)
        with pytest.raises(IndexError):
            pyramid[3]
        with pytest.raises(IndexError):
            pyramid[-4]
        with pytest.raises(TypeError):
            pyramid[0.5]


def test_pyramid_levels_agree_with_the_program(pyramid_file, info):
    path, _, _ = pyramid_file
    described = json_images(info(path))
    with quenza.open(path) as pyramid:
        for level, one in zip(pyramid.levels, described):
            assert level.shape == tuple(reversed(one["shape"]))
            assert level.chunks == tuple(min(4, n) for n in level.shape)


def test_coarser_levels_have_coarser_spacing(pyramid_file):
    path, _, _ = pyramid_file
    with quenza.open(path) as pyramid:
        for k, level in enumerate(pyramid.levels):
            assert level.spacing == tuple(s * 2**k for s in (1.0, 2.0, 3.0))


# ---- Table ----------------------------------------------------------------------------


def test_table(testdata):
    with quenza.open(testdata / "csv" / "mtcars.csv") as table:
        assert isinstance(table, quenza.Table)
        assert table.columns[:3] == ["mpg", "cyl", "disp"]
        assert list(table) == table.columns
        assert table.shape == (32, 11) and len(table) == 32
        assert table["mpg"][0] == 21.0
        assert table["cyl"].dtype == np.int64
        np.testing.assert_array_equal(table[-1], table["carb"])
        assert table.units == {name: "" for name in table.columns}
        frame = table.to_pandas()
        assert frame.shape == (32, 11)
        assert list(frame.columns) == table.columns
        assert frame.attrs["units"] == table.units
        assert frame["mpg"].dtype == np.float64 and frame["cyl"].dtype == np.int64
        with pytest.raises(KeyError):
            table["nope"]
        with pytest.raises(IndexError):
            table[11]


def test_table_with_repeated_column_names(tmp_path):
    path = tmp_path / "twice.csv"
    path.write_text('"a","a","b"\n1,2,3\n4,5,6\n')
    with quenza.open(path) as table:
        assert table.columns == ["a", "a", "b"]
        frame = table.to_pandas()
        assert list(frame.columns) == ["a", "a", "b"]
        assert frame.to_numpy().tolist() == [[1, 2, 3], [4, 5, 6]]


# ---- metadata -------------------------------------------------------------------------


def _value(value):
    if value is None:
        return None
    values = value["values"]
    if value["type"] == "UTF8_STRING":
        return values[0] if len(values) == 1 else list(values)
    numbers = [float(v) if isinstance(v, str) else v for v in values]  # "nan", "inf"
    return numbers[0] if len(numbers) == 1 else np.array(numbers)


def _children(node):
    children = node["children"]
    if all(child["name"] == "" for child in children):
        return [_node(child) for child in children]
    names = [child["name"] for child in children]
    result = {}
    for child in children:
        if names.count(child["name"]) == 1:
            result[child["name"]] = _node(child)
        else:
            result.setdefault(child["name"], []).append(_node(child))
    return result


def _node(node):
    value = _value(node["value"])
    if not node["children"]:
        return value
    children = _children(node)
    if node["value"] is None:
        return children
    both = {"@value": value}
    if isinstance(children, list):
        both["@items"] = children
    else:
        both.update(children)
    return both


def expected_metadata(root):
    """The dicts Image.metadata gives, from the tree `quenza info --json` prints."""
    if not root["children"]:
        return {}
    children = _children(root)
    return children if isinstance(children, dict) else {"@items": children}


def assert_same_tree(got, want, where=""):
    if isinstance(want, dict):
        assert isinstance(got, dict), where
        assert list(got) == list(want), where
        for key in want:
            assert_same_tree(got[key], want[key], f"{where}/{key}")
    elif isinstance(want, list):
        assert isinstance(got, list) and len(got) == len(want), where
        for i, (g, w) in enumerate(zip(got, want)):
            assert_same_tree(g, w, f"{where}[{i}]")
    elif isinstance(want, np.ndarray):
        assert isinstance(got, np.ndarray), where
        np.testing.assert_allclose(got.astype(float), want.astype(float), rtol=1e-6, err_msg=where)
    elif isinstance(want, float):
        assert isinstance(got, float), where
        assert (math.isnan(got) and math.isnan(want)) or got == pytest.approx(want, rel=1e-6), where
    else:
        assert type(got) is type(want) and got == want, where


@pytest.mark.parametrize("name", DM_FILES)
def test_dm_metadata_agrees_with_the_program(testdata, info, name):
    path = testdata / "dm" / name
    document = info(path)
    with quenza.open(path) as sequence:
        assert_same_tree(sequence.metadata, expected_metadata(document["metadata"]))
        for frame, described in zip(sequence, document["frames"]):
            assert_same_tree(frame.metadata, expected_metadata(described["metadata"]))


@pytest.mark.parametrize("name", [n for n in DEMO_FILES if not n.endswith(".csv")])
def test_metadata_of_files_the_project_writes(demo_dir, info, name):
    path = demo_dir / name
    with quenza.open(path) as dataset:
        images = dataset.levels if isinstance(dataset, quenza.Pyramid) else [dataset]
        for image, described in zip(images, json_images(info(path))):
            assert_same_tree(image.metadata, expected_metadata(described["metadata"]))


def test_dm_metadata_agrees_with_the_independent_reading(testdata):
    expected = json.loads((testdata / "dm" / "EELS_SI.dm4.expected.json").read_text())
    with quenza.open(testdata / "dm" / "EELS_SI.dm4") as sequence:
        image_list = sequence.metadata["GATAN"]["ImageList"]
        assert [image_list[f"item00{i}"]["Name"] for i in range(2)] == [im["name"] for im in expected["images"]]
        assert list(sequence.metadata["GATAN"])[1:] == expected["root_entries"]
        tags = image_list["item001"]
        dimensions = tags["ImageData"]["Dimensions"]
        assert [dimensions[f"item00{i}"] for i in range(3)] == [2, 2, 2048]
