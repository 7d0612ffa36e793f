#!/usr/bin/env python3
"""The Python package against what users would otherwise call, in one run: numpy's own
file read, the C++ read it wraps, an independent DM reader, and dask on one thread.

Run by bench/run, which sets QUENZA_BENCH_MB (volume size), QUENZA_BENCH_RUNS,
QUENZA_BENCH_JSON (where the rows go), TMPDIR (where the inputs are made),
QUENZA_BENCH_PEER (the C++ read program) and QUENZA_TESTDATA. Each row runs its two sides
one after the other, once unrecorded and then QUENZA_BENCH_RUNS times, and reports the
medians; the ratio is the reference's time over ours.
"""

import glob
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import quenza

MIB = 1 << 20


def timed(function, repeats=1):
    """Seconds of one call, the mean of `repeats` calls in a row: a side that takes a few
    milliseconds is otherwise timed as much on what the other side left behind (the
    collector's work, a cold cache) as on its own work."""
    start = time.perf_counter()
    for _ in range(repeats):
        function()
    return (time.perf_counter() - start) / repeats


def peer(*args):
    """Seconds the C++ program took for its reads (its own start and open excluded)."""
    out = subprocess.run([os.environ["QUENZA_BENCH_PEER"], *map(str, args)], check=True, capture_output=True,
                         text=True)
    return float(out.stdout.strip())


class Rows:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []

    def add(self, workload, ours_name, ours, reference_name, reference, target):
        """ours and reference return the seconds of one run each."""
        print(f"-- {workload}", flush=True)
        ours_s, reference_s, error = [], [], ""
        try:
            ours(), reference()
            for _ in range(self.runs):
                ours_s.append(ours())
                reference_s.append(reference())
        except Exception as e:  # a failed side is reported in the table, not fatal
            error = f"{type(e).__name__}: {e}"
            print("   " + error, flush=True)
        a = statistics.median(ours_s) if ours_s else None
        b = statistics.median(reference_s) if reference_s else None
        ratio = b / a if a and b else None
        print(f"   ours {a}, reference {b}, ratio {ratio}", flush=True)
        self.rows.append({"workload": workload, "kind": "time", "ours": ours_name, "reference": reference_name,
                          "ours_seconds": ours_s, "reference_seconds": reference_s, "ours_median_seconds": a,
                          "reference_median_seconds": b, "ratio": ratio, "peak_mib": None, "target": target,
                          "error": error})

    def add_quantity(self, workload, ours, reference, unit, target):
        """A measured amount against a reference amount (our peak memory against the
        volume's size): the ratio is ours over the reference, lower is better."""
        print(f"-- {workload}\n   ours {ours} {unit}, reference {reference} {unit}", flush=True)
        self.rows.append({"workload": workload, "kind": "quantity", "unit": unit, "ours_value": ours,
                          "reference_value": reference, "ratio": ours / reference if reference else None,
                          "target": target})


def volume(mib, dtype=np.uint16):
    """A smooth volume with noise, of about `mib` MiB: compressible as real scans are."""
    side = int(round((mib * MIB / np.dtype(dtype).itemsize / 4) ** (1 / 3)))
    z, y, x = np.ogrid[:4 * side, :side, :side]
    rng = np.random.default_rng(7)
    smooth = (np.sin(x / 17.0) + np.cos(y / 23.0) + np.sin(z / 31.0) + 3) * 6000
    return (smooth + rng.integers(0, 64, size=(4 * side, side, side))).astype(dtype)


def read_file(path):
    with open(path, "rb") as f:
        while f.read(64 * MIB):
            pass


def km_rows(rows, folder, data):
    path = os.path.join(folder, "raw.km")
    quenza.write(path, data, compressor="RAW")
    read_file(path)
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    offset = head.index(b"\n@1\n") + 4  # the data section's marker line
    image = quenza.open(path)

    rows.add("Python: KorvelMesh raw, full read into numpy", "np.asarray(quenza.open(...))",
             lambda: timed(lambda: np.asarray(image)), "numpy.fromfile",
             lambda: timed(lambda: np.fromfile(path, dtype=data.dtype, count=data.size, offset=offset)), "≥ 0.8")
    rows.add("Python: KorvelMesh raw, full read into numpy (against the C++ read)", "np.asarray(quenza.open(...))",
             lambda: timed(lambda: np.asarray(image)), "C++ readRegion through the host",
             lambda: peer(path, -1, "-"), "≥ 0.9")
    image.close()


def dm_rows(rows):
    folder = os.path.join(os.environ["QUENZA_TESTDATA"], "dm")
    files = []
    for path in sorted(glob.glob(os.path.join(folder, "*.dm[34]"))):
        try:
            with quenza.open(path):
                files.append(path)
        except quenza.Error:
            pass  # a data type this reader refuses (packed complex): left out of both sides
    for path in files:
        read_file(path)

    def ours():
        for path in files:
            with quenza.open(path) as sequence:
                for frame in sequence:
                    np.asarray(frame)

    try:
        from hyperspy.io_plugins import digital_micrograph
    except ImportError as e:
        rows.add("Python: DM, open and read every frame of the real files", "quenza", lambda: timed(ours),
                 "hyperspy digital_micrograph reader", lambda: (_ for _ in ()).throw(e), "≥ 10")
        return

    def theirs():
        for path in files:
            for signal in digital_micrograph.file_reader(path):
                np.array(signal["data"])

    rows.add(f"Python: DM, open and read every frame of the {len(files)} real files", "quenza",
             lambda: timed(ours, 10), "hyperspy digital_micrograph reader", lambda: timed(theirs, 10), "≥ 10")


def vxt_rows(rows, folder, data):
    import dask

    path = os.path.join(folder, "gzip.vxt")
    quenza.write(path, data, compressor="GzipDataCompressor", compressionLevel=1)
    read_file(path)
    read_file(os.path.join(folder, "gzip.dat"))
    image = quenza.open(path)[0]
    expected = int(data.sum(dtype=np.int64))

    def total(threads, chunks):
        def run():
            with dask.config.set(scheduler="threads", num_workers=threads):
                value = image.to_dask(chunks=chunks).sum(dtype=np.int64).compute()
            assert int(value) == expected
        return timed(run)

    default = image._dask_chunks()
    rows.add(f"Python: compressed VXT, to_dask().sum(), chunks {default}, 2 threads against 1", "2 threads",
             lambda: total(2, None), "1 thread", lambda: total(1, None), "report")
    # One tile a chunk: each read then stays on the thread that asks for it (a read of
    # 16 MiB of tiles or more shares them among the cores by itself), and no two chunks
    # inflate the same tile.
    small = image.chunks
    rows.add(f"Python: compressed VXT, to_dask().sum(), chunks {small}, 2 threads against 1", "2 threads",
             lambda: total(2, small), "1 thread", lambda: total(1, small), "≥ 1.6")

    rng = np.random.default_rng(11)
    boxes = [tuple(int(rng.integers(0, s - 64 + 1)) for s in image.shape) for _ in range(40)]
    boxes_file = os.path.join(folder, "boxes.txt")
    with open(boxes_file, "w") as out:
        for z, y, x in boxes:
            out.write(f"{x} {y} {z}\n")

    def python_boxes():
        return timed(lambda: [image[z:z + 64, y:y + 64, x:x + 64] for z, y, x in boxes])

    rows.add("Python: compressed VXT, 40 boxes of 64³ (against the C++ read)", "Image[z:z+64, y:y+64, x:x+64]",
             python_boxes, "C++ readRegion through the host", lambda: peer(path, 0, boxes_file, "64,64,64"), "≥ 0.9")


def run(name, measure):
    """Makes the volume of QUENZA_BENCH_MB, runs `measure(rows, folder, data)` in a
    temporary folder and writes the rows to QUENZA_BENCH_JSON. Failed sides are reported
    in their rows; the table is written either way."""
    mib = int(os.environ.get("QUENZA_BENCH_MB", "256"))
    rows = Rows(int(os.environ.get("QUENZA_BENCH_RUNS", "5")))
    with tempfile.TemporaryDirectory(prefix=f"{name}-bench-") as folder:
        measure(rows, folder, volume(mib))
    if "QUENZA_BENCH_JSON" in os.environ:
        with open(os.environ["QUENZA_BENCH_JSON"], "w") as out:
            json.dump(rows.rows, out, indent=2, ensure_ascii=False)
    return 0


def measure(rows, folder, data):
    km_rows(rows, folder, data)
    dm_rows(rows)
    vxt_rows(rows, folder, data)


if __name__ == "__main__":
    sys.exit(run("python", measure))
