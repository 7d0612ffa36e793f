#!/usr/bin/env python3
"""The OME-Zarr plug-in against what users would otherwise run, in one run: pigz on the
same bytes, zarr with numcodecs writing and reading the same array with the same chunks
and codec, and the peak memory of a conversion of a file-backed volume.

Run by bench/run, which sets QUENZA_BENCH_MB (volume size), QUENZA_BENCH_PEAK_MB (the
file-backed volume of the memory row), QUENZA_BENCH_RUNS, QUENZA_BENCH_JSON and TMPDIR.
The ratio is the reference's time over ours; for memory, our peak over the volume.
"""

import os
import shutil
import subprocess
import sys

import numpy as np

import quenza
from python_bench import MIB, run, timed, volume

CHUNKS = (64, 64, 64)
QUENZA = os.environ.get("QUENZA_EXECUTABLE", os.path.join(os.path.dirname(quenza.__file__), "..", "..", "bin",
                                                          "quenza"))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    return path


def write_rows(rows, folder, data):
    import numcodecs
    import zarr

    ours_store = os.path.join(folder, "ours.zarr")
    zarr_store = os.path.join(folder, "zarr.zarr")
    raw = os.path.join(folder, "volume.raw")
    data.tofile(raw)
    options = dict(format="OME_ZARR", chunks=CHUNKS[::-1], compressor="zlib",
                   compressionLevel=1, levels=1)

    def ours():
        fresh(ours_store)
        return timed(lambda: quenza.write(ours_store, data, **options))

    def pigz():
        return timed(lambda: subprocess.run(["pigz", "-1", "-c", raw], check=True, stdout=subprocess.DEVNULL))

    def with_zarr():
        fresh(zarr_store)

        def run():
            array = zarr.open(zarr_store, mode="w", shape=data.shape, chunks=CHUNKS, dtype=data.dtype,
                              compressor=numcodecs.Zlib(level=1), dimension_separator="/")
            array[...] = data
        return timed(run)

    rows.add("OME-Zarr: write zlib level 1 from memory, 64³ chunks (against pigz -1 of the same bytes)",
             "quenza.write(..., format='OME_ZARR')", ours, "pigz -1 on 2 cores", pigz, "≥ 1.5")
    rows.add("OME-Zarr: write zlib level 1 from memory, 64³ chunks (against zarr + numcodecs)",
             "quenza.write(..., format='OME_ZARR')", ours, "zarr.open(...)[...] = data", with_zarr, "≥ 3")
    return ours_store, zarr_store


def read_rows(rows, ours_store, zarr_store, data):
    import zarr

    def ours():
        def run():
            with quenza.open(ours_store) as image:
                assert np.asarray(image).shape == data.shape
        return timed(run)

    def with_zarr():
        return timed(lambda: zarr.open(zarr_store, mode="r")[...])

    rows.add("OME-Zarr: full read of a zlib store, 64³ chunks (against zarr)", "np.asarray(quenza.open(...))",
             ours, "zarr.open(...)[...]", with_zarr, "≥ 2")


def peak_row(rows, folder):
    """Converts a file-backed KorvelMesh volume to OME-Zarr in a child process and takes
    its peak resident set from wait4."""
    mib = int(os.environ.get("QUENZA_BENCH_PEAK_MB", "2048"))
    source = os.path.join(folder, "peak.km")
    # Written slab by slab: the benchmark itself must not hold the volume either.
    slab = volume(min(mib, 64))
    slabs = max(1, mib * MIB // slab.nbytes)
    big = np.lib.format.open_memmap(os.path.join(folder, "peak.npy"), mode="w+", dtype=slab.dtype,
                                    shape=(slab.shape[0] * slabs,) + slab.shape[1:])
    for k in range(slabs):
        big[k * slab.shape[0]:(k + 1) * slab.shape[0]] = slab
    big.flush()
    quenza.write(source, big, compressor="RAW")
    os.remove(os.path.join(folder, "peak.npy"))
    size_mib = big.nbytes / MIB
    del big
    target = fresh(os.path.join(folder, "peak.zarr"))
    # A child's peak resident set counts the pages of the process it was started from (at
    # exec, the kernel keeps the old address space's peak), so the conversion is started
    # from a bare interpreter of a few MiB rather than from this process, which held the
    # volume: that interpreter reports the conversion's rusage.
    starter = ("import os, sys\n"
               "pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ)\n"
               "_, status, usage = os.wait4(pid, 0)\n"
               "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n")
    out = subprocess.run([sys.executable, "-c", starter, QUENZA, "convert", source, target, "--quiet"],
                         check=True, capture_output=True, text=True).stdout.split()
    code, peak_kib = int(out[-2]), int(out[-1])  # after what the conversion printed
    if code != 0:
        print(f"   quenza convert failed with {code}", flush=True)
        return
    peak_mib = peak_kib / 1024  # KiB on Linux
    rows.add_quantity(f"OME-Zarr writer peak memory, {size_mib:,.0f} MiB file-backed KorvelMesh input, "
                      f"zlib level 1 with its pyramid", peak_mib, size_mib, "MiB", "≤ 0.25")


def measure(rows, folder, data):
    ours_store, zarr_store = write_rows(rows, folder, data)
    read_rows(rows, ours_store, zarr_store, data)
    peak_row(rows, folder)


if __name__ == "__main__":
    sys.exit(run("omezarr", measure))
