#!/usr/bin/python3
"""Runs ResampleBench on one session length and, on the same cache files in the same run, a numpy baseline:
np.fromfile of each file, conversion to SI units, each group's sample positions by np.interp of the output
instants over its timing entries (mapped to output time through a straight-line fit of the beacons), and
np.interp of every component onto those positions. Prints both times and their ratio (goal: within 2x).

usage: compare.py BUILD/bin/ResampleBench [SECONDS]   (Debian's python3 with python3-numpy)"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

PERIOD = 120000 / 135e6  # 1125 Hz
TIMING = np.dtype([("i", "<u4"), ("t", "<i8")])
BEACON = np.dtype([("frame", "<i4"), ("tick", "<i8"), ("seconds", "<f8"), ("period", "<f8")])


def baseline(directory, count):
    path = lambda suffix: os.path.join(directory, "session" + suffix)
    f32 = np.float32
    values = {
        "accel": np.fromfile(path(".lowg-accel.bin"), "<i2").reshape(-1, 3).astype(f32) * f32(0.00048828125) * f32(9.80665),
        "gyro": np.fromfile(path(".lowg-gyro-uncal.bin"), "<i2").reshape(-1, 3).astype(f32) * f32(0.001065),
        "mag": np.fromfile(path(".lowg-mag-uncal.bin"), "<i2").reshape(-1, 3).astype(f32) * f32(0.15) / f32(1e6),
        "highg": np.fromfile(path(".highg.bin"), "<i2").reshape(-1, 3).astype(f32) / f32(20.5) * f32(9.80665),
    }
    beacons = np.fromfile(path(".hardsync-timing.bin"), BEACON)
    slope, offset = np.polyfit(beacons["tick"] / 16e6, beacons["frame"] / 25.0, 1)
    instants = beacons["frame"][0] / 25.0 + np.arange(count) * PERIOD
    groups = {".lowg-timing.bin": ("accel", "gyro"), ".mag-timing.bin": ("mag",), ".highg-timing.bin": ("highg",)}
    out = []
    for suffix, names in groups.items():
        timing = np.fromfile(path(suffix), TIMING)
        mapped = slope * (timing["t"] / 16e6) + offset
        positions = np.interp(instants, mapped, timing["i"].astype(np.float64))
        for name in names:
            column = np.arange(len(values[name]), dtype=np.float64)
            for axis in range(3):
                out.append(np.interp(positions, column, values[name][:, axis]).astype(f32))
    return out


def main():
    program = sys.argv[1]
    seconds = sys.argv[2] if len(sys.argv) > 2 else "3600"
    with tempfile.TemporaryDirectory() as keep:
        run = subprocess.run([program, "--benchmark_filter=BM_Resample/%s/" % seconds, "--benchmark_format=json"],
                             env=dict(os.environ, RESAMPLE_BENCH_DIR=keep), capture_output=True, text=True, check=True)
        result = json.loads(run.stdout)["benchmarks"][0]
        ours = result["real_time"] / 1000.0
        count = int(result["Samples"])
        start = time.perf_counter()
        baseline(os.path.join(keep, seconds), count)
        theirs = time.perf_counter() - start
    print("session %s s: %d output samples" % (seconds, count))
    print("ResampleBench  %.3f s (peak RSS %.1f MiB, growth %.1f MiB)" % (ours, result["PeakRSS_MiB"],
                                                                         result["Growth_MiB"]))
    print("numpy baseline %.3f s" % theirs)
    print("ratio %.2f (ResampleBench / numpy; goal <= 2)" % (ours / theirs))


if __name__ == "__main__":
    main()
