"""End-to-end tests of DOWNLOAD: whole trials, trims and regions of emulated sessions written as ".imu", CSV and
notes files and read back (sqlite3, a numpy model of the emulator's signals), the request's refusals and failures,
and one service run serving every request of the protocol in turn (interrupted downloads: test_download_faults.py)."""

import os
import re
import shutil
import tempfile
import unittest

import download_checks as dc
from test_sessions import SessionTest, session_uuid

A, B = 101, 202          # record together (one session group)
LEGACY, QUAT = 303, 404
GROUP = 500
SECONDS = 4

CSV_PATTERN = "{SENSOR}_{AXIS}.{EXT}"
DATETIME_TEXT = "2021-03-04T05:06:07Z"
DATETIME_US = 1614834367 * 1000000


def output(kind, directory, pattern, **extra):
    item = {"type": kind, "directory": directory, "filename_pattern": pattern}
    item.update(extra)
    return item


class DownloadTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.out = tempfile.mkdtemp(prefix="qdl", dir="/tmp")

    def tearDown(self):
        shutil.rmtree(self.out, ignore_errors=True)
        super().tearDown()

    def session_of(self, serial, prefix):
        found = self.list_sessions(serial, [prefix])
        return next(m["uuid"] for _, m in found if m["uuid"].startswith(prefix))

    def edit(self, uuid, **fields):
        request = {"zmqRequest": "EDIT_SESSION", "uuid": uuid}
        request.update(fields)
        self.service.send(request)
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid, success="true")

    def download(self, uuid, outputs, completes, full=True, by_region=False, timeout=60):
        """Sends DOWNLOAD and waits for the expected number of DOWNLOAD_COMPLETE; returns (progress values, paths).
        Any DOWNLOAD_ERROR fails the test."""
        self.service.drain(0)  # messages of earlier downloads are not this one's
        self.service.send({"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": full,
                           "exportByRegion": by_region, "outputs": outputs})
        progress, paths = [], []

        def matches(message):
            return message.get("uuid") == uuid and message.get("zmqResponse", "").startswith("DOWNLOAD_")
        while len(paths) < completes:
            message = self.service.wait_for(matches, timeout, "download messages of %s" % uuid)
            kind = message["zmqResponse"]
            self.assertNotEqual("DOWNLOAD_ERROR", kind, message)
            if kind == "DOWNLOAD_PROGRESS":
                self.assertEqual(["uuid", "progress", "zmqResponse"], list(message))
                progress.append(int(message["progress"]))
            elif kind == "DOWNLOAD_COMPLETE":
                self.assertEqual(["uuid", "progress", "filepath", "zmqResponse"], list(message))
                self.assertEqual("100", message["progress"])
                paths.append(message["filepath"])
        self.assertEqual(sorted(progress), progress, "progress must rise")
        self.assertTrue(all(0 <= p <= 100 for p in progress), progress)
        return progress, paths

    def download_error(self, uuid, outputs, full=True, by_region=False, timeout=30):
        """Sends DOWNLOAD and returns its DOWNLOAD_ERROR; a DOWNLOAD_COMPLETE before it fails the test."""
        self.service.drain(0)
        self.service.send({"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": full,
                           "exportByRegion": by_region, "outputs": outputs})

        def matches(message):
            return message.get("uuid") == uuid and message.get("zmqResponse") in ("DOWNLOAD_ERROR",
                                                                                  "DOWNLOAD_COMPLETE")
        message = self.service.wait_for(matches, timeout, "DOWNLOAD_ERROR of %s" % uuid)
        self.assertEqual("DOWNLOAD_ERROR", message["zmqResponse"], message)
        return message

    def csv_files(self, directory):
        """The CSV files of a directory by sensor serial and kind ("quat" for a fifteen-column "lowg" file)."""
        files = {}
        for name in os.listdir(directory):
            if not name.endswith(".csv"):
                continue
            sensor, axis = name[:-4].rsplit("_", 1)
            serial = int("".join(c for c in sensor if c.isdigit()))
            path = os.path.join(directory, name)
            if axis == "lowg":
                with open(path) as f:
                    if f.readline().rstrip("\n") == dc.QUAT_HEADING:
                        axis = "quat"
            files.setdefault(serial, {})[axis] = path
        return files

    def check_csvs(self, directory, expected_by_serial, datetime_us=None):
        files = self.csv_files(directory)
        self.assertEqual(sorted(expected_by_serial), sorted(files), os.listdir(directory))
        for serial, expected in expected_by_serial.items():
            dc.check_sensor_csvs(self, files[serial], expected, datetime_us)


class Downloads(DownloadTest):
    def test_whole_trials_trims_and_regions(self):
        pair = dc.Sensor(A, seconds=SECONDS), dc.Sensor(B, seconds=SECONDS)
        legacy = dc.Sensor(LEGACY, seconds=3, legacy=True)
        quat = dc.Sensor(QUAT, seconds=3, quat_rate=100, ppm=40.0, start_delay=2.5)
        group = ["--sessions", "1", "--session-group", str(GROUP)]
        self.start([(A, pair[0].options() + group), (B, pair[1].options() + group),
                    (LEGACY, legacy.options() + ["--sessions", "1"]), (QUAT, quat.options() + ["--sessions", "1"])])
        uuid = self.session_of(None, session_uuid(GROUP, 0))
        records = {s.serial: dc.session_records(s, 0) for s in pair}
        t0 = pair[0].session_start_seconds(0)

        # --- whole trial of two sensors after an edit ------------------------------------------------------
        notes = "Windy; 100% effort\nsecond line"
        self.edit(uuid, session_name="Sprint", team_id=7, athlete_id=42, tz_code="CET", datetime=DATETIME_TEXT,
                  capture_mode="burst", video="yes", ios_device="pad", trial_notes=notes,
                  recordings=[{"serial_number": A, "label": "left", "initial_battery": 90,
                               "initial_disk_space": 12, "firmware_version": "fw-a"},
                              {"serial_number": B, "label": "right"}],
                  footnotes=[{"footnote_label_id": 3, "start_time": 1.5, "end_time": 2.25}],
                  roi=[{"roi_label": "start", "start_time": t0 + 0.5, "end_time": t0 + 1.0}])
        whole = os.path.join(self.out, "whole")
        progress, paths = self.download(uuid, [output("imu", whole, "trial.{EXT}"),
                                               output("csv", whole, CSV_PATTERN),
                                               output("notes", whole, "notes.{EXT}")], completes=2)
        self.assertIn(os.path.join(whole, "trial.imu"), paths)
        self.assertEqual(2, len(set(paths)))
        self.assertTrue(progress)
        content = dc.read_imu(os.path.join(whole, "trial.imu"))
        self.assertEqual(dc.IMU_TABLES, content["tables"])
        self.assertEqual(dc.IMU_SCHEMA, content["schema"])
        self.assertEqual(dc.IMU_EVENTS, [row["event"] for row in content["imu_file_info"]])
        for row in content["imu_file_info"]:
            self.assertEqual(("Mac OSX", "TODO", "6.0.1"),
                             (row["os_info"], row["zarp_desktop_version"], row["imu_file_version"]))
        session = content["athlete_session_data"]
        self.assertEqual(1, len(session))
        self.assertEqual((uuid, 42, 7, DATETIME_TEXT, "CET", "pad", "yes", "burst"),
                         tuple(session[0][k] for k in ("session_uuid", "player_id", "team_id", "datetime", "tz_code",
                                                       "ios_device", "video_captured", "capture_mode")))
        recordings = sorted(content["recording_meta_data"], key=lambda r: r["sensor_sn"])
        self.assertEqual([(str(A), "left", 9, 0, 0, 90, 12, "fw-a"), (str(B), "right", 9, 0, 0, -1, -1, "")],
                         [tuple(r[k] for k in ("sensor_sn", "sensor_location", "num_axes", "trim_start", "trim_end",
                                               "initial_battery_pct", "initial_disk_pct", "firmware_version"))
                          for r in recordings])
        self.assertEqual([(3, 1.5, 2.25)], [(r["footnote_label_id"], r["start_time"], r["end_time"])
                                            for r in content["footnotes"]])
        dc.check_imu_records(self, content, records)
        self.check_csvs(whole, {s.serial: dc.Expected(s, records[s.serial]) for s in pair}, DATETIME_US)
        with open(os.path.join(whole, "notes.txt")) as f:
            self.assertEqual(dc.notes_text(DATETIME_US, SECONDS * 1000000, 0, 0,
                                           [("start", int((t0 + 0.5) * 1e6), int((t0 + 1.0) * 1e6))], notes),
                             f.read())
        self.assertEqual(sorted(["notes.txt", "trial.imu"] + ["SN%06d_%s.csv" % (s, k) for s in (A, B)
                                                              for k in ("lowg", "mag", "highg")]),
                         dc.files_below(whole))

        # --- trimmed, then trimmed to the end (the closing markers in the session file) -----------------------
        for name, trim in (("trim", [t0 + 1.25, t0 + 2.5]), ("toend", [t0 + 1.25, 0])):
            self.edit(uuid, trimming=trim, recordings=[{"serial_number": A}, {"serial_number": B}])
            directory = os.path.join(self.out, name)
            self.download(uuid, [output("imu", directory, "trial.{EXT}"), output("csv", directory, CSV_PATTERN)],
                          completes=2)
            end = int(trim[1] * 1e6) if trim[1] else None
            kept = {s.serial: dc.record_range(records[s.serial], int(trim[0] * 1e6), end) for s in pair}
            self.assertEqual(trim[1] == 0, all(kept[s.serial][-1].kind == dc.MARKER for s in pair))
            dc.check_imu_records(self, dc.read_imu(os.path.join(directory, "trial.imu")), kept)
            self.check_csvs(directory, {s.serial: dc.Expected(s, kept[s.serial]) for s in pair}, DATETIME_US)
        self.edit(uuid, trimming=[0, 0], recordings=[{"serial_number": A}, {"serial_number": B}])

        # --- overlapping regions: each region writes the whole records that overlap it, once ---------------
        regions = [("a", 0.25, 1.0), ("b", 2.0, 3.0), ("c", 0.75, 3.5)]
        self.edit(uuid, roi=[{"roi_label": label, "start_time": t0 + s, "end_time": t0 + e}
                             for label, s, e in regions])
        by_region = os.path.join(self.out, "regions")
        self.download(uuid, [output("csv", by_region, CSV_PATTERN, roi_subdirectory="roi_{ROI}")], completes=3,
                      full=False, by_region=True)
        self.assertEqual(["roi_a", "roi_b", "roi_c"], sorted(os.listdir(by_region)))
        for label, start, end in regions:
            expected = {s.serial: dc.Expected(s, dc.region_records(records[s.serial], int((t0 + start) * 1e6),
                                                                   int((t0 + end) * 1e6)))
                        for s in pair}
            self.check_csvs(os.path.join(by_region, "roi_" + label), expected, DATETIME_US)

        # --- a legacy sensor and quaternion records, each alone in its session --------------------------------
        for sensor in (legacy, quat):
            own = self.session_of(sensor.serial, session_uuid(sensor.serial, 0))
            directory = os.path.join(self.out, "s%d" % sensor.serial)
            self.download(own, [output("imu", directory, "s.{EXT}"), output("csv", directory, CSV_PATTERN)],
                          completes=2)
            own_records = dc.session_records(sensor, 0)
            dc.check_imu_records(self, dc.read_imu(os.path.join(directory, "s.imu")), {sensor.serial: own_records})
            self.check_csvs(directory, {sensor.serial: dc.Expected(sensor, own_records)})
        self.exit_service()


class DownloadFailures(DownloadTest):
    def test_refusals_and_failures(self):
        options = ["--sessions", "1", "--seconds", "2"]
        group = ["--session-group", str(GROUP)]
        self.start([(A, options + group), (B, options + group), (LEGACY, options + group),
                    (QUAT, options + ["--throttle", "8000"])])
        uuid = self.session_of(None, session_uuid(GROUP, 0))
        slow = self.session_of(QUAT, session_uuid(QUAT, 0))
        good = output("csv", self.out, CSV_PATTERN)

        # Refused by the request handler.
        for request, code, text in (
                ({"uuid": "no-such-session", "outputs": [good]}, "NotFound", "Session not found."),
                ({"uuid": uuid, "outputs": [good, output("csv", "", CSV_PATTERN)]}, "InvalidOutputConfig",
                 'Invalid configuration for one or more output modes: output 2 has no "directory".'),
                ({"uuid": uuid, "outputs": [output("xyz", self.out, CSV_PATTERN)]}, "InvalidOutputConfig",
                 'Invalid configuration for one or more output modes: output 1 has no "type" among "imu", "csv", '
                 '"r1k", "alignedcsv" and "notes".'),
                ({"uuid": uuid, "outputs": [output("csv", self.out, "")]}, "InvalidOutputConfig",
                 'Invalid configuration for one or more output modes: output 1 has no "filename_pattern".'),
                ({"uuid": uuid}, "NoOutputModes", "Must specify at least one output mode."),
                ({"uuid": uuid, "outputs": []}, "NoOutputModes", "Must specify at least one output mode.")):
            request["zmqRequest"] = "DOWNLOAD"
            self.service.send(request)
            error = self.service.wait_response("DOWNLOAD_ERROR", 10, uuid=request["uuid"], code=code)
            self.assertEqual(["zmqResponse", "uuid", "code", "message"], list(error))
            self.assertEqual(text, error["message"])

        # Refused whole by the request, before anything is written, naming the field or the file.
        out = os.path.realpath(self.out)
        for outputs, text in (
                ([good, output("alignedcsv", self.out, "a.{EXT}")],
                 'The filename_pattern of output 2 holds "{EXT}", which output type "alignedcsv" does not fill.'),
                ([good, output("r1k", self.out, "a.{EXT}")],
                 'The filename_pattern of output 2 holds "{EXT}", which output type "r1k" does not fill.'),
                ([output("csv", self.out, "{SENSOR}_{AXIS}_{NOPE}.{EXT}")],
                 'The filename_pattern of output 1 holds "{NOPE}", which output type "csv" does not fill.'),
                ([output("csv", self.out, "x{.{EXT}")],
                 "The filename_pattern of output 1 holds a brace that opens or closes no token."),
                ([output("csv", self.out, "{AXIS}.{EXT}")],  # three sensors, one name
                 'Output 1 ("csv") names the file "%s/lowg.csv" twice: its patterns need a token that tells its '
                 'files apart.' % out),
                ([output("csv", self.out, "sub/" + CSV_PATTERN)],  # a subdirectory never made
                 'The filename_pattern of output 1 holds a "/": it names a file in the output\'s directory, not a '
                 'path.'),
                ([good, good], 'Output 1 ("csv") and output 2 ("csv") both name the file "%s/SN000N_lowg.csv".' % out)):
            error = self.download_error(uuid, outputs)
            # The first sensor of the session, whichever listed it first.
            message = re.sub(r"SN\d{6}_", "SN000N_", error["message"])
            self.assertEqual(("InvalidSettings", text), (error["code"], message), error)
            self.assertEqual([], dc.files_below(self.out), outputs)
        # One directory through a link to it before it is made: two outputs naming one file, refused the same.
        real, alias = os.path.join(self.out, "real"), os.path.join(self.out, "alias")
        os.symlink(real, alias)
        error = self.download_error(uuid, [output("csv", real, CSV_PATTERN), output("csv", alias, CSV_PATTERN)])
        self.assertEqual(("InvalidSettings", 'Output 1 ("csv") and output 2 ("csv") both name the file '
                          '"%s/real/SN000N_lowg.csv".' % out), (error["code"], re.sub(r"SN\d{6}_", "SN000N_", error["message"])), error)
        self.assertEqual(["alias"], dc.files_below(self.out))
        os.remove(alias)
        # Three sensors in one session file: refused by the request itself, naming why.
        error = self.download_error(uuid, [output("imu", self.out, "three.{EXT}")])
        self.assertEqual(("InvalidSettings", "An imu output holds at most two recordings, not 3."),
                         (error["code"], error["message"]))
        self.assertEqual([], dc.files_below(self.out))

        # An output directory below a regular file.
        blocker = os.path.join(self.out, "file")
        with open(blocker, "w") as f:
            f.write("x")
        error = self.download_error(uuid, [output("csv", os.path.join(blocker, "below"), CSV_PATTERN)])
        self.assertEqual("FileNotOpen", error["message"].split(":")[0])
        self.assertEqual(["file"], dc.files_below(self.out))
        os.remove(blocker)

        # "notes" alone: the notes are written, then the request fails for want of a writer.
        error = self.download_error(uuid, [output("notes", self.out, "n.{EXT}")])
        self.assertEqual("InvalidFormat", error["message"].split(":")[0])
        self.assertEqual(["n.txt"], dc.files_below(self.out))
        os.remove(os.path.join(self.out, "n.txt"))

        # A notes file that cannot be written (its directory below a regular file) refuses the whole download with
        # its cause before any other file is written, the older CSV files staying, and alone too (not InvalidFormat
        # after it); nothing more of them follows: the next download's messages come next.
        with open(blocker, "w") as f:
            f.write("x")
        kept = os.path.join(self.out, "kept")
        os.mkdir(kept)
        older = ["SN%06d_lowg.csv" % A, "SN%06d_mag.csv" % B]
        for name in older:
            with open(os.path.join(kept, name), "w") as f:
                f.write("older")
        notes = output("notes", os.path.join(blocker, "below"), "n.{EXT}")
        first = len(self.service.received)
        for outputs in ([notes, output("csv", kept, CSV_PATTERN)], [notes]):
            error = self.download_error(uuid, outputs)
            self.assertEqual("FileNotOpen", error["message"].split(":")[0], error)
        _, paths = self.download(uuid, [output("csv", os.path.join(self.out, "next"), CSV_PATTERN)], completes=1)
        ends = [(m["zmqResponse"], m.get("filepath")) for _, m, _ in self.service.received[first:]
                if m and m.get("uuid") == uuid and m.get("zmqResponse") in ("DOWNLOAD_ERROR", "DOWNLOAD_COMPLETE")]
        self.assertEqual([("DOWNLOAD_ERROR", None)] * 2 + [("DOWNLOAD_COMPLETE", paths[0])], ends)
        self.assertEqual(sorted(older), sorted(os.listdir(kept)))
        for name in older:
            with open(os.path.join(kept, name)) as f:
                self.assertEqual("older", f.read(), name)
        os.remove(blocker)

        # A sensor answering GET_SESSION_DATA with an error: that error's text reaches the application.
        emulator = self.service.emulators[0]
        self.apply_live(emulator, error="GET_SESSION_DATA:ErrorIntegrityFail")
        error = self.download_error(uuid, [output("csv", os.path.join(self.out, "err"), CSV_PATTERN)])
        self.assertEqual("SerialisationFailure", error["message"].split(":")[0])
        self.apply_live(emulator, **{"clear-faults": 1})

        # The same DOWNLOAD twice while the first runs (a throttled sensor): the second is refused, as is one
        # that shares only the aligned output's path with it.
        aligned = output("alignedcsv", os.path.join(self.out, "slow"), "{SENSOR}_aligned.csv")
        outputs = [output("csv", os.path.join(self.out, "slow"), CSV_PATTERN), aligned]
        self.service.drain(0)
        self.service.send({"zmqRequest": "DOWNLOAD", "uuid": slow, "outputs": outputs})
        self.service.wait_response("DOWNLOAD_PROGRESS", 30, uuid=slow)
        for refused in (outputs, [aligned]):
            error = self.download_error(slow, refused)
            self.assertEqual("AlreadyInProgress", error["message"].split(":")[0], refused)
        self.service.wait_response("DOWNLOAD_COMPLETE", 60, uuid=slow)
        self.exit_service()


class MalformedEdits(DownloadTest):
    def read_back(self, uuid, name):
        """The session as a download writes it: (team id, trims of A, footnotes, notes text)."""
        directory = os.path.join(self.out, name)
        self.download(uuid, [output("imu", directory, "s.{EXT}"), output("notes", directory, "n.{EXT}")], completes=1)
        content = dc.read_imu(os.path.join(directory, "s.imu"))
        recording = content["recording_meta_data"][0]
        with open(os.path.join(directory, "n.txt")) as f:
            notes = f.read()
        return (content["athlete_session_data"][0]["team_id"], (recording["trim_start"], recording["trim_end"]),
                [(r["footnote_label_id"], r["start_time"], r["end_time"]) for r in content["footnotes"]], notes)

    def test_malformed_lists_are_refused_whole_and_empty_lists_clear(self):
        sensor = dc.Sensor(A, seconds=2)
        self.start([(A, sensor.options() + ["--sessions", "1"])])
        uuid = self.session_of(A, session_uuid(A, 0))
        t0 = sensor.session_start_seconds(0)
        duration = sensor.seconds * 1000000
        self.edit(uuid, team_id=7, trimming=[t0 + 0.25, t0 + 1.5], recordings=[{"serial_number": A}],
                  roi=[{"roi_label": "a", "start_time": t0 + 0.5, "end_time": t0 + 1.0}],
                  footnotes=[{"footnote_label_id": 3, "start_time": 1.5, "end_time": 2.25}])
        kept = (7, (int((t0 + 0.25) * 1e6), int((t0 + 1.5) * 1e6)), [(3, 1.5, 2.25)],
                dc.notes_text(0, duration, int((t0 + 0.25) * 1e6), int((t0 + 1.5) * 1e6),
                              [("a", int((t0 + 0.5) * 1e6), int((t0 + 1.0) * 1e6))], ""))

        # Each bad value in a request whose other fields are good: refused by its key, nothing of it applied.
        good = {"zmqRequest": "EDIT_SESSION", "uuid": uuid, "team_id": 8, "trimming": [t0, t0 + 1],
                "recordings": [{"serial_number": A}], "roi": [{"roi_label": "b", "start_time": t0, "end_time": t0 + 1}],
                "footnotes": [{"footnote_label_id": 4, "start_time": 1, "end_time": 2}]}
        table = [("trimming", [t0 + 5]), ("trimming", "%s,%s" % (t0 + 2, t0 + 6)), ("trimming", [t0, t0 + 1, t0 + 2]),
                 ("trimming", {"start": t0, "end": t0 + 1}), ("trimming", [t0, "end"]),
                 ("roi", [{"roi_label": "x", "start_time": t0}]),
                 ("roi", [{"roi_label": "x", "start_time": "soon", "end_time": t0 + 1}]),
                 ("roi", [{"roi_label": ["x"], "start_time": t0, "end_time": t0 + 1}]),
                 ("roi", {"roi_label": "x", "start_time": t0, "end_time": t0 + 1}),
                 ("footnotes", [{"footnote_label_id": 1, "start_time": 0.5}]),
                 ("footnotes", [{"footnote_label_id": "one", "start_time": 0.5, "end_time": 1}]),
                 ("footnotes", "none")]
        # Only a JSON array (or "", the empty list as the service writes one) is a list, and only a single value a
        # field: {} and [] are not one another.
        table += [(key, {}) for key in ("trimming", "roi", "footnotes")]
        table += [("roi", [{"roi_label": bad, "start_time": t0, "end_time": t0 + 1}]) for bad in ([], {}, [1], {"a": 1})]
        table += [("footnotes", [{"footnote_label_id": 1, "start_time": bad, "end_time": 2}])
                  for bad in ([], {}, [1], {"a": 1})]
        for key, bad in table:
            request = dict(good)
            request[key] = bad
            self.service.send(request)
            result = self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid)
            self.assertEqual(("false", "BadRequest"), (result["success"], result["code"]), request)
            self.assertTrue(result["message"].startswith("Value for key '%s' " % key), result)
            self.assert_order(result, "EDIT_SESSION_RESULT_ERROR")
        self.assertEqual(kept, self.read_back(uuid, "kept"))

        # Empty lists are good: no trim, no region, no footnote.
        self.edit(uuid, team_id=8, trimming=[], recordings=[{"serial_number": A}], roi=[], footnotes=[])
        self.assertEqual((8, (0, 0), [], dc.notes_text(0, duration, 0, 0, [], "")), self.read_back(uuid, "cleared"))
        # "" as the service writes an empty list: sent back, it clears too.
        self.edit(uuid, trimming=[t0, t0 + 1], recordings=[{"serial_number": A}], roi=[{"roi_label": "a",
                  "start_time": t0, "end_time": t0 + 1}], footnotes=[{"footnote_label_id": 1, "start_time": 1,
                  "end_time": 2}])
        self.edit(uuid, trimming="", recordings=[{"serial_number": A}], roi="", footnotes="")
        self.assertEqual((8, (0, 0), [], dc.notes_text(0, duration, 0, 0, [], "")), self.read_back(uuid, "cleared again"))
        self.exit_service()


class EveryRequest(DownloadTest):
    def test_one_run_serves_every_request_in_turn(self):
        self.start([(A, ["--sessions", "1", "--seconds", "2"])])
        uuid = self.session_of(A, session_uuid(A, 0))
        self.edit(uuid, session_name="All", recordings=[{"serial_number": A, "label": "x"}])
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid})
        self.service.wait_response("PREVIEW", 30, uuid=uuid)
        self.download(uuid, [output("imu", self.out, "a.{EXT}"), output("csv", self.out, CSV_PATTERN),
                             output("notes", self.out, "a.{EXT}")], completes=2)
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": self.out})
        self.service.wait_response("DISK_SPACEINFO", 10)
        self.service.send({"zmqRequest": "DELETE_RECORDINGS", "serial_number": A})
        self.service.wait_response("DELETE_RESULT", 10, serial_number=str(A))
        self.service.send({"zmqRequest": "REBOOT_SENSOR", "serial_number": A})
        self.service.wait_response("REBOOT_RESULT", 10, serial_number=str(A))
        self.service.wait_response("SENSOR_DISCONNECTED", 15, serial_number=str(A))
        self.service.wait_response("SENSOR_CONNECTED", 15, serial_number=str(A))
        self.service.send({"zmqRequest": "GET_SESSIONS", "serial_number": A})
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_response("SENSOR_CONNECTED", 15, serial_number=str(A))
        self.exit_service()


if __name__ == "__main__":
    unittest.main()
