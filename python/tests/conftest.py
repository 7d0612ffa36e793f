"""Shared fixtures: the built program, the real test files, and files the tests write.

A fixture that cannot be found fails the test that needs it: a silently skipped check
would pass for the wrong reason.
"""

import functools
import hashlib
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import quenza

DM_FILES = [
    "1D_test-12.dm3", "2D_test-1.dm3", "2D_test-14.dm4", "2D_test-23.dm4", "2D_test-3.dm3",
    "3D_test-13.dm4", "3D_test-6.dm3", "EELS_SI.dm4", "multi_signal.dm3", "1D_test-EELS.dm3",
    "test_stackbuilder_imagestack.dm3",
]
# Its DataType 27 (a packed FFT) is one the reader refuses.
DM_UNREADABLE = "test_fft_packed_complex8.dm4"
CSV_FILES = ["chickens.csv", "fertility.csv", "hb-categories-ru.csv", "longley.csv", "mtcars.csv"]
# Dates such as 1993-08-16 are refused by the CSV grammar.
CSV_UNREADABLE = "debian.csv"

# Every file `quenza demo` writes that a reader can open again (RAW has no reader).
DEMO_FILES = [
    "grey-raw.km", "grey-rle.km", "grey-zip.km", "grey.im6", "grey-gzip.vxt", "grey.vxt",
    "labels-raw.km", "labels-rle.km", "labels-zip.km", "labels.im6", "labels-gzip.vxt", "labels.vxt",
    "rgb-raw.km", "rgb-rle.km", "rgb-zip.km", "rgb.im6",
    "measurements.csv", "measurements-semicolon.csv",
]
# The OME-Zarr stores it writes: folders.
DEMO_STORES = ["grey.zarr", "grey-lz4.zarr", "labels.zarr", "labels-lz4.zarr", "rgb.zarr"]
DEMO_SIZE = (32, 32, 16)  # columns, rows, slices


def _required_env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: the tests need it (see python/CMakeLists.txt)")
    return value


@pytest.fixture(scope="session")
def executable():
    path = _required_env("QUENZA_EXECUTABLE")
    if not os.access(path, os.X_OK):
        pytest.fail(f"QUENZA_EXECUTABLE={path} is not an executable program")
    return path


@pytest.fixture(scope="session")
def testdata():
    path = pathlib.Path(_required_env("QUENZA_TESTDATA"))
    for name in DM_FILES + [DM_UNREADABLE]:
        for needed in (path / "dm" / name, path / "dm" / (name + ".expected.json")):
            if not needed.is_file():
                pytest.fail(f"missing test file {needed}")
    for name in CSV_FILES + [CSV_UNREADABLE]:
        if not (path / "csv" / name).is_file():
            pytest.fail(f"missing test file {path / 'csv' / name}")
    return path


def run(executable, *args, check=True):
    """Runs the quenza program; returns the completed process (text output)."""
    result = subprocess.run([executable, *map(str, args)], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        pytest.fail(f"quenza {' '.join(map(str, args))} failed ({result.returncode}): {result.stderr}")
    return result


@pytest.fixture(scope="session")
def quenza_run(executable):
    return functools.partial(run, executable)


@pytest.fixture(scope="session")
def info(executable):
    """`quenza info FILE --json --checksum` as a dict, one run per file."""
    cache = {}

    def describe(path):
        key = os.fspath(path)
        if key not in cache:
            cache[key] = json.loads(run(executable, "info", key, "--json", "--checksum").stdout)
        return cache[key]

    return describe


@pytest.fixture(scope="session")
def demo_dir(executable, tmp_path_factory):
    """A folder of files of every format, written by the program's own demo."""
    folder = tmp_path_factory.mktemp("demo")
    run(executable, "demo", folder, "--size", ",".join(map(str, DEMO_SIZE)), "--quiet")
    for name in DEMO_FILES:
        if not (folder / name).is_file():
            pytest.fail(f"quenza demo did not write {name}")
    for name in DEMO_STORES:
        if not (folder / name / ".zattrs").is_file():
            pytest.fail(f"quenza demo did not write the store {name}")
    return folder


def sha256(array):
    return hashlib.sha256(np.asarray(array).tobytes()).hexdigest()


def images_of(dataset):
    """The images a dataset holds, in the order `quenza info --json` lists them."""
    if isinstance(dataset, quenza.Image):
        return [dataset]
    if isinstance(dataset, quenza.Sequence):
        return list(dataset)
    if isinstance(dataset, quenza.Pyramid):
        return dataset.levels
    return []


def json_images(document):
    """The image objects of an info document: itself, its frames or its levels."""
    if document["view"] == "image":
        return [document]
    if document["view"] == "multi-image":
        return document["frames"]
    if document["view"] == "lod":
        return document["levels"]
    return []


_SCALARS = {
    "UINT8": "u1", "INT8": "i1", "UINT16": "u2", "INT16": "i2", "UINT32": "u4", "INT32": "i4",
    "UINT64": "u8", "INT64": "i8", "FLOAT": "f4", "DOUBLE": "f8",
    "COMPLEX_FLOAT": "c8", "COMPLEX_DOUBLE": "c16",
}


def numpy_element(data_type):
    """(numpy dtype, components) of a data-model type name such as "VEC3_UINT8"."""
    components = 1
    if data_type.startswith("VEC"):
        prefix, data_type = data_type.split("_", 1)
        components = int(prefix[3:])
    return np.dtype(_SCALARS[data_type]), components


def python_subprocess(code, timeout=240):
    """Runs `code` in a fresh interpreter with this one's environment: a crash there
    fails the test instead of ending pytest."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ))


def open_image(path):
    """The first image of a file: the image itself or level 0 of a pyramid."""
    dataset = quenza.open(path)
    return dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
