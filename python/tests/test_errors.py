"""Failures are Python exceptions with the message a user needs, and nothing a caller
does ends the interpreter."""

import errno
import os
import textwrap

import numpy as np
import pytest

import quenza
from conftest import python_subprocess


def test_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        quenza.open(tmp_path / "nothing.km")
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "nothing.km")


def test_broken_link(tmp_path):
    (tmp_path / "link.km").symlink_to(tmp_path / "gone.km")
    with pytest.raises(FileNotFoundError):
        quenza.open(tmp_path / "link.km")


def test_folder(tmp_path):
    (tmp_path / "folder.km").mkdir()
    with pytest.raises(IsADirectoryError) as raised:
        quenza.open(tmp_path / "folder.km")
    assert raised.value.errno == errno.EISDIR


# (name, content): files whose extension no reader takes, or that their reader refuses.
REFUSED = [
    ("notes.xyz", b"hello"),
    ("no-extension", b"hello"),
    ("garbage.km", b"not a mesh at all\n" * 10),
    ("zeros.dm3", bytes(100)),
    ("empty.dm4", b""),
    ("empty.vxt", b""),
    ("header.vxt", b"<?xml version=\"1.0\"?><VolumeInformation></VolumeInformation>"),
    ("binary.csv", bytes(range(256)) * 4),
    ("garbage.im6", b"\x00\x01" * 50),
]


@pytest.mark.parametrize("name, content", REFUSED, ids=[n for n, _ in REFUSED])
def test_files_no_reader_accepts(tmp_path, quenza_run, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(quenza.Error) as raised:
        quenza.open(path)
    message = str(raised.value)
    assert message
    said = quenza_run("info", path, check=False)
    assert said.returncode == 1
    assert said.stderr.strip() == f"quenza info: {message}"


@pytest.mark.parametrize("name", ["grey-raw.km", "grey-zip.km", "grey-gzip.vxt", "grey.im6"])
def test_truncated_files_fail_when_opened_or_read(tmp_path, demo_dir, name):
    data = (demo_dir / name).read_bytes()
    cut = tmp_path / name
    cut.write_bytes(data[: len(data) // 2])
    if name.endswith(".vxt"):
        # The elements are in the data file beside the header.
        dat = name.replace(".vxt", ".dat")
        cut.write_bytes(data)
        whole = (demo_dir / dat).read_bytes()
        (tmp_path / dat).write_bytes(whole[: len(whole) // 2])
    with pytest.raises(quenza.Error):
        with quenza.open(cut) as dataset:
            image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
            np.asarray(image)


def test_unknown_format_name(demo_dir):
    with pytest.raises(quenza.Error, match="NOPE"):
        quenza.open(demo_dir / "grey-raw.km", format="NOPE")
    with pytest.raises(quenza.Error):
        quenza.open(demo_dir / "grey-raw.km", format="DM")


def test_invalid_argument_is_also_a_value_error(demo_dir):
    image = quenza.open(demo_dir / "grey-raw.km")
    image.close()
    with pytest.raises(ValueError) as raised:
        image[0]
    assert isinstance(raised.value, quenza.InvalidArgument)
    assert isinstance(raised.value, quenza.Error)


def _closed(dataset_kind, demo_dir, testdata):
    if dataset_kind == "image":
        return quenza.open(demo_dir / "grey-zip.km")
    if dataset_kind == "pyramid":
        return quenza.open(demo_dir / "grey-gzip.vxt")
    if dataset_kind == "sequence":
        return quenza.open(testdata / "dm" / "EELS_SI.dm4")
    return quenza.open(testdata / "csv" / "mtcars.csv")


# What each kind does after close(): every read raises a ValueError.
AFTER_CLOSE = {
    "image[0]": ("image", lambda d: d[0]), "np.asarray(image)": ("image", np.asarray),
    "image.read()": ("image", lambda d: d.read()), "image.to_dask()": ("image", lambda d: d.to_dask().compute()),
    "pyramid[0]": ("pyramid", lambda d: d[0]), "len(pyramid)": ("pyramid", len),
    "sequence[1]": ("sequence", lambda d: d[1]), "len(sequence)": ("sequence", len),
    "sequence.metadata": ("sequence", lambda d: d.metadata),
    "table[name]": ("table", lambda d: d["mpg"]), "table.to_pandas()": ("table", lambda d: d.to_pandas()),
}


@pytest.mark.parametrize("kind, action", list(AFTER_CLOSE.values()), ids=list(AFTER_CLOSE))
def test_reading_after_close(demo_dir, testdata, kind, action):
    dataset = _closed(kind, demo_dir, testdata)
    assert not dataset.closed
    dataset.close()
    assert dataset.closed
    with pytest.raises(ValueError, match="closed"):
        action(dataset)
    dataset.close()  # closing twice is harmless


def test_images_taken_from_a_closed_file_are_closed_too(testdata):
    sequence = quenza.open(testdata / "dm" / "EELS_SI.dm4")
    frame = sequence[1]
    with sequence:
        pass
    assert frame.closed
    with pytest.raises(ValueError):
        frame[0]
    # What was learnt when opening stays.
    assert frame.shape == (2048, 2, 2)
    assert "closed" in repr(frame)


def test_write_to_a_folder_path(tmp_path):
    (tmp_path / "taken.km").mkdir()
    with pytest.raises(quenza.Error, match="folder"):
        quenza.write(tmp_path / "taken.km", np.zeros((4, 5, 6), np.uint8))
    assert (tmp_path / "taken.km").is_dir()
    assert os.listdir(tmp_path) == ["taken.km"]
    assert os.listdir(tmp_path / "taken.km") == []


# Misuse that could reach freed or missing memory: each run in its own interpreter, where
# a crash is a failed test rather than the end of the run.
CRASH_PRONE = {
    "reads racing close()": """
        import threading, time
        volume = np.arange(64 * 64 * 64, dtype=np.uint16).reshape(64, 64, 64)
        quenza.write(f"{folder}/v.vxt", volume, tileSize=(16, 16, 16), compressor="GzipDataCompressor")
        quenza.write(f"{folder}/v.km", volume, compressor="ZIP")
        for path in (f"{folder}/v.vxt", f"{folder}/v.km"):
            for round in range(15):
                dataset = quenza.open(path)
                image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
                counts, wrong, other = [0] * 4, [], []
                def read(k):
                    while True:
                        try:
                            part = image[k::3]
                        except ValueError:
                            return
                        except Exception as e:
                            other.append(repr(e))
                            return
                        if not np.array_equal(part, volume[k::3]):
                            wrong.append(k)
                        counts[k] += 1
                threads = [threading.Thread(target=read, args=(k,)) for k in range(4)]
                for t in threads:
                    t.start()
                while min(counts) < 1 and not other:
                    time.sleep(0.001)
                dataset.close()
                for t in threads:
                    t.join()
                assert not wrong and not other, (wrong, other)
    """,
    "objects dropped while dask reads": """
        import gc
        volume = np.arange(32 * 32 * 32, dtype=np.uint16).reshape(32, 32, 32)
        quenza.write(f"{folder}/v.vxt", volume, tileSize=(8, 8, 8))
        array = quenza.open(f"{folder}/v.vxt")[0].to_dask(chunks=(8, 8, 8))
        gc.collect()
        assert np.array_equal(array.compute(scheduler="threads"), volume)
        frame = quenza.open(f"{testdata}/dm/EELS_SI.dm4")[1]
        gc.collect()
        assert frame[0].shape == (2, 2)
    """,
    "handles misused": """
        from quenza import _quenza
        image = quenza.open(f"{demo}/grey-raw.km")
        handle = image._handle
        for origin, size, out in [
            ([0, 0, 0], [32, 32, 17], np.empty((17, 32, 32), np.uint16)),
            ([0, 0], [32, 32], np.empty((32, 32), np.uint16)),
            ([0, 0, 0], [32, 32, 1], np.empty((32, 32), np.uint8)),
            ([0, 0, 0], [32, 32, 2], np.empty((2, 32, 32), np.uint16)[:, ::-1]),
            ([0, 0, 0], [32, 32, 1], np.empty((32, 32), np.uint16)[::2]),
            ([-1, 0, 0], [1, 1, 1], np.empty(1, np.uint16)),
            ([2**63, 0, 0], [1, 1, 1], np.empty(1, np.uint16)),
            ([0, 0, 0], [2**40, 2**40, 1], np.empty(1, np.uint16)),
            ([0, 0, 0], [1, 1, 1], np.frombuffer(b"ab", np.uint16)),
        ]:
            try:
                handle.read(origin, size, out)
            except (quenza.Error, ValueError, TypeError, OverflowError, RuntimeError):
                pass
            else:
                raise AssertionError(f"read {origin} {size} into {out.shape} was taken")
        try:
            _quenza.ImageHandle(image._file, _quenza.Selector.FRAME, 5)
        except quenza.Error:
            pass
        else:
            raise AssertionError("a frame of an image")
        image.close()
        try:
            _quenza.ImageHandle(image._file, _quenza.Selector.WHOLE, 0)
        except ValueError:
            pass
        else:
            raise AssertionError("a handle on a closed file")
    """,
}


@pytest.mark.parametrize("case", list(CRASH_PRONE))
def test_misuse_does_not_crash(tmp_path, demo_dir, testdata, case):
    code = "import numpy as np\nimport quenza\n" + \
        f"folder, demo, testdata = {str(tmp_path)!r}, {str(demo_dir)!r}, {str(testdata)!r}\n" + \
        textwrap.dedent(CRASH_PRONE[case]) + "\nprint('survived')\n"
    result = python_subprocess(code)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip().endswith("survived")


@pytest.mark.parametrize("kind", ["image", "pyramid", "sequence", "table"])
def test_repr_of_a_closed_object(demo_dir, testdata, kind):
    dataset = _closed(kind, demo_dir, testdata)
    assert "closed" not in repr(dataset)
    dataset.close()
    # A debugger or a log line shows it without raising.
    text = repr(dataset)
    assert text.startswith("<closed quenza.")
    assert repr(dataset.path) in text
