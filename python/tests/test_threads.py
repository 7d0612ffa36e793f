"""Several threads reading one Image at once get what one thread gets, and the file is
opened at most once per thread besides the first opening."""

import os
import threading

import numpy as np
import pytest

import quenza

THREADS = 4
ROUNDS = 150


@pytest.fixture(scope="module")
def volume():
    return np.random.default_rng(11).integers(0, 65535, size=(24, 40, 36)).astype(np.uint16)


@pytest.fixture(scope="module")
def files(tmp_path_factory, volume):
    folder = tmp_path_factory.mktemp("threads")
    quenza.write(folder / "v.km", volume, compressor="ZIP")
    quenza.write(folder / "raw.km", volume)
    quenza.write(folder / "v.im6", volume)
    quenza.write(folder / "v.vxt", volume, tileSize=(8, 8, 8), compressor="GzipDataCompressor")
    return folder


def _regions(seed, shape):
    """Boxes of every size, some the same for every thread (so that reads overlap)."""
    rng = np.random.default_rng(seed)
    shared = np.random.default_rng(0)
    for i in range(ROUNDS):
        r = shared if i % 3 == 0 else rng
        box = []
        for n in shape:
            low = int(r.integers(0, n))
            high = int(r.integers(low + 1, n + 1))
            step = int(r.choice([1, 1, 2, 3]))
            box.append(slice(low, high, step))
        yield tuple(box)


def read_together(image, full, regions=_regions):
    """Reads from THREADS threads started together; returns the regions that came back wrong
    and the exceptions raised."""
    wrong, failures = [], []
    start = threading.Barrier(THREADS)

    def work(seed):
        start.wait()
        try:
            for key in regions(seed, full.shape):
                if not np.array_equal(image[key], full[key]):
                    wrong.append(key)
        except Exception as error:  # noqa: BLE001 (reported by the test)
            failures.append(error)

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(1, THREADS + 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return wrong, failures


@pytest.mark.parametrize("name", ["v.km", "raw.km", "v.im6", "v.vxt"])
def test_threads_reading_one_image(files, volume, name):
    dataset = quenza.open(files / name)
    image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
    wrong, failures = read_together(image, volume)
    assert not failures
    assert not wrong
    assert 1 <= image._file.copies <= THREADS + 1
    # The whole image from every thread.
    wrong, failures = read_together(image, volume, lambda seed, shape: [Ellipsis] * 20)
    assert not failures and not wrong
    assert image._file.copies <= THREADS + 1
    dataset.close()


@pytest.mark.parametrize("name, frame", [("multi_signal.dm3", 1), ("EELS_SI.dm4", 1), ("EELS_SI.dm4", 0)])
def test_threads_reading_a_dm_frame(testdata, name, frame):
    with quenza.open(testdata / "dm" / name) as sequence:
        image = sequence[frame]
        full = np.asarray(image)
        wrong, failures = read_together(image, full)
        assert not failures and not wrong
        assert image._file.copies <= THREADS + 1


def test_threads_reading_different_frames(testdata):
    with quenza.open(testdata / "dm" / "multi_signal.dm3") as sequence:
        frames = list(sequence)
        expected = [np.asarray(f) for f in frames]
        results, failures = {}, []
        start = threading.Barrier(THREADS)

        def work(k):
            start.wait()
            try:
                for _ in range(30):
                    i = k % len(frames)
                    results.setdefault(k, []).append(np.array_equal(frames[i][...], expected[i]))
            except Exception as error:  # noqa: BLE001
                failures.append(error)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not failures
        assert all(all(r) for r in results.values()) and len(results) == THREADS
        assert sequence._file.copies <= THREADS + 1


def test_one_thread_opens_the_file_once(files, volume):
    with quenza.open(files / "v.km") as image:
        for key in _regions(5, volume.shape):
            np.testing.assert_array_equal(image[key], volume[key])
        assert image._file.copies == 1


def test_threads_reading_large_regions_of_a_compressed_vxt(tmp_path):
    # Each read is over 16 MiB: the reader shares its tiles among the cores as well.
    volume = np.random.default_rng(4).integers(0, 255, size=(40, 512, 1024), dtype=np.uint8)
    quenza.write(tmp_path / "large.vxt", volume, tileSize=(64, 64, 64), compressor="GzipDataCompressor")
    with quenza.open(tmp_path / "large.vxt") as pyramid:
        image = pyramid[0]

        def regions(seed, shape):
            return [(slice(seed, None), slice(None), slice(None, None, seed))] * 2

        wrong, failures = read_together(image, volume, regions)
        assert not failures and not wrong
        assert image._file.copies <= THREADS + 1


def _descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("name", ["v.km", "v.im6", "v.vxt"])
def test_close_releases_every_copy(files, volume, name):
    before = _descriptors()
    dataset = quenza.open(files / name)
    image = dataset[0] if isinstance(dataset, quenza.Pyramid) else dataset
    read_together(image, volume)
    assert _descriptors() > before
    dataset.close()
    assert _descriptors() == before
