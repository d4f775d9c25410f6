"""What a download of an emulated sensor's session must hold, and readers for the files the service writes.

The model follows the emulator (docs/usb-simulation.md): session i of a sensor starts at true time
1000 + D + i x (S + 60) s (D the start delay); each stream's sample k lies at sensor tick t0 + k x 16e6 / rate; records hold 60 low-g,
20 quaternion or 120 high-g samples and end where the next of their stream starts; two sample-less markers lie
1 ms outside the sampled range; records are numbered in order of start tick (markers, low-g or quaternion, then
high-g on a tie). Every axis of every output is a sinusoid of true time.

A writer places sample i of a record of n samples at (i + 1) / n of the way from the record's start to its end
(rounded to a tick, truncated to microseconds); the value is the one the emulator recorded at the sample's own
tick. Checks compare values within one raw unit and times within a microsecond.
"""

import csv
import math
import os
import sqlite3
import time

import numpy

TICKS_PER_SECOND = 16e6
MARKER_OFFSET_TICKS = 16000

# Output numbers of the signal model and their full scales in raw units.
ACCEL, GYRO, GYRO_BIAS, QUAT6, QUAT9, MAG, MAG_CAL, HIGHG = range(8)
FULL_SCALE = [4000.0, 3000.0, 200.0, 2.0 ** 29, 2.0 ** 29, 500.0, 3276800.0, 1000.0]

# CSV scales per raw unit and decimals, by column kind.
ACCEL_SCALE = 9.80665 / 2048
GYRO_SCALE = 1 / 16.4
MAG_SCALE = 0.15
HIGHG_SCALE = 0.47837317073

LOWG_HEADING = "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s,gx_deg/s,gy_deg/s,gz_deg/s"
MAG_HEADING = "unix_timestamp_microsec,time_s,mx_microT,my_microT,mz_microT"
HIGHG_HEADING = "unix_timestamp_microsec,time_s,ax_m/s/s,ay_m/s/s,az_m/s/s"
QUAT_HEADING = LOWG_HEADING + ",x_deg,y_deg,z_deg,qx,qy,qz,qr"

MARKER, LOWG, QUAT, HIGHG_KIND = 0, 2, 3, 4   # the emulator's record kinds, in its tie order
MAG_DIVISORS = [9, 4, 3, 2, 1, 1, 1, 1, 1, 0]  # by low-g rate code


def signal(serial, output, axis, seconds):
    """The exact signal (before the emulator rounds it) at true times (numpy array)."""
    amplitude = FULL_SCALE[output] * (1 + (serial + 3 * output + axis) % 4) / 4.0
    frequency = 0.25 + 0.125 * ((serial + 5 * output + 2 * axis) % 8)
    phase = 2 * math.pi * ((serial + 7 * output + 3 * axis) % 12) / 12.0
    return amplitude * numpy.sin(2 * math.pi * frequency * numpy.asarray(seconds, dtype=float) + phase)


class Sensor:
    """An emulated sensor's options as the model needs them (the emulator's defaults otherwise)."""

    def __init__(self, serial, seconds=10, rate_code=4, quat_rate=0, highg_rate=3, highg_base=3200.0,
                 legacy=False, ppm=0.0, start_delay=0.0, outputs=("accel", "gyro", "mag", "highg")):
        self.serial = serial
        self.seconds = seconds
        self.rate_code = rate_code
        self.quat_rate = quat_rate
        self.highg_rate = highg_rate
        self.highg_base = highg_base
        self.legacy = legacy
        self.ppm = ppm
        self.start_delay = start_delay
        self.outputs = set(outputs)

    def options(self):
        """The emulator's command-line options for this model (besides serial and bus)."""
        options = ["--seconds", str(self.seconds), "--rate", str(self.rate_code),
                   "--outputs", ",".join(sorted(self.outputs))]
        if self.quat_rate:
            options += ["--quat-rate", str(self.quat_rate)]
        if self.legacy:
            options.append("--legacy")
        if self.ppm:
            options += ["--drift-ppm", repr(self.ppm)]
        if self.start_delay:
            options += ["--start-delay", repr(self.start_delay)]
        return options

    def low_rate(self):
        return 1125.0 / (self.rate_code + 1)

    def mag_divisor(self):
        return MAG_DIVISORS[self.rate_code] if self.rate_code < len(MAG_DIVISORS) else 0

    def round_tick(self, tick):
        if self.legacy:
            return 16 * _round_half_away(tick / 16.0)
        return _round_half_away(tick)

    def true_seconds(self, tick):
        return numpy.asarray(tick, dtype=float) / (TICKS_PER_SECOND * (1 + self.ppm * 1e-6))

    def session_start_seconds(self, index):
        """True time of session i's first sample."""
        return 1000.0 + self.start_delay + index * (self.seconds + 60.0)


def _round_half_away(value):
    return int(math.floor(abs(value) + 0.5)) * (1 if value >= 0 else -1)


class Record:
    def __init__(self, kind, first_sample, count, start, end, sample_ticks):
        self.kind = kind
        self.first_sample = first_sample
        self.count = count
        self.start = start      # ticks
        self.end = end
        self.sample_ticks = sample_ticks  # exact ticks of the record's samples (numpy)

    def start_us(self):
        return self.start // 16

    def end_us(self):
        return self.end // 16

    def written_us(self):
        """The times a writer gives the record's samples: (i + 1) / n of the record, in microseconds."""
        period = self.end - self.start
        offsets = [_round_half_away((i + 1) / self.count * period) for i in range(self.count)]
        return numpy.array([(self.start + o) // 16 for o in offsets], dtype=numpy.int64)


def session_records(sensor, index):
    """Every record of the sensor's session, in the emulator's order (the record indices of the protocol)."""
    first_tick = sensor.round_tick(sensor.session_start_seconds(index) * TICKS_PER_SECOND * (1 + sensor.ppm * 1e-6))
    records = []

    def add_stream(kind, rate, per_record):
        total = _round_half_away(sensor.seconds * rate)
        step = TICKS_PER_SECOND / rate
        for first in range(0, total, per_record):
            end = min(first + per_record, total)
            ticks = first_tick + numpy.arange(first, end, dtype=float) * step
            records.append(Record(kind, first, end - first, sensor.round_tick(first_tick + first * step),
                                  sensor.round_tick(first_tick + end * step), ticks))
    if sensor.quat_rate:
        add_stream(QUAT, float(sensor.quat_rate), 20)
    elif sensor.outputs & {"accel", "gyro", "mag"}:
        add_stream(LOWG, sensor.low_rate(), 60)
    if "highg" in sensor.outputs:
        add_stream(HIGHG_KIND, sensor.highg_base / (sensor.highg_rate + 1), 120)
    start = min(r.start for r in records)
    end = max(r.end for r in records)
    records.append(Record(MARKER, 1, 0, start - MARKER_OFFSET_TICKS, start - MARKER_OFFSET_TICKS, numpy.zeros(0)))
    records.append(Record(MARKER, 2, 0, end + MARKER_OFFSET_TICKS, end + MARKER_OFFSET_TICKS, numpy.zeros(0)))
    records.sort(key=lambda r: (r.start, r.kind))
    return records


def record_range(records, start_us, end_us=None):
    """The records a trim from start_us to end_us (None: to the end) writes (region_records), whichever record the
    sensor's lookup of the trim begins at."""
    return region_records(records, start_us, 2 ** 62 if end_us is None else end_us)


def region_records(records, start_us, end_us):
    """The records a region's (or a trim's) files keep, whole: those ending after its start and starting at or
    before its end, on the sensor clock's ticks, as the sensor's lookup of a range finds them (a record ending
    exactly at the start is not one of them); the markers too, each by its own time."""
    return [r for r in records if r.end > start_us * 16 and r.start <= end_us * 16]


# --- expected CSV contents -------------------------------------------------------------------------------

class Expected:
    """The rows a writer must produce for one sensor from the given records: per CSV kind, the written sample
    times (microseconds) and the exact raw values (one column per axis)."""

    def __init__(self, sensor, records):
        self.tables = {}
        low = [r for r in records if r.kind in (LOWG, QUAT)]
        high = [r for r in records if r.kind == HIGHG_KIND]
        if low:
            times = numpy.concatenate([r.written_us() for r in low])
            seconds = sensor.true_seconds(numpy.concatenate([r.sample_ticks for r in low]))
            columns = [signal(sensor.serial, ACCEL, a, seconds) if "accel" in sensor.outputs or sensor.quat_rate
                       else None for a in range(3)]
            columns += [signal(sensor.serial, GYRO, a, seconds) if "gyro" in sensor.outputs or sensor.quat_rate
                        else None for a in range(3)]
            if sensor.quat_rate:
                columns += [signal(sensor.serial, QUAT9, a, seconds) for a in range(3)]
                self.tables["quat"] = (times, columns)
            else:
                self.tables["lowg"] = (times, columns)
            if "mag" in sensor.outputs:
                divisor = sensor.mag_divisor()
                with_mag = numpy.concatenate([(numpy.arange(r.count) + 1) % (divisor + 1) == 0 for r in low])
                self.tables["mag"] = (times[with_mag], [signal(sensor.serial, MAG, a, seconds[with_mag])
                                                        for a in range(3)])
        if high:
            times = numpy.concatenate([r.written_us() for r in high])
            seconds = sensor.true_seconds(numpy.concatenate([r.sample_ticks for r in high]))
            self.tables["highg"] = (times, [signal(sensor.serial, HIGHG, a, seconds) for a in range(3)])


def read_csv(path):
    """(heading line, rows as lists of texts); the file must end without a line break."""
    with open(path, newline="") as f:
        text = f.read()
    assert not text.endswith("\n"), "%s ends with a line break" % path
    lines = text.split("\n")
    return lines[0], [row for row in csv.reader(lines[1:])]


def _cells(rows, column):
    return numpy.array([float(row[column]) for row in rows])


def check_csv(test, path, kind, expected_times, expected_columns, datetime_us=None):
    """Checks one CSV file of a kind ("lowg", "mag", "highg" or "quat") against the expected sample times
    (microseconds) and exact raw values: every row, in order. With datetime_us, the timestamp cells too."""
    heading, rows = read_csv(path)
    test.assertEqual({"lowg": LOWG_HEADING, "mag": MAG_HEADING, "highg": HIGHG_HEADING, "quat": QUAT_HEADING}[kind],
                     heading, path)
    test.assertEqual(len(expected_times), len(rows), path)
    width = {"lowg": 8, "mag": 5, "highg": 5, "quat": 15}[kind]
    for row in rows:
        test.assertEqual(width, len(row), "%s: %s" % (path, row))
    times = numpy.array([round(float(row[1]) * 1e6) for row in rows], dtype=numpy.int64)
    bad = numpy.nonzero(numpy.abs(times - expected_times) > 1)[0]
    test.assertEqual(0, len(bad), "%s: times differ first at row %s: %s against %s" % (
        path, bad[:1], times[bad[:1]], expected_times[bad[:1]]))
    stamps = numpy.array([int(row[0]) for row in rows], dtype=numpy.int64)
    if datetime_us is not None:
        test.assertTrue(numpy.all(numpy.abs(stamps - datetime_us - times) <= 1), path)
    elif len(rows):
        test.assertTrue(numpy.all(numpy.abs(stamps - times - (stamps[0] - times[0])) <= 1), path)
    scales = {"lowg": [ACCEL_SCALE] * 3 + [GYRO_SCALE] * 3, "mag": [MAG_SCALE] * 3, "highg": [HIGHG_SCALE] * 3,
              "quat": [ACCEL_SCALE] * 3 + [GYRO_SCALE] * 3}[kind]
    for column, (scale, exact) in enumerate(zip(scales, expected_columns)):
        if exact is None:
            test.assertTrue(all(row[2 + column] == "" for row in rows), "%s column %d" % (path, column))
            continue
        # A cell is rounded to a few decimals: a raw unit plus half a printed digit.
        decimals = 1 if kind == "mag" else 3
        values = _cells(rows, 2 + column)
        worst = numpy.max(numpy.abs(values - exact * scale)) if len(rows) else 0.0
        test.assertLessEqual(worst, scale + 0.5 * 10 ** -decimals + 1e-9, "%s column %d" % (path, 2 + column))
    if kind == "quat":
        # The nine-axis quaternion's vector part (Q30) and its real part, to three decimals.
        q = [exact / 2.0 ** 30 for exact in expected_columns[6:9]]
        w = numpy.sqrt(numpy.maximum(0.0, 1 - q[0] ** 2 - q[1] ** 2 - q[2] ** 2))
        for column, exact in zip(range(11, 15), q + [w]):
            test.assertLessEqual(numpy.max(numpy.abs(_cells(rows, column) - exact)), 0.0006 + 1e-6,
                                 "%s column %d" % (path, column))
        # The angle-axis vector in degrees.
        angle = 2 * numpy.arccos(numpy.clip(w, -1, 1))
        sine = numpy.sin(angle / 2)
        for axis in range(3):
            exact = numpy.where(sine > 1e-9, q[axis] / numpy.where(sine > 1e-9, sine, 1) * angle, 0) * 57.2958
            test.assertLessEqual(numpy.max(numpy.abs(_cells(rows, 8 + axis) - exact)), 0.01,
                                 "%s column %d" % (path, 8 + axis))


def check_sensor_csvs(test, files, expected, datetime_us=None):
    """files: CSV kind -> path (kinds as in check_csv; "quat" written under the "lowg" name). Checks that exactly
    the expected kinds were written and each file's rows."""
    test.assertEqual(sorted(expected.tables), sorted(files), files)
    for kind, (times, columns) in expected.tables.items():
        check_csv(test, files[kind], kind, times, columns, datetime_us)


# --- the ".imu" session file --------------------------------------------------------------------------------

IMU_TABLES = ["athlete_session_data", "footnotes", "imu_file_info", "recording_meta_data", "records"]
# The tables' statements, word for word (sqlite_master keeps them as they were run).
IMU_SCHEMA = {
    "imu_file_info": "CREATE TABLE imu_file_info (id INTEGER PRIMARY KEY, creation_time TEXT NOT NULL, os_info TEXT "
                     "NOT NULL, event TEXT NOT NULL, status TEXT, message TEXT, zarp_desktop_version TEXT, "
                     "zarp_desktop_backend_version TEXT, algo_version TEXT, imu_file_version TEXT NOT NULL DEFAULT "
                     "'6.0.1')",
    "athlete_session_data": "CREATE TABLE athlete_session_data (id INTEGER PRIMARY KEY, session_uuid TEXT NOT NULL, "
                            "player_id INTEGER NOT NULL, team_id INTEGER NOT NULL, datetime TEXT NOT NULL, tz_code "
                            "TEXT, ios_device TEXT, video_captured TEXT, capture_mode TEXT)",
    "recording_meta_data": "CREATE TABLE recording_meta_data (id INTEGER PRIMARY KEY, rec_id INTEGER NOT NULL "
                           "UNIQUE, sensor_sn TEXT NOT NULL, recording_number INTEGER NOT NULL, sensor_location TEXT "
                           "NOT NULL, num_axes INTEGER NOT NULL,trim_start INTEGER, trim_end INTEGER, "
                           "initial_battery_pct INTEGER, initial_disk_pct INTEGER, firmware_version TEXT)",
    "footnotes": "CREATE TABLE footnotes (id INTEGER PRIMARY KEY, footnote_label_id INTEGER NOT NULL, start_time "
                 "FLOAT NOT NULL, end_time FLOAT NOT NULL)",
    "records": "CREATE TABLE records (id INTEGER PRIMARY KEY, rec_id INTEGER NOT NULL, record BLOB NOT NULL, "
               "start_time REAL NOT NULL, record_type INTEGER NOT NULL, FOREIGN KEY (rec_id) REFERENCES "
               "recording_meta_data(rec_id))",
}
IMU_EVENTS = ["INITIALISE", "WRITE_RECORDING_METADATA", "WRITE_ATHLETE_SESSION_DATA", "WRITE_FOOTNOTES",
              "CLOSE_FILE"]


def read_imu(path):
    """The session file's rows as plain Python values: {table: [row dicts]}, records without their blobs but with
    the blob's length and the record header's start tick."""
    connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        schema = dict(connection.execute("SELECT name, sql FROM sqlite_master WHERE type='table'"))
        tables = sorted(schema)
        content = {"tables": tables, "schema": schema}
        for table in tables:
            cursor = connection.execute("SELECT * FROM %s ORDER BY id" % table)
            names = [d[0] for d in cursor.description]
            rows = []
            for values in cursor:
                row = dict(zip(names, values))
                if table == "records":
                    blob = row.pop("record")
                    row["length"] = len(blob)
                    row["start_tick"] = int.from_bytes(blob[32:40], "little", signed=True)
                    row["sample_count"] = int.from_bytes(blob[30:32], "little")
                    row["blob"] = bytes(blob)
                rows.append(row)
            content[table] = rows
        return content
    finally:
        connection.close()


def comparable_imu(content):
    """The file's content without what differs between two equal downloads: creation times and item ids."""
    result = {}
    for table, rows in content.items():
        if table in ("tables", "schema"):
            result[table] = rows
            continue
        kept = []
        for row in rows:
            row = {k: v for k, v in row.items() if k not in ("creation_time", "rec_id", "id")}
            kept.append(row)
        result[table] = kept
    return result


def check_imu_records(test, content, records_by_serial):
    """Every record row of the file: per recording (by its sensor_sn), the model's records in order, with their
    header's start time, type and sample count."""
    recordings = {row["rec_id"]: int(row["sensor_sn"]) for row in content["recording_meta_data"]}
    by_serial = {}
    for row in content["records"]:
        by_serial.setdefault(recordings.get(row["rec_id"]), []).append(row)
    test.assertEqual(sorted(records_by_serial), sorted(by_serial))
    for serial, expected in records_by_serial.items():
        rows = by_serial[serial]
        test.assertEqual(len(expected), len(rows), "records of %s" % serial)
        legacy_us = [r["record_type"] in (6, 7, 8, 11) for r in rows]
        for row, record, in_us in zip(rows, expected, legacy_us):
            start = record.start // 16 if in_us else record.start
            test.assertEqual((start, record.count), (row["start_tick"], row["sample_count"]), serial)
            test.assertAlmostEqual(record.start / TICKS_PER_SECOND, row["start_time"], delta=1e-6)


# --- the notes file ---------------------------------------------------------------------------------------

def notes_text(datetime_us, duration_us, crop_start_us, crop_end_us, regions, trial_notes):
    """The notes file a session gives: regions as (label, start_us, end_us)."""
    seconds = int(math.floor(datetime_us / 1e6 + 0.5))
    captured = time.strftime("%Y-%m-%d-%H-%M-%S", time.localtime(seconds))
    whole = duration_us // 1000000
    lines = "Captured, %s, %02d:%02d:%02d\n" % (captured, duration_us // 3600000000, (whole % 3600) // 60, whole % 60)
    crop_end_us = crop_end_us or duration_us
    f32 = numpy.float32
    lines += "Cropped (s), %f, %f\n" % (f32(crop_start_us) / f32(1e6), f32(crop_end_us) / f32(1e6))
    for label, start, end in regions:
        lines += "%s, %.3f, %.3f\n" % (label, f32(start) / f32(1e6), f32(end) / f32(1e6))
    if trial_notes:
        lines += "\n" + trial_notes
    return lines


def files_below(directory):
    """Every file below the directory, as paths relative to it."""
    found = []
    for root, _, names in os.walk(directory):
        for name in names:
            found.append(os.path.relpath(os.path.join(root, name), directory))
    return sorted(found)
