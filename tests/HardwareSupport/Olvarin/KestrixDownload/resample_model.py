"""The session cache reader and the resampler against a numpy model written from the documented cache layout and
the resampling rules: cache files written here (sinusoids, timing entries every N samples), resampled by the probe
program, compared within a few float ulps."""
import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

F32 = np.float32
ACCEL, GYRO, QUAT9, MAG, HIGHG = 0x01, 0x02, 0x10, 0x20, 0x80
SUFFIX = {ACCEL: ".lowg-accel.bin", GYRO: ".lowg-gyro-uncal.bin", QUAT9: ".lowg-quat9.bin",
          MAG: ".lowg-mag-uncal.bin", HIGHG: ".highg.bin"}
GROUPS = ((0x1F, ".lowg-timing.bin"), (0x60, ".mag-timing.bin"), (0x80, ".highg-timing.bin"))


# The unit conversions, in single precision as the sensor's values are converted.
def convert(output, raw):
    raw = raw.astype(F32)
    if output == ACCEL:
        return raw * F32(0.00048828125) * F32(9.80665)
    if output == GYRO:
        return raw * F32(0.001065)
    if output == MAG:
        return raw * F32(0.15) / F32(1000000.0)
    if output == HIGHG:
        return raw / F32(20.5) * F32(9.80665)
    raise ValueError(output)


def convert_quaternion(raw):
    xyz = raw.astype(np.float64) * 2.0 ** -30
    w = np.sqrt(np.maximum(0.0, 1.0 - xyz[:, 0] ** 2 - xyz[:, 1] ** 2 - xyz[:, 2] ** 2))
    return np.column_stack([xyz, w]).astype(F32)


def slerp(a, b, t):
    """At a for t = 0 and b for t = 1 along the short arc; a is the one negated; near-equal ones blend."""
    p, q = b.astype(np.float64), a.astype(np.float64)
    d = float(np.dot(p, q))
    if d < 0:
        q, d = -q, -d
    if d > 0.999995:
        wp, wq = t, 1.0 - t
    else:
        angle = math.acos(d)
        wp, wq = math.sin(angle * t), math.sin(angle * (1.0 - t))
    r = wp * p + wq * q
    s = float(np.sum(r * r))
    return (r if s == 0 else r * (1.0 / math.sqrt(s))).astype(F32)


def segment_value(points, x):
    """The piecewise-linear value of x over (x, y) points, extrapolating the end segments; also the segment."""
    xs = [p[0] for p in points]
    j = next((i for i in range(1, len(xs)) if x <= xs[i]), len(xs) - 1)
    f = (x - xs[j - 1]) / (xs[j] - xs[j - 1])
    return (1.0 - f) * points[j - 1][1] + f * points[j][1], f, j


class Fixture:
    """One sensor's cache files: outputs with their sample rate, first tick and count, a timing entry every n."""

    def __init__(self):
        self.values = {}   # output -> converted values (n, 3) or (n, 4)
        self.raw = {}      # output -> raw array to write
        self.timing = {}   # group mask -> list of (index, tick)

    def add(self, output, rate, count, phase=0.0):
        t = np.arange(count) / rate
        if output == QUAT9:
            angle = 0.8 * np.sin(2 * np.pi * 0.5 * t + phase)
            axis = np.array([0.36, 0.48, 0.8])
            raw = np.round(np.outer(np.sin(angle / 2), axis) * 2 ** 30).astype("<i4")
            self.values[output] = convert_quaternion(raw)
        else:
            signal = np.column_stack([np.sin(2 * np.pi * 1.3 * t + phase), np.cos(2 * np.pi * 0.7 * t),
                                      np.sin(2 * np.pi * 5.1 * t) * 0.5])
            raw = np.round(signal * 2000).astype("<i2")
            self.values[output] = convert(output, raw)
        self.raw[output] = raw

    def time(self, mask, rate, first_tick, count, every, first_index=0):
        ticks = lambda i: first_tick + int(round(i * 16e6 / rate))
        self.timing[mask] = [(i, ticks(i)) for i in range(first_index, count + 1, every)]

    def write(self, directory):
        for output, raw in self.raw.items():
            raw.tofile(os.path.join(directory, "s" + SUFFIX[output]))
        for mask, suffix in GROUPS:
            if mask in self.timing:
                entries = np.array(self.timing[mask], dtype=[("i", "<u4"), ("t", "<i8")])
                entries.tofile(os.path.join(directory, "s" + suffix))


def model(fixture, flags, period, start, time_map=((0.0, 0.0), (1.0, 1.0))):
    """The output samples the rules give, as float32 rows; None when nothing can be written."""
    if any(o not in fixture.values or len(fixture.values[o]) < 2 for o in SUFFIX if flags & o):
        return None
    groups = []
    for mask, _ in GROUPS:
        if not flags & mask:
            continue
        records = []
        for index, tick in fixture.timing.get(mask, []):
            out = segment_value(time_map, tick / 16e6)[0]
            if not records or (index > records[-1][1] and out > records[-1][0]):
                records.append((out, index))
        outputs = [o for o in SUFFIX if flags & mask & o]
        groups.append((records, outputs, min(len(fixture.values[o]) for o in outputs)))
    rows = []
    k = 0
    while True:
        instant = (k * period) / 135e6 + start
        row = {}
        for records, outputs, count in groups:
            if len(records) < 2:
                return np.array(rows, dtype=F32)
            _, f, j = segment_value([(r[0], r[1]) for r in records], instant)
            if not f <= 1.0:
                return np.array(rows, dtype=F32)
            i0, i1 = records[j - 1][1], records[j][1]
            x = max((i1 - i0) * f, -1.0)
            c = max(math.floor(x), 0)
            index, fraction = i0 + c, x - c
            if index + 1 >= count:
                return np.array(rows, dtype=F32)
            for o in outputs:
                a, b = fixture.values[o][index], fixture.values[o][index + 1]
                if o == QUAT9:
                    row[o] = slerp(a, b, fraction)
                else:
                    row[o] = (b.astype(np.float64) * fraction + (1.0 - fraction) * a.astype(np.float64)).astype(F32)
        rows.append(np.concatenate([row[o] for o in sorted(row)]))
        k += 1


def probe(fixture, flags, period, start, given=()):
    """The probe's output rows, the map's origin and whether Resample succeeded."""
    with tempfile.TemporaryDirectory() as directory:
        fixture.write(directory)
        out = os.path.join(directory, "out.f32")
        arguments = [os.environ["ALIGNMENT_PROBE"], "resample", directory, "s", str(flags), str(period), repr(start),
                     out] + [repr(v) for point in given for v in point]
        run = subprocess.run(arguments, capture_output=True, text=True, check=False)
        assert run.returncode in (0, 4), run.stderr
        width = sum(4 if o == QUAT9 else 3 for o in SUFFIX if flags & o)
        rows = np.fromfile(out, dtype="<f4").reshape(-1, width) if os.path.exists(out) else np.zeros((0, width))
    return rows, run.stdout.splitlines()[0], run.returncode == 0


def low_g(rate=225.0, count=2000, every=60, first_index=0, first_tick=16000000):
    fixture = Fixture()
    fixture.add(ACCEL, rate, count)
    fixture.add(GYRO, rate, count, phase=0.3)
    fixture.time(0x1F, rate, first_tick, count, every, first_index)
    return fixture


class ResampleModel(unittest.TestCase):
    def check(self, fixture, flags, period, start, given=(), least=10, modelled=None):
        """The probe's rows over the fixture against the model's over `modelled` (the fixture itself unless
        given)."""
        expected = model(modelled or fixture, flags, period, start, given if given else ((0.0, 0.0), (1.0, 1.0)))
        actual, origin, ok = probe(fixture, flags, period, start, given)
        self.assertEqual(origin, "given")
        if expected is None:
            self.assertFalse(ok)
            self.assertEqual(len(actual), 0)
            return actual
        self.assertTrue(ok)
        self.assertGreaterEqual(len(expected), least)
        self.assertEqual(actual.shape, expected.shape)
        tolerance = 4 * np.spacing(np.max(np.abs(expected), axis=0).astype(F32))
        excess = np.abs(actual - expected) - tolerance
        self.assertTrue(np.all(excess <= 0), "worst row %d: %s vs %s" % (
            np.argmax(np.max(excess, axis=1)), actual[np.argmax(np.max(excess, axis=1))],
            expected[np.argmax(np.max(excess, axis=1))]))
        return actual

    def test_rates(self):
        for name, period in (("225 to 100 Hz", 1350000), ("225 to 1000 Hz", 135000), ("562.5 Hz", 240000),
                             ("a configured 256 Hz", 527344)):
            with self.subTest(name):
                self.check(low_g(), ACCEL | GYRO, period, 1.0, least=int(7.0 * 135e6 / period))

    def test_instants_before_the_first_entry_and_a_late_first_index(self):
        # The first entry names sample 30: instants from 0.5 s before it repeat the value one sample early.
        self.check(low_g(first_index=30), ACCEL | GYRO, 1350000, 0.5)

    def test_an_instant_exactly_at_the_last_entry(self):
        fixture = Fixture()
        fixture.add(ACCEL, 100.0, 195)
        fixture.time(0x1F, 100.0, 0, 190, 10)  # the last entry: sample 190 at 1.9 s
        rows = self.check(fixture, ACCEL, 2700000, 0.0)  # 50 Hz: sample 95 lies at 1.9 s
        self.assertEqual(len(rows), 96)

    def test_groups_that_start_apart_and_one_running_out_first(self):
        fixture = low_g(count=3000)
        fixture.add(QUAT9, 225.0, 3000, phase=0.2)
        fixture.add(MAG, 75.0, 1000)
        fixture.time(0x60, 75.0, 16000000 + 40000, 1000, 20, first_index=1)
        fixture.add(HIGHG, 800.0, 6000)  # high-g runs out after 7.5 s of 13 s
        fixture.time(0x80, 800.0, 16000000 + 123457, 6000, 120)
        self.check(fixture, ACCEL | GYRO | QUAT9 | MAG | HIGHG, 1350000, 1.2, least=500)

    def test_a_short_file_and_a_missing_output(self):
        fixture = low_g()
        fixture.raw[GYRO] = fixture.raw[GYRO][:700]
        fixture.values[GYRO] = fixture.values[GYRO][:700]
        self.check(fixture, ACCEL | GYRO, 1350000, 1.0)
        self.check(fixture, ACCEL | HIGHG, 1350000, 1.0)  # no high-g file: nothing, false

    def test_a_timing_record_far_off_is_lost_alone(self):
        # 60 s at 225 Hz resampled at 100 Hz, one record's tick 100 s ahead of (or behind) its sample: that record
        # alone is lost, so the 6,000 rows are those of the records without it, each where it belongs.
        for offset in (100.0, -100.0):
            with self.subTest(offset=offset):
                fixture, without = low_g(count=13500), low_g(count=13500)
                index, tick = fixture.timing[0x1F][100]
                fixture.timing[0x1F][100] = (index, tick + int(offset * 16e6))
                del without.timing[0x1F][100]
                rows = self.check(fixture, ACCEL | GYRO, 1350000, 1.0, modelled=without)
                self.assertEqual(len(rows), 6000)

    def test_a_given_drift_map(self):
        given = ((0.0, 0.0), (100.0, 100.01))
        self.check(low_g(), ACCEL | GYRO, 1350000, 1.0, given)


if __name__ == "__main__":
    unittest.main()
