"""End-to-end tests of the time-aligned outputs: two emulated sensors recording one session with clocks 80 ppm fast
and 60 ppm slow, downloaded as aligned CSV and R1K files with their ".system" description. On beacons both land on
one true time line; without them they follow the sensor clocks. Bad requests end with DOWNLOAD_ERROR only."""

import glob
import math
import os
import struct
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import numpy

import download_checks as dc
from test_sessions import SessionTest, session_uuid

A = 4242
B = 4343
GROUP = 777
SECONDS = 60
TICKS = 16e6
ACCEL_UNIT = 9.80665 / 2048.0  # m/s^2 per raw count
REGIONS = [("stride", 10.0, 20.0), ("finish", 21.0, 22.5)]  # seconds after the first sensor's session start;
# the second lies within the first's fetch margin
FAMILY = "Nexil Kestrix 1.0.0"
ROOT = "Nexil:Kestrix:1.0.0:"


def serial_text(serial):
    return "SN%06d" % serial


def accel(serial, axis, seconds):
    """The emulator's accelerometer signal (docs/usb-simulation.md) in raw counts at true time."""
    amplitude = 4000.0 * (1 + (serial + axis) % 4) / 4
    frequency = 0.25 + 0.125 * ((serial + 2 * axis) % 8)
    phase = 2 * math.pi * ((serial + 3 * axis) % 12) / 12
    return amplitude * numpy.sin(2 * math.pi * frequency * seconds + phase)


def session_start_tick(ppm, delay=0.0):
    """The sensor tick of session 0's first sample."""
    return round((1000.0 + delay) * TICKS * (1 + ppm / 1e6))


def first_record_tick(ppm, delay=0.0):
    """The start of the earliest record: the first low-g record starts at the session's first sample tick."""
    return session_start_tick(ppm, delay)


def read_csv(path):
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[0].split(","), numpy.array([[float(c) for c in line.split(",")] for line in lines[1:]])


def fit_offset(serial, rows, true_seconds):
    """The time shift (s) that best puts the rows' accelerometer columns on the signal at the given true times:
    Gauss-Newton on the three axes."""
    shift = 0.0
    for _ in range(6):
        residual = []
        slope = []
        for axis in range(3):
            t = true_seconds + shift
            measured = rows[:, 1 + axis] / ACCEL_UNIT
            residual.append(measured - accel(serial, axis, t))
            slope.append((accel(serial, axis, t + 1e-6) - accel(serial, axis, t - 1e-6)) / 2e-6)
        residual = numpy.concatenate(residual)
        slope = numpy.concatenate(slope)
        shift += float(numpy.dot(residual, slope) / numpy.dot(slope, slope))
    return shift


def read_r1k(path):
    """Source sets and the frames' samples of an R1K file, by docs/FileIO/RnK-R1K.md."""
    with open(path, "rb") as f:
        data = f.read()
    position = 4
    fields = {}
    while True:
        field, size = struct.unpack_from("<HI", data, position)
        fields[field] = (position + 6, size)
        position += 6 + size
        if field == 0:
            break
    index_position = struct.unpack_from("<Q", data, fields[16][0])[0]
    frame_count = struct.unpack_from("<I", data, fields[252][0])[0]
    info = fields[0][0] + 16 + 4
    (set_count,) = struct.unpack_from("<I", data, info)
    info += 4
    sources = []

    def rnk_string(at):
        (length,) = struct.unpack_from("<I", data, at)
        return data[at + 4:at + length].decode(), at + length
    for _ in range(set_count):
        info += 76
        (source_id,) = struct.unpack_from("<I", data, info)
        name, info = rnk_string(info + 4)
        family, info = rnk_string(info)
        offset, frame_period, sample_period = struct.unpack_from("<qqq", data, info)
        info += 24
        info += 4 + 16
        (channel_count,) = struct.unpack_from("<I", data, info)
        channels = list(struct.unpack_from("<%dI" % channel_count, data, info + 4))
        info += 4 + 4 * channel_count
        sources.append({"id": source_id, "name": name, "family": family, "frame_period": frame_period,
                        "sample_period": sample_period, "channels": channels})
    samples = []
    if index_position != 0xFFFFFFFFFFFFFFFF:
        (count,) = struct.unpack_from("<I", data, index_position)
        assert count == frame_count, (count, frame_count)
        for i in range(count):
            _, frame_position = struct.unpack_from("<IQ", data, index_position + 4 + 12 * i)
            at = frame_position + 10 + 10  # frame delimiter, source set 0's delimiter
            kind, _, entries = struct.unpack_from("<HiI", data, at)
            assert kind == 0xDFAA
            at += 10
            for _ in range(entries):
                _, byte_count = struct.unpack_from("<II", data, at)
                block = data[at + 8:at + 8 + byte_count]
                (channels,) = struct.unpack_from("<I", block, 0)
                values = struct.unpack_from("<%df" % ((byte_count - 4 - 4 * channels) // 4), block, 4 + 4 * channels)
                samples.append(values)
                at += 8 + byte_count
    return sources, numpy.array(samples), index_position != 0xFFFFFFFFFFFFFFFF


class AlignedTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.directory = os.path.join(self.scratch.name, "out")

    def start_pair(self, beacons=True, extra_b=(), listed=None):
        """Starts A (+80 ppm) and B (-60 ppm) recording one session; with `listed`, a list of the two serials, the
        sensors' session lists are read in that order, which is the order the session lists its recordings."""
        common = ["--sessions", "1", "--seconds", str(SECONDS), "--session-group", str(GROUP)]
        if beacons:
            common += ["--hard-sync", "--beacon-rate", "25"]
        self.start([(A, common + ["--drift-ppm", "80"]), (B, common + ["--drift-ppm", "-60"] + list(extra_b))])
        found = []
        for serial in listed or [None]:
            found += self.list_sessions(serial, [session_uuid(GROUP, 0)])
        self.uuid = next(m["uuid"] for _, m in found if m["zmqResponse"] == "NOTIFY_SESSION_STATUS")

        # Each sensor adds itself to the shared session once its own list is read: wait for both.
        def on_both(message):
            return (message.get("zmqResponse") == "NOTIFY_SESSION_STATUS" and message.get("uuid") == self.uuid
                    and {str(A), str(B)} <= {r["serial_number"] for r in message["recordings"]
                                             if r["status"] == "available"})
        if not any(on_both(m) for _, m in found):
            self.service.wait_for(on_both, 15, "the shared session on both sensors")

    def edit_regions(self):
        start = first_record_tick(80) / TICKS
        self.region_times = [(label, start + begin, start + end) for label, begin, end in REGIONS]
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": self.uuid, "roi": [
            {"roi_label": label, "start_time": begin, "end_time": end} for label, begin, end in self.region_times]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=self.uuid)

    def request(self, outputs=("alignedcsv", "r1k"), rate="100", by_region=True, csv_pattern="{SENSOR}_aligned.csv",
                directory=None, full=True):
        patterns = {"alignedcsv": csv_pattern, "r1k": "trial"}
        return {"zmqRequest": "DOWNLOAD", "uuid": self.uuid, "exportFullTrial": full, "exportByRegion": by_region,
                "outputRate": rate,
                "outputs": [{"type": t, "directory": directory or self.directory, "filename_pattern": patterns[t],
                             "roi_subdirectory": "{ROI}"} for t in outputs]}

    def download(self, request, paths=(), timeout=120):
        """Sends DOWNLOAD; returns its messages up to a DOWNLOAD_ERROR, or until each of the expected paths (one per
        aligned writer) had its DOWNLOAD_COMPLETE. A second DOWNLOAD_COMPLETE for a path, or one for a path not
        expected, fails the test; a late duplicate is caught by the next download or by exit_service."""
        self.service.send(request)
        seen = []
        waiting = set(paths)
        while True:
            message = self.service.wait_for(
                lambda m: m.get("uuid") == self.uuid and m.get("zmqResponse", "").startswith("DOWNLOAD"), timeout,
                "the download of %s" % self.uuid)
            seen.append(message)
            if message["zmqResponse"] == "DOWNLOAD_ERROR":
                return seen
            if message["zmqResponse"] == "DOWNLOAD_COMPLETE":
                self.assertIn(message["filepath"], waiting, seen)
                waiting.remove(message["filepath"])
                if not waiting:
                    return seen

    def writer_path(self, region="", directory=None):
        """The path an aligned writer reports: its first output's file name for the sensor "XXX"."""
        return os.path.join(directory or self.directory, region, "XXX_aligned.csv")

    def assert_completed(self, seen, directory=None):
        kinds = [m["zmqResponse"] for m in seen]
        self.assertNotIn("DOWNLOAD_ERROR", kinds, seen)
        self.assertIn("DOWNLOAD_PROCESSING", kinds)
        self.assertLess(kinds.index("DOWNLOAD_PROCESSING"), kinds.index("DOWNLOAD_COMPLETE"))
        self.assertEqual([], glob.glob(os.path.join(directory or self.directory, "**", "*.cache*"), recursive=True,
                                       include_hidden=True))

    def exit_service(self):
        before = super().exit_service()
        # Every message published before EXIT has arrived: no download completed a path twice.
        self.assertEqual([], [m for m in before if m.get("zmqResponse") == "DOWNLOAD_COMPLETE"])
        return before

    def assert_refused(self, request, code):
        seen = self.download(request)
        self.assertEqual("DOWNLOAD_ERROR", seen[-1]["zmqResponse"], seen)
        # The request's own refusals carry the code, the download's the result text.
        self.assertTrue(seen[-1]["code"] == code or seen[-1]["message"].startswith(code), seen[-1])
        return seen


class AlignedOutputs(AlignedTest):
    def test_beacons_align_two_drifting_sensors(self):
        self.start_pair()
        self.edit_regions()
        self.assert_completed(self.download(self.request(), [self.writer_path()]))

        csv = {s: read_csv(os.path.join(self.directory, serial_text(s) + "_aligned.csv")) for s in (A, B)}
        heading = ["time_s", "ax_m/s/s", "ay_m/s/s", "az_m/s/s", "gx_deg/s", "gy_deg/s", "gz_deg/s", "mx_microT",
                   "my_microT", "mz_microT", "highg_ax_m/s/s", "highg_ay_m/s/s", "highg_az_m/s/s"]
        # Row 0 lies at the later of the two first records, on true time (beacon frame n at n / 25 s).
        origin = max(first_record_tick(80) / TICKS / (1 + 80e-6), first_record_tick(-60) / TICKS / (1 - 60e-6))
        shifts = {}
        for serial, (names, rows) in csv.items():
            self.assertEqual(heading, names)
            self.assertGreater(len(rows), 5900)
            self.assertTrue(numpy.allclose(numpy.diff(rows[:, 0]), 0.01, atol=1.5e-6))
            self.assertEqual(0.0, rows[0, 0])
            shifts[serial] = fit_offset(serial, rows, origin + rows[:, 0])
        self.assertLess(abs(shifts[A] - shifts[B]), 0.0002, shifts)
        self.assertLess(abs(shifts[A]), 0.0002, shifts)

        # Regions: rows restart at 0 and repeat the full trial's rows from the region's start.
        for label, _, _ in REGIONS:
            for serial in (A, B):
                names, rows = read_csv(os.path.join(self.directory, label, serial_text(serial) + "_aligned.csv"))
                self.assertEqual(heading, names)
                self.assertEqual(0.0, rows[0, 0])
                full = csv[serial][1]
                start = int(numpy.argmin(numpy.abs(full[:, 1:] - rows[0, 1:]).sum(axis=1)))
                self.assertTrue(numpy.array_equal(full[start:start + len(rows), 1:], rows[:, 1:]), (label, serial))
                self.assertTrue(numpy.allclose(rows[:, 0], full[start:start + len(rows), 0] - full[start, 0],
                                               atol=1.5e-6))

        # R1K files: one source named after the sensor, its channels, a frame per CSV row, values as printed.
        for region in ["", "stride", "finish"]:
            for serial in (A, B):
                sources, samples, finished = read_r1k(
                    os.path.join(self.directory, region, "trial.%s.imu" % serial_text(serial)))
                self.assertTrue(finished)
                self.assertEqual(1, len(sources))
                self.assertEqual(ROOT + serial_text(serial), sources[0]["name"])
                self.assertEqual("Nexil:Kestrix:1.0.0", sources[0]["family"])
                self.assertEqual([0, 1, 2, 4], sources[0]["channels"])
                self.assertEqual(1350000, sources[0]["sample_period"])
                rows = read_csv(os.path.join(self.directory, region, serial_text(serial) + "_aligned.csv"))[1]
                self.assertEqual(len(rows), len(samples))
                self.assertTrue(numpy.allclose(samples[:, 0:3], rows[:, 1:4], atol=0.0006))
                self.assertTrue(numpy.allclose(samples[:, 9:12], rows[:, 10:13], atol=0.0006))

            # The description: both sensors, 100 Hz, outputs visible by the recording mode (no quaternions).
            root = ElementTree.parse(os.path.join(self.directory, region, "trial.system")).getroot()
            devices = root.find("ParamDefinitionList[@name='Device::%s']" % FAMILY).find("ParamListGroup")
            params = [{p.get("name"): p.get("value") for p in device} for device in devices]
            # In the order the session lists its recordings, which is the order the sensors reported it.
            self.assertEqual([serial_text(A), serial_text(B)], sorted(p["DeviceName"] for p in params))
            self.assertEqual(["1350000"] * 2, [p["FramePeriod"] for p in params])
            self.assertEqual(["1350000"] * 2, [p["SamplePeriod"] for p in params])
            for output, visible in [("accel", "true"), ("gyro", "true"), ("mag", "true"), ("Global Angle", "false"),
                                    ("HighG", "true")]:
                lists = root.find("ParamDefinitionList[@name='DeviceOutput::%s::%s']" % (FAMILY, output))
                self.assertEqual([visible] * 2, [[p.get("value") for p in l if p.get("name") == "Visible"][0]
                                                 for l in lists.find("ParamListGroup")], output)
        self.assertEqual(sorted([serial_text(A) + "_aligned.csv", serial_text(B) + "_aligned.csv", "finish",
                                 "stride", "trial.%s.imu" % serial_text(A), "trial.%s.imu" % serial_text(B),
                                 "trial.system"]), sorted(os.listdir(self.directory)))

        # The regions without the full trial: one writer per region, each reporting its path once. Each time line
        # starts at its region's start, a sensor time taken through the beacons of the first sensor the download
        # lists (the description's first device), and not at the full trial's origin. Both sensors' files hold the
        # region whole, although their clocks differ there by about 0.14 s (14 rows): no row at either end is
        # extrapolated or missing.
        regions_only = os.path.join(self.scratch.name, "regions")
        self.assert_completed(self.download(self.request(directory=regions_only, full=False),
                                            [self.writer_path(label, regions_only) for label, _, _ in REGIONS]),
                              regions_only)
        root = ElementTree.parse(os.path.join(regions_only, REGIONS[0][0], "trial.system")).getroot()
        devices = root.find("ParamDefinitionList[@name='Device::%s']" % FAMILY).find("ParamListGroup")
        first = [p.get("value") for p in devices[0] if p.get("name") == "DeviceName"][0]
        ppm = {serial_text(A): 80, serial_text(B): -60}[first]
        for label, begin, end in self.region_times:
            origin = begin / (1 + ppm * 1e-6)
            for serial in (A, B):
                rows = read_csv(os.path.join(regions_only, label, serial_text(serial) + "_aligned.csv"))[1]
                self.assertEqual(0.0, rows[0, 0])
                self.assertLessEqual(abs((end - begin) * 100 - (len(rows) - 1)), 1.5, (label, serial))
                shift = fit_offset(serial, rows, origin + rows[:, 0])
                self.assertLess(abs(shift), 0.0002, (label, serial, shift))
                # Every row on the signal, the ends included: linear interpolation at 100 Hz errs by under 3 counts,
                # a row held or extrapolated 10 ms past its sensor's data by up to 280.
                for axis in range(3):
                    signal = accel(serial, axis, origin + rows[:, 0] + shift)
                    error = numpy.abs(rows[:, 1 + axis] / ACCEL_UNIT - signal)
                    self.assertLess(error.max(), 10, (label, serial, axis, int(numpy.argmax(error))))
        self.exit_service()

    def test_without_beacons_the_sensor_clocks_are_the_time_line(self):
        self.start_pair(beacons=False)
        self.assert_completed(self.download(self.request(outputs=("alignedcsv",), by_region=False),
                                            [self.writer_path()]))
        # The common start on the sensor clocks; each sensor's true time is its own clock over (1 + ppm).
        common = max(first_record_tick(80), first_record_tick(-60)) / TICKS
        for serial, ppm in ((A, 80), (B, -60)):
            rows = read_csv(os.path.join(self.directory, serial_text(serial) + "_aligned.csv"))[1]
            shift = fit_offset(serial, rows, (common + rows[:, 0]) / (1 + ppm * 1e-6))
            self.assertLess(abs(shift), 0.0002, (serial, shift))
        self.exit_service()

    def test_own_rates_and_a_late_sensor(self):
        self.start_pair(extra_b=["--start-delay", "5"])
        self.assert_completed(self.download(self.request(outputs=("alignedcsv",), rate="0", by_region=False),
                                            [self.writer_path()]))
        # Rows at the merged period of low-g 225 Hz and high-g 800 Hz: 1.25 ms. The later sensor sets the start.
        origin = first_record_tick(-60, delay=5) / TICKS / (1 - 60e-6)
        for serial in (A, B):
            rows = read_csv(os.path.join(self.directory, serial_text(serial) + "_aligned.csv"))[1]
            self.assertTrue(numpy.allclose(numpy.diff(rows[:, 0]), 0.00125, atol=1.5e-6))
            shift = fit_offset(serial, rows, origin + rows[:, 0])
            self.assertLess(abs(shift), 0.0002, (serial, shift))
        self.exit_service()


class AlignedRanges(AlignedTest):
    """Every file of a range holds the rows of the common time line, clipped to where both sensors have samples."""

    def assert_on_signal(self, rows, serial, origin):
        """Every row on the emulator's signal at true time origin + time_s, up to a shift of the beacons' time line
        below 0.2 ms: linear interpolation errs by a few raw counts, a row held or extrapolated past its sensor's
        data by hundreds."""
        shift = fit_offset(serial, rows, origin + rows[:, 0])
        self.assertLess(abs(shift), 0.0002, (serial, shift))
        for axis in range(3):
            error = numpy.abs(rows[:, 1 + axis] / ACCEL_UNIT - accel(serial, axis, origin + rows[:, 0] + shift))
            self.assertLess(error.max(), 10, (serial, axis, int(numpy.argmax(error)), rows[int(numpy.argmax(error))]))

    def check_trim(self, order):
        """A 10 s trim on the first listed sensor's clock, each sensor's records looked up on its own: the other
        sensor's clock lies up to 0.14 s (14 rows) away at the trim, which the fetch margin covers. Both files hold
        the same rows, from the trim's start to its end through the first listed sensor's beacons."""
        self.start_pair(listed=order)
        ppm = {A: 80, B: -60}[order[0]]
        begin = first_record_tick(ppm) / TICKS + 20.0
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": self.uuid, "trimming": [begin, begin + 10.0],
                           "recordings": [{"serial_number": s} for s in order]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=self.uuid, success="true")
        self.assert_completed(self.download(self.request(by_region=False), [self.writer_path()]))
        origin = begin / (1 + ppm * 1e-6)
        counts = set()
        for serial in order:
            rows = read_csv(os.path.join(self.directory, serial_text(serial) + "_aligned.csv"))[1]
            counts.add(len(rows))
            self.assertEqual(0.0, rows[0, 0])
            self.assertLessEqual(rows[-1, 0], 10.0, serial)
            self.assertLess(10.0 - rows[-1, 0], 0.01, serial)
            self.assert_on_signal(rows, serial, origin)
            self.assertEqual(len(rows), len(read_r1k(os.path.join(self.directory,
                                                                  "trial.%s.imu" % serial_text(serial)))[1]))
        self.assertEqual(1, len(counts), counts)
        self.exit_service()

    def test_a_trim_on_beacons_with_the_fast_sensor_listed_first(self):
        self.check_trim([A, B])

    def test_a_trim_on_beacons_with_the_slow_sensor_listed_first(self):
        self.check_trim([B, A])

    def test_regions_reaching_outside_the_recording(self):
        # The region [t0 - 5 s, t0 + 2 s] of a recording that starts at t0, at 50 Hz: rows only from the later of
        # the two sensors' first samples (true time) to the region's end, none held before the data; one from
        # t0 + 50 s to a time far beyond the tick range gets its rows up to the end of the data. A region wholly
        # before the recordings refuses the download up front, naming it, with nothing written. A is listed first:
        # the regions, times of its clock, go through its beacons.
        self.start_pair(listed=[A, B])
        start = first_record_tick(80) / TICKS
        early, before = ("early", start - 5.0, start + 2.0), ("before", start - 20.0, start - 10.0)
        endless = ("endless", start + 50.0, 9e12)
        for regions in ([early, before, endless], [early, endless]):
            self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": self.uuid, "roi": [
                {"roi_label": label, "start_time": begin, "end_time": end} for label, begin, end in regions]})
            self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=self.uuid, success="true")
            if len(regions) == 3:
                refusal = self.assert_refused(self.request(outputs=("alignedcsv",), rate="50", full=False),
                                              "InvalidSettings")
                self.assertIn('"before"', refusal[-1]["message"])
                self.assertFalse(os.path.exists(self.directory) and os.listdir(self.directory))
        self.assert_completed(self.download(self.request(outputs=("alignedcsv",), rate="50", full=False),
                                            [self.writer_path("early"), self.writer_path("endless")]))
        origin = max(first_record_tick(80) / TICKS / (1 + 80e-6), first_record_tick(-60) / TICKS / (1 - 60e-6))
        end = (start + 2.0) / (1 + 80e-6)  # the region's end through the first listed sensor's beacons
        for serial in (A, B):
            rows = read_csv(os.path.join(self.directory, "early", serial_text(serial) + "_aligned.csv"))[1]
            self.assertEqual(0.0, rows[0, 0])
            self.assertLessEqual(abs((end - origin) * 50 - (len(rows) - 1)), 1.0, (serial, len(rows)))
            self.assert_on_signal(rows, serial, origin)
            rows = read_csv(os.path.join(self.directory, "endless", serial_text(serial) + "_aligned.csv"))[1]
            self.assertEqual(0.0, rows[0, 0])
            self.assertGreater(len(rows), (SECONDS - 50 - 1) * 50, serial)
            self.assert_on_signal(rows, serial, (start + 50.0) / (1 + 80e-6))
        self.exit_service()

    def test_overlapping_regions_each_keep_their_whole_span(self):
        # Regions overlapping in a chain, later ones widening what earlier ones began (A's clock, at 50 Hz): one
        # range over them all, so one aligned writer, labelled by the first region. Its rows lie every 20 ms from
        # the range's start, and every region's files hold those from its start to its end, on the signal. A is
        # listed first: its beacons carry the regions to true time.
        self.start_pair(listed=[A, B])
        start = first_record_tick(80) / TICKS
        spans = [(21, 26), (1, 7), (32, 37), (2, 30), (17, 33), (0.5, 23)]
        regions = [("r%d" % i, start + begin, start + end) for i, (begin, end) in enumerate(spans)]
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": self.uuid, "roi": [
            {"roi_label": label, "start_time": begin, "end_time": end} for label, begin, end in regions]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=self.uuid, success="true")
        self.assert_completed(self.download(self.request(outputs=("alignedcsv",), rate="50", full=False),
                                            [self.writer_path("r0")]))
        origin = (start + 0.5) / (1 + 80e-6)  # the range's start on true time
        for label, begin, end in regions:
            first = math.ceil((begin / (1 + 80e-6) - origin) * 50)  # the range's rows within the region
            last = math.floor((end / (1 + 80e-6) - origin) * 50)
            for serial in (A, B):
                rows = read_csv(os.path.join(self.directory, label, serial_text(serial) + "_aligned.csv"))[1]
                self.assertEqual(last - first + 1, len(rows), (label, serial))
                self.assertAlmostEqual((last - first) * 0.02, rows[-1, 0], delta=2e-6, msg=(label, serial))
                self.assert_on_signal(rows, serial, origin + first * 0.02)
        self.exit_service()

class AlignedRefusals(AlignedTest):
    def test_bad_requests_end_with_an_error(self):
        self.start_pair(beacons=False)
        # Two sensors on one CSV name.
        self.assert_refused(self.request(outputs=("alignedcsv",), csv_pattern="trial.csv", by_region=False),
                            "InvalidSettings")
        # A rate whose period is below one tick.
        self.assert_refused(self.request(rate="999999999", by_region=False), "InvalidSettings")
        self.assertFalse(os.path.exists(self.directory) and os.listdir(self.directory))
        # An output directory below a regular file (root ignores mode bits).
        with open(os.path.join(self.scratch.name, "file"), "w"):
            pass
        self.assert_refused(self.request(outputs=("alignedcsv",), by_region=False,
                                         directory=os.path.join(self.scratch.name, "file", "out")), "")
        self.exit_service()

    def test_beacons_at_another_rate_refuse_the_aligned_outputs_and_keep_the_trim(self):
        # Beacons at 1 Hz, not the 25 Hz the sensors send them: frame / 25 s is not their time. The aligned outputs
        # are refused, naming the sensor and the rate, with nothing written; the trimmed CSV and ".imu" files of the
        # same recording hold the records that overlap the trim, not the recording from its start (the look-up of
        # the trim begins at the hard-sync record spanning it, eight beacons at 1 Hz).
        self.start([(A, ["--sessions", "1", "--seconds", "10", "--hard-sync", "--beacon-rate", "1"])])
        self.uuid = [m for _, m in self.list_sessions(A, [session_uuid(A, 0)])
                     if m["zmqResponse"] == "NOTIFY_SESSION_STATUS"][0]["uuid"]
        start = first_record_tick(0) / TICKS
        begin, end = start + 4.0, start + 8.0
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": self.uuid, "trimming": [begin, end],
                           "recordings": [{"serial_number": A}]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=self.uuid, success="true")
        for outputs in (("alignedcsv", "r1k"), ("alignedcsv",)):
            self.assert_refused(self.request(outputs=outputs, rate="0", by_region=False), "InvalidFormat")
        self.assertIn("%s: hard-sync beacons came at 1 Hz, not at the sensors' 25 Hz" % serial_text(A),
                      self.service.log_text())
        self.assertFalse(os.path.exists(self.directory) and os.listdir(self.directory))

        plain = {"zmqRequest": "DOWNLOAD", "uuid": self.uuid, "outputs": [
            {"type": "csv", "directory": self.directory, "filename_pattern": "{SENSOR}_{AXIS}.{EXT}"},
            {"type": "imu", "directory": self.directory, "filename_pattern": "trial.{EXT}"}]}
        imu = os.path.join(self.directory, "trial.imu")
        kinds = [m["zmqResponse"] for m in self.download(plain, [os.path.join(self.directory, "XXX_.csv"), imu])]
        self.assertNotIn("DOWNLOAD_ERROR", kinds)
        # A record reaches at most 120 high-g samples (0.15 s) or 60 low-g ones (0.27 s) past either end; the rows
        # are those of the records that belong to the trim (the low-g record ending exactly at its start does not).
        kept = dc.record_range(dc.session_records(dc.Sensor(A, seconds=10), 0), int(begin * 1e6), int(end * 1e6))
        for axis, kind, record in (("lowg", dc.LOWG, 60 / 225.0), ("highg", dc.HIGHG_KIND, 120 / 800.0)):
            rows = read_csv(os.path.join(self.directory, "%s_%s.csv" % (serial_text(A), axis)))[1]
            self.assertGreater(rows[0, 1], begin - record, axis)
            self.assertGreaterEqual(rows[-1, 1], end, axis)
            self.assertLess(rows[-1, 1], end + record, axis)
            times = numpy.concatenate([r.written_us() for r in kept if r.kind == kind]) / 1e6
            self.assertEqual((len(times), round(times[0], 6), round(times[-1], 6)),
                             (len(rows), round(rows[0, 1], 6), round(rows[-1, 1], 6)), axis)
        records = dc.read_imu(imu)["records"]
        samples = [r["start_time"] for r in records if r["record_type"] in (21, 22)]
        self.assertGreaterEqual(min(samples), begin - 60 / 225.0 - 1e-6)
        self.assertLessEqual(max(samples), end)
        self.exit_service()

    def test_a_sensor_with_beacons_only(self):
        self.start([(A, ["--sessions", "1", "--seconds", "5", "--outputs", "none", "--hard-sync"])])
        self.uuid = [m for _, m in self.list_sessions(A, [session_uuid(A, 0)])
                     if m["zmqResponse"] == "NOTIFY_SESSION_STATUS"][0]["uuid"]
        self.assert_refused(self.request(outputs=("alignedcsv",), by_region=False), "FileNotFound")
        self.exit_service()


if __name__ == "__main__":
    unittest.main()
