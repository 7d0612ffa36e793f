"""bench/run --scaling: whether the cost per GiB of the command-line conversions and of a
full tile-by-tile read stays flat as the volume grows, in time and in peak memory.

bench/run imports this file with whatever interpreter runs it, so nothing here imports
numpy but `generate`, which bench/run starts as a child with Debian's interpreter and the
benchmark build's Python package:

  python3 bench/scaling.py generate OUT.km SLICES
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MIB = 1 << 20
GIB = 1 << 30
SLICE = (1024, 1024)  # voxels of a slice, x and y
SLICE_BYTES = SLICE[0] * SLICE[1] * 2  # 16-bit voxels: 2 MiB a slice
SIZES_MIB = (256, 1024, 4096)
QUICK_SIZES_MIB = (64, 128, 256)
# Both the VXT tiles and the slabs of the read: a slab one tile deep is whole tiles, each
# inflated once, and the smallest whole-tile slab that spans x and y.
TILE = 128
TIME_GOAL = 1.15  # time per GiB over that of the smallest size
PEAK_GOAL = 1.25  # peak resident set over that of the smallest size
PYTHON = "/usr/bin/python3"  # Debian's, which has numpy

# Starts one command and reports its exit code, wall time, CPU time and peak resident set
# (KiB) into the file named first. A bare interpreter of a few MiB starts it, not bench/run:
# at exec the kernel keeps the peak of the address space the child was started from, and
# posix_spawn starts it from its parent's. Timing here leaves this interpreter's own start out.
STARTER = """import os, sys, time
start = time.monotonic()
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
seconds = time.monotonic() - start
with open(sys.argv[1], "w") as out:
    cpu = usage.ru_utime + usage.ru_stime
    out.write(f"{os.waitstatus_to_exitcode(status)} {seconds:.6f} {cpu:.6f} {usage.ru_maxrss}\\n")
"""

# (key, what the row says); the commands are in commands(), and under the table.
WORKLOADS = [
    ("vxt-gzip1", "VXT write, compressed level 1, from KorvelMesh raw"),
    ("vxt-plain", "VXT write, uncompressed, from KorvelMesh raw"),
    ("omezarr", "OME-Zarr write, zlib level 1, 64³ chunks, with its pyramid, from KorvelMesh raw"),
    ("vxt-read", "VXT full level-0 read of the compressed file, in slabs one tile deep"),
]


def parse_sizes(text):
    """Sizes in MiB from "64,128,256": whole 2 MiB slices, and whole tiles deep above one tile."""
    try:
        sizes = sorted({int(s) for s in text.split(",") if s.strip()})
    except ValueError:
        raise ValueError(f"--scaling-sizes {text!r}: whole numbers of MiB separated by commas") from None
    if len(sizes) < 2:
        raise ValueError("--scaling-sizes needs two sizes at least: the smallest is the reference")
    tile_mib = TILE * SLICE_BYTES // MIB
    for size in sizes:
        if size < 2 or size % 2 or (size > tile_mib and size % tile_mib):
            raise ValueError(f"--scaling-sizes: {size} MiB is not a whole number of 2 MiB slices, or above "
                             f"{tile_mib} MiB not a whole number of {TILE}-slice tiles")
    return sizes


def room_needed(sizes):
    """Bytes the work folder holds at once for the largest size: its input and the array it
    is written from while it is made, then the input and the largest output (uncompressed
    VXT, the input's size), with a margin for the pyramids and the compressed output kept
    for the read."""
    return 2 * max(sizes) * MIB + max(sizes) * MIB // 2 + GIB


def size_label(mib):
    return f"{mib // 1024} GiB" if mib >= 1024 and mib % 1024 == 0 else f"{mib} MiB"


# --- The input, made in a child with numpy --------------------------------------------

def generate(path, slices):
    """A 1024 x 1024 x `slices` 16-bit KorvelMesh raw volume with the values of
    greyVolume() in bench/km/KmBenchmark.cpp: (x + 3y + 7z) / 16 plus the top 3 bits of a
    32-bit LCG stepped once a voxel, x fastest. Made slab by slab in a file-backed array
    beside the output, so that this process never holds the volume, then written by the
    KorvelMesh writer, which reads that array as it writes."""
    import numpy as np

    import quenza

    a, c = np.uint32(1664525), np.uint32(1013904223)
    depth = min(16, slices)
    count = depth * SLICE[0] * SLICE[1]
    # The state after i + 1 steps from s is power[i] * s + offset[i] (mod 2^32); numpy's
    # uint32 products and sums wrap, as the C++ does.
    power = np.cumprod(np.full(count, a, dtype=np.uint32), dtype=np.uint32)
    offset = np.cumsum(np.concatenate(([np.uint32(1)], power[:-1])), dtype=np.uint32) * c
    y, x = np.ogrid[:SLICE[1], :SLICE[0]]
    plane = (x + 3 * y).astype(np.uint32)
    raw = path + ".array"
    volume = np.memmap(raw, dtype=np.uint16, mode="w+", shape=(slices, SLICE[1], SLICE[0]))
    state = np.uint32(12345)
    with np.errstate(over="ignore"):
        for z in range(0, slices, depth):
            n = min(depth, slices - z)
            noise = power[:n * plane.size] * state + offset[:n * plane.size]
            state = noise[-1]
            smooth = (plane + 7 * np.arange(z, z + n, dtype=np.uint32)[:, None, None]) // 16
            volume[z:z + n] = smooth + (noise.reshape(n, SLICE[1], SLICE[0]) >> 29)
    volume.flush()
    quenza.write(path, volume, compressor="RAW")
    del volume
    os.remove(raw)


# --- Measuring ---------------------------------------------------------------------------

def measured(argv, env, log, scratch):
    """Runs argv under the starter: (wall seconds, CPU seconds, peak MiB), or raises with
    the exit code."""
    result = scratch / "starter.out"
    with open(log, "a") as out:
        out.write(f"$ {' '.join(map(str, argv))}\n")
        out.flush()
        subprocess.run([PYTHON, "-c", STARTER, str(result), *map(str, argv)], env=env, stdout=out,
                       stderr=subprocess.STDOUT, check=True)
    code, seconds, cpu, peak_kib = result.read_text().split()
    result.unlink()
    if int(code) != 0:
        raise RuntimeError(f"{Path(argv[0]).name} exited with {code}; see {log}")
    return float(seconds), float(cpu), int(peak_kib) / 1024  # KiB on Linux


def commands(build_dir, source, target_folder, compressed_vxt, boxes, slab):
    quenza = str(build_dir / "bin/quenza")
    return {
        "vxt-gzip1": [quenza, "convert", source, target_folder / "out.vxt", "--quiet", "-o",
                      "compressor=GzipDataCompressor", "-o", "compressionLevel=1", "-o",
                      f"tileSize={TILE},{TILE},{TILE}"],
        "vxt-plain": [quenza, "convert", source, target_folder / "out.vxt", "--quiet", "-o",
                      f"tileSize={TILE},{TILE},{TILE}"],
        # The writer's defaults, said aloud: zlib level 1, and 64³ chunks for a volume
        # without tiles of its own.
        "omezarr": [quenza, "convert", source, target_folder / "out.zarr", "--quiet", "-o", "compressor=zlib",
                    "-o", "compressionLevel=1"],
        # The reader, not a binding: the C++ program of the python rows, which reads each
        # box of its list through the host into a buffer of that box alone. Slabs through
        # the Python package would add the interpreter's start and numpy's import (fixed
        # costs that flatter the larger sizes) and a numpy pass over every slab to keep
        # the work honest, both of which would dilute the reader's own growth.
        "vxt-read": [str(build_dir / "bin/python_bench_peer"), compressed_vxt, "0", boxes,
                     f"{SLICE[0]},{SLICE[1]},{slab}"],
    }


def measure_size(mib, runs, build_dir, folder, log, env):
    """Every workload at one size: {key: (wall seconds, CPU seconds, peak MiB), a list each
    with one value a run}."""
    slices = mib * MIB // SLICE_BYTES
    source = folder / "in.km"
    print(f"== {size_label(mib)}: making the input (1024 x 1024 x {slices})", flush=True)
    with open(log, "a") as out:
        out.write(f"\n== {size_label(mib)}\n")
        out.flush()
        subprocess.run([PYTHON, str(Path(__file__).resolve()), "generate", str(source), str(slices)], env=env,
                       stdout=out, stderr=subprocess.STDOUT, check=True)
    slab = min(TILE, slices)
    boxes = folder / "boxes.txt"
    boxes.write_text("".join(f"0 0 {z}\n" for z in range(0, slices, slab)))
    kept = folder / "kept"  # the compressed write of the last run, read by vxt-read
    results = {}
    try:
        # The read right after the compressed write, whose last output it reads: the
        # uncompressed one, as large as the input, is made only once that is gone.
        for key in ("vxt-gzip1", "vxt-read", "vxt-plain", "omezarr"):
            seconds, cpus, peaks = [], [], []
            for run in range(runs):
                output = folder / "output"
                output.mkdir()
                argv = commands(build_dir, source, output, kept / "out.vxt", boxes, slab)[key]
                try:
                    s, cpu, peak = measured(argv, env, log, folder)
                finally:
                    if key == "vxt-gzip1" and run == runs - 1:
                        output.rename(kept)
                    else:
                        shutil.rmtree(output, ignore_errors=True)
                seconds.append(s)
                cpus.append(cpu)
                peaks.append(peak)
            if key == "vxt-read":
                shutil.rmtree(kept, ignore_errors=True)
            results[key] = (seconds, cpus, peaks)
            print(f"   {key}: median {statistics.median(seconds):.2f} s, peak {max(peaks):,.0f} MiB", flush=True)
    finally:
        shutil.rmtree(kept, ignore_errors=True)
        source.unlink(missing_ok=True)
        boxes.unlink(missing_ok=True)
    return results


def rows_of(sizes, measurements):
    rows = []
    for key, label in WORKLOADS:
        base = None
        for mib in sizes:
            if mib not in measurements or key not in measurements[mib]:
                continue
            seconds, cpus, peaks = measurements[mib][key]
            median = statistics.median(seconds)
            per_gib = median / (mib / 1024)
            cpu_per_gib = statistics.median(cpus) / (mib / 1024)
            peak = max(peaks)
            if base is None:
                base = (per_gib, peak, mib, cpu_per_gib)
            time_ratio, peak_ratio = per_gib / base[0], peak / base[1]
            rows.append({"workload": label, "key": key, "size_mib": mib, "seconds": seconds, "cpu_seconds": cpus,
                         "peaks_mib": peaks, "median_seconds": median, "seconds_per_gib": per_gib,
                         "time_ratio": time_ratio, "cpu_seconds_per_gib": cpu_per_gib,
                         "cpu_ratio": cpu_per_gib / base[3],
                         "peak_mib": peak, "peak_ratio": peak_ratio, "reference_size_mib": base[2],
                         "time_met": time_ratio <= TIME_GOAL, "peak_met": peak_ratio <= PEAK_GOAL})
    return rows


def met(row):
    if row["size_mib"] == row["reference_size_mib"]:
        return "reference"
    misses = [name for name, ok in (("time", row["time_met"]), ("peak", row["peak_met"])) if not ok]
    return "yes" if not misses else f"**no** ({', '.join(misses)})"


def markdown(rows, sizes, runs, info, command_line):
    smallest = size_label(sizes[0])
    lines = [f"Machine: {info['cpu']}, {info['cores']} cores, {info['memory_gib']} GiB; {info['system']}.",
             f"Command: `{command_line}`, {runs} runs of each workload and size, median time and largest peak; "
             f"inputs and outputs in {info['work']}.",
             f"Input: a 16-bit KorvelMesh raw volume of 1024 × 1024 × N voxels, smooth with noise, at "
             f"{', '.join(size_label(s) for s in sizes)}.",
             "",
             f"| workload | size | median time | time per GiB | time per GiB / {smallest} | CPU time per GiB "
             f"(/ {smallest}) | peak memory | peak / {smallest} | met |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in rows:
        lines.append(f"| {row['workload']} | {size_label(row['size_mib'])} | {row['median_seconds']:,.2f} s | "
                     f"{row['seconds_per_gib']:,.2f} s | {row['time_ratio']:.2f} | "
                     f"{row['cpu_seconds_per_gib']:,.2f} s ({row['cpu_ratio']:.2f}) | {row['peak_mib']:,.0f} MiB | "
                     f"{row['peak_ratio']:.2f} | {met(row)} |")
    lines += ["", f"Goals at every size above {smallest}: time per GiB at most {TIME_GOAL} times, and peak resident "
              f"set at most {PEAK_GOAL} times, those at {smallest}. Time: wall time of the child process, from "
              "its start to its exit. CPU time: its user and system time (wait4), for information: on a machine "
              "that others share it moves less than the wall time, but it does not see a wait that grows. "
              "Peak: the child's largest resident set (wait4), the start of a bare interpreter included."]
    if sizes[0] * MIB < TILE * SLICE_BYTES:
        lines += ["", f"Below {size_label(TILE * SLICE_BYTES // MIB)} the volume is less than one tile deep "
                  f"({TILE} slices): the VXT writer pads its tiles, so the VXT rows there do the work of "
                  f"{size_label(TILE * SLICE_BYTES // MIB)} and their time per GiB is no measure of scaling."]
    tiles = f"-o tileSize={TILE},{TILE},{TILE}"
    lines += ["", "Commands (IN.km is the input):", "",
              f"- VXT compressed: `quenza convert IN.km OUT.vxt --quiet -o compressor=GzipDataCompressor "
              f"-o compressionLevel=1 {tiles}`",
              f"- VXT uncompressed: `quenza convert IN.km OUT.vxt --quiet {tiles}`",
              "- OME-Zarr: `quenza convert IN.km OUT.zarr --quiet -o compressor=zlib -o compressionLevel=1`",
              f"- VXT read: `python_bench_peer OUT.vxt 0 BOXES 1024,1024,{TILE}` (bench/python/ReadPeer.cpp: one "
              "read through the host per slab, each into a buffer of that slab alone)"]
    return "\n".join(lines) + "\n"


def run(sizes, runs, args, build_dir, out, info, work):
    """Runs every workload at every size (MiB, ascending) `runs` times in `work` and writes
    bench-scaling.md and .json into `out`; returns the exit status."""
    log = out / "bench-scaling.log"
    log.write_text("")
    env = dict(os.environ, PYTHONPATH=str(build_dir / "python"))
    measurements = {}
    failure = None
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="quenza-scaling-", dir=work) as folder:
        for mib in sizes:
            try:
                measurements[mib] = measure_size(mib, runs, build_dir, Path(folder), log, env)
            except (subprocess.CalledProcessError, RuntimeError) as e:
                failure = f"{size_label(mib)}: {e}"
                print(f"   failed: {failure}; see {log}", flush=True)
                break
    print(f"   {time.monotonic() - start:.0f} s", flush=True)

    rows = rows_of(sizes, measurements)
    command_line = "bench/run --scaling" + (f" --scaling-sizes {args.scaling_sizes}" if args.scaling_sizes else
                                            " --quick" if args.quick else "")
    table = markdown(rows, sizes, runs, info, command_line)
    if failure:
        table += f"\nStopped: {failure}.\n"
    (out / "bench-scaling.md").write_text(table)
    (out / "bench-scaling.json").write_text(json.dumps(
        {"machine": info, "runs": runs, "sizes_mib": sizes, "goals": {"time_ratio": TIME_GOAL, "peak_ratio": PEAK_GOAL},
         "failure": failure, "rows": rows}, indent=2, ensure_ascii=False) + "\n")
    print()
    print(table)
    print(f"Written: {out / 'bench-scaling.md'}, {out / 'bench-scaling.json'}; the programs' output is in {log}.")
    return 1 if failure or not rows else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
