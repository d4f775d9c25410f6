"""Beacon time maps against the true line: hard-sync files written here at 25 Hz by a sensor clock 80 ppm fast."""
import os
import struct
import subprocess
import tempfile
import unittest

import numpy as np

RATE = 25
PPM = 80.0
TICKS = 16e6


def true_sensor_seconds(frames):
    """Sensor time at which beacon frame n, sent at true time n / 25 s, arrives."""
    return np.asarray(frames, dtype=np.float64) / RATE * (1.0 + PPM * 1e-6)


def write_hardsync(path, frames, seconds):
    """Hard-sync records: i32 frame, i64 16 MHz tick, two doubles (28 bytes, little-endian, packed)."""
    with open(path, "wb") as out:
        for frame, second in zip(frames, seconds):
            tick = int(round(second * TICKS))
            out.write(struct.pack("<iqdd", int(frame), tick, tick / TICKS, (1 + PPM * 1e-6) / RATE))


def beacon_map(frames, seconds):
    """The probe's map as an (n, 2) array of (sensor, output), or None when it built none."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "s.hardsync-timing.bin")
        write_hardsync(path, frames, seconds)
        run = subprocess.run([os.environ["ALIGNMENT_PROBE"], "beacons", path, str(RATE)],
                             capture_output=True, text=True, check=False)
    if run.returncode == 3:
        return None
    assert run.returncode == 0, run.stderr
    return np.array([[float(v) for v in line.split()] for line in run.stdout.splitlines()]).reshape(-1, 2)


class BeaconMaps(unittest.TestCase):
    FRAMES = np.arange(1000, 4000)  # two minutes of beacons

    def test_exact_arrivals_give_the_true_line(self):
        seconds = true_sensor_seconds(self.FRAMES)
        points = beacon_map(self.FRAMES, seconds)
        self.assertEqual(len(points), len(self.FRAMES))
        np.testing.assert_array_equal(points[:, 1], self.FRAMES / RATE)
        self.assertLess(np.max(np.abs(points[:, 0] - seconds)), 1e-6)

    def test_noise_is_smoothed(self):
        rng = np.random.default_rng(7)
        noise = rng.normal(0.0, 20e-6, len(self.FRAMES))
        points = beacon_map(self.FRAMES, true_sensor_seconds(self.FRAMES) + noise)
        error = points[:, 0] - true_sensor_seconds(self.FRAMES)
        rms_error = np.sqrt(np.mean(error ** 2))
        rms_noise = np.sqrt(np.mean(noise ** 2))
        self.assertLess(rms_error, rms_noise)

    def test_a_late_arrival_well_into_the_sequence_is_rejected(self):
        # A rejected arrival leaves the filters (nearly: the rejection count in a row differs) as the true
        # arrivals do; one within the 5 us tolerance is filtered in and pulls its point by some 100 ns.
        clean = beacon_map(self.FRAMES, true_sensor_seconds(self.FRAMES))
        for offset, rejected in ((50e-6, True), (-50e-6, True), (1e-3, True), (4e-6, False)):
            seconds = true_sensor_seconds(self.FRAMES)
            seconds[100] += offset
            points = beacon_map(self.FRAMES, seconds)
            moved = np.max(np.abs(points[:, 0] - clean[:, 0]))
            if rejected:
                self.assertLess(moved, 1e-9, offset)
            else:
                self.assertGreater(moved, 5e-8, offset)
            self.assertLess(abs(points[100, 0] - true_sensor_seconds(self.FRAMES[100])), 1e-6)

    def test_bad_entries_are_lost_alone(self):
        frames = self.FRAMES[:200].copy()
        seconds = true_sensor_seconds(frames)
        frames[50] = frames[49]  # repeated
        frames[120] = 3  # backward
        points = beacon_map(frames, seconds)
        kept = np.delete(np.arange(200), [50, 120])
        np.testing.assert_array_equal(points[:, 1], self.FRAMES[kept] / RATE)
        self.assertLess(np.max(np.abs(points[:, 0] - seconds[kept])), 1e-6)

    def test_a_corrupt_first_entry_is_lost_alone(self):
        frames = self.FRAMES[:200].copy()
        seconds = true_sensor_seconds(frames)
        for corrupt in (2_000_000_000, -5):
            frames[0] = corrupt
            points = beacon_map(frames, seconds)
            np.testing.assert_array_equal(points[:, 1], self.FRAMES[1:200] / RATE)
            self.assertLess(np.max(np.abs(points[:, 0] - seconds[1:])), 1e-6)

    def test_a_delivery_time_far_off_is_lost_alone(self):
        # A delivery tick 100 s ahead of (or behind) its frame, first, in the middle or last: that entry alone is
        # lost, and every other point lies on the true line (not squeezed or shifted by 100 s).
        frames = self.FRAMES[:400]
        for position in (0, 150, 399):
            for offset in (100.0, -100.0):
                with self.subTest(position=position, offset=offset):
                    seconds = true_sensor_seconds(frames)
                    seconds[position] += offset
                    points = beacon_map(frames, seconds)
                    kept = np.delete(np.arange(len(frames)), position)
                    np.testing.assert_array_equal(points[:, 1], frames[kept] / RATE)
                    self.assertLess(np.max(np.abs(points[:, 0] - true_sensor_seconds(frames[kept]))), 1e-6)

    def test_too_few_entries_give_no_map(self):
        for count in (0, 1):
            self.assertIsNone(beacon_map(self.FRAMES[:count], true_sensor_seconds(self.FRAMES[:count])))


if __name__ == "__main__":
    unittest.main()
