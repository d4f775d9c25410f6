"""End-to-end tests of downloads interrupted and resumed: a sensor unplugged mid-transfer and plugged in again, a
preview asked while a sensor downloads, a host that stops reading mid-transfer, a sensor that hands over a record per
data request, sensors that never answer a data request or answer it garbled, EXIT at every stage of a download, and
many downloads failing at once, each ending with one message. The files of an interrupted download equal an
uninterrupted one's."""

import filecmp
import glob
import os
import re
import sqlite3
import tempfile
import time
import unittest

from service_harness import Service
from test_sessions import SessionTest, session_uuid

A = 4242
SECONDS = "20"


def imu_rows(path):
    """The rows of every table of an ".imu" file but the columns that differ between runs."""
    with sqlite3.connect(path) as connection:
        tables = [row[0] for row in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
        result = {}
        for table in tables:
            columns = [row[1] for row in connection.execute("PRAGMA table_info(%s)" % table)]
            kept = [c for c in columns if c not in ("creation_time", "id", "rec_id")]
            result[table] = sorted(connection.execute(
                "SELECT %s FROM %s" % (", ".join(kept), table)).fetchall(), key=repr)
        return result


class InterruptedDownloadTest(SessionTest):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def session_of(self, serial):
        found = self.list_sessions(serial, [session_uuid(serial, 0)])
        return next(m["uuid"] for _, m in found if m["zmqResponse"] == "NOTIFY_SESSION_STATUS")

    def request(self, uuid, directory, outputs=("imu", "csv", "notes")):
        return {"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": True,
                "outputs": [{"type": t, "directory": directory, "filename_pattern": "{SENSOR}_{AXIS}.{EXT}"
                             if t == "csv" else "trial.{EXT}"} for t in outputs]}

    def download(self, uuid, directory, interrupt=None, timeout=60):
        """Sends DOWNLOAD, runs interrupt() (when given) and waits for the DOWNLOAD_COMPLETE messages (one per
        writer: imu and csv); no DOWNLOAD_ERROR but the pause's may come. Messages of earlier downloads are dropped
        first: the interrupt waits for this one's."""
        self.service.drain(0)
        self.service.send(self.request(uuid, directory))
        if interrupt is not None:
            interrupt()
        completes = 0
        while completes < 2:
            message = self.service.wait_for(
                lambda m: m.get("uuid") == uuid and m.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR"),
                timeout, "the download of %s" % uuid)
            if message["zmqResponse"] == "DOWNLOAD_ERROR":
                self.assertEqual("The download job has been paused", message["message"], message)
            else:
                completes += 1

    def wait_available(self, uuid):
        self.service.wait_for(lambda m: m.get("zmqResponse") == "NOTIFY_SESSION_STATUS" and m.get("uuid") == uuid
                              and m["recordings"] and m["recordings"][0]["status"] == "available", 15,
                              "the session available again")

    def assert_same_files(self, expected, actual):
        names = sorted(os.listdir(expected))
        self.assertEqual(names, sorted(os.listdir(actual)))
        for name in names:
            if name.endswith(".imu"):
                self.assertEqual(imu_rows(os.path.join(expected, name)), imu_rows(os.path.join(actual, name)))
            else:
                self.assertTrue(filecmp.cmp(os.path.join(expected, name), os.path.join(actual, name),
                                            shallow=False), name)


class Interruptions(InterruptedDownloadTest):
    def test_unplug_and_preview_resume_with_equal_files(self):
        self.start([(A, ["--sessions", "1", "--seconds", SECONDS])])
        uuid = self.session_of(A)
        reference = os.path.join(self.scratch.name, "reference")
        self.download(uuid, reference)
        emulator = self.service.emulators[0]

        # The sensor leaves the bus half way (after 100 of its 211 records; the count runs from its start) and
        # returns: the download resumes. Throttled, so the host has taken what was streamed before the sensor
        # leaves, however loaded the machine: the resumption starts past the first record.
        self.apply_live(emulator, throttle=50000, **{"vanish-after": 211 + 100})

        def unplug():
            self.service.wait_response("SENSOR_DISCONNECTED", 30, serial_number=str(A))
            emulator.stop()
            emulator.start()
            self.service.wait_response("SENSOR_CONNECTED", 30, serial_number=str(A))
        unplugged = os.path.join(self.scratch.name, "unplugged")
        self.download(uuid, unplugged, interrupt=unplug)
        self.assertTrue(re.search(r"Resuming Transfer [1-9]\d* - ", self.service.log_text()), "no resumed transfer")
        self.assert_same_files(reference, unplugged)
        self.wait_available(uuid)

        # A preview while the sensor downloads pauses the download; it resumes once the preview was answered.
        self.apply_live(emulator, throttle=50000)

        def preview():
            self.service.wait_for(lambda m: m.get("zmqResponse") == "DOWNLOAD_PROGRESS" and int(m["progress"]) > 0,
                                  30, "download progress")
            self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid})
        previewed = os.path.join(self.scratch.name, "previewed")
        self.download(uuid, previewed, interrupt=preview)
        self.service.wait_response("PREVIEW", 30, serial_number=str(A), uuid=uuid)
        self.assertTrue("Pausing item" in self.service.log_text(), "no paused download")
        self.assert_same_files(reference, previewed)
        self.exit_service()  # no job ended on its own thread


class FaultedService(Service):
    """The service with the USB stand-in's fault rules (USBSIM_FAULTS)."""

    def __init__(self, faults):
        super().__init__()
        self.faults = faults

    def environment(self):
        env = super().environment()
        env["USBSIM_FAULTS"] = self.faults
        return env


class HostStall(InterruptedDownloadTest):
    def setUp(self):
        # About a hundred reads into the download (the service reads about a dozen answers before it), the host stops
        # reading until it next writes to the sensor: the transfer's second without records passes.
        self.service = FaultedService("stall:0x81=600000@100")
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def test_a_host_that_stops_reading_resumes_with_equal_files(self):
        self.start([(A, ["--sessions", "1", "--seconds", SECONDS])])
        uuid = self.session_of(A)
        stalled = os.path.join(self.scratch.name, "stalled")
        self.download(uuid, stalled)
        log = self.service.log_text()
        self.assertRegex(log, r"%d : Resuming item \d+ after TimedOut" % A)
        self.assertRegex(log, r"Resuming Transfer [1-9]\d* - ")
        reference = os.path.join(self.scratch.name, "reference")
        self.download(uuid, reference)
        self.assert_same_files(reference, stalled)
        self.assertEqual([], [m for _, m, _ in self.service.received if m and m.get("zmqResponse") in
                              ("DOWNLOAD_ERROR", "SENSOR_DISCONNECTED")])
        self.exit_service()


class TricklingSensor(InterruptedDownloadTest):
    def test_a_sensor_that_hands_over_a_record_per_request_fails_after_three_resumes(self):
        # At 300 bytes a second the sensor hands over a record or so per data request and then is silent for longer
        # than the link waits: each resume brings a record, too few to count as progress, and the download fails
        # after three resumes instead of trickling on for minutes.
        self.start([(A, ["--sessions", "1", "--seconds", SECONDS, "--throttle", "300"])])
        uuid = self.session_of(A)
        self.service.send(self.request(uuid, os.path.join(self.scratch.name, "out"), outputs=("csv",)))
        ended = self.service.wait_for(
            lambda m: m.get("uuid") == uuid and m.get("zmqResponse") in ("DOWNLOAD_ERROR", "DOWNLOAD_COMPLETE"),
            30, "the end of the download")
        self.assertEqual("DOWNLOAD_ERROR", ended["zmqResponse"], ended)
        self.assertEqual("TimedOut", ended["message"].split(":")[0], ended)
        log = self.service.log_text()
        self.assertEqual(3, len(re.findall(r"%d : Resuming item \d+ after TimedOut" % A, log)))
        resumed = [int(n) for n in re.findall(r"Resuming Transfer (\d+) - ", log)]
        self.assertGreater(resumed[-1], resumed[0], "no resume brought a record: %s" % resumed)
        out = os.path.join(self.scratch.name, "out")
        self.assertEqual([], os.listdir(out) if os.path.isdir(out) else [])
        self.exit_service()


class SilentSensors(InterruptedDownloadTest):
    def test_unanswered_or_garbled_data_requests_time_out_while_the_sensors_stay(self):
        # One sensor never answers GET_SESSION_DATA, one answers it with a malformed burst, one with a wrong message
        # id. Each item resumes three times, every request timing out, then fails with TimedOut.
        faults = {4201: "--no-reply", 4202: "--malformed", 4203: "--wrong-id"}
        self.start([(serial, ["--sessions", "1", "--seconds", "2", fault, "GET_SESSION_DATA"])
                    for serial, fault in faults.items()])
        uuids = {serial: self.session_of(serial) for serial in faults}
        for serial, uuid in uuids.items():
            self.service.send(self.request(uuid, os.path.join(self.scratch.name, str(serial)), outputs=("csv",)))
        for serial, uuid in uuids.items():
            ended = self.service.wait_for(
                lambda m: m.get("uuid") == uuid and m.get("zmqResponse") in ("DOWNLOAD_ERROR", "DOWNLOAD_COMPLETE"),
                90, "the end of %d's download" % serial)
            self.assertEqual("DOWNLOAD_ERROR", ended["zmqResponse"], ended)
            self.assertEqual("TimedOut", ended["message"].split(":")[0], ended)
            self.assertEqual(3, len(re.findall(r"%d : Resuming item \d+ after TimedOut" % serial,
                                               self.service.log_text())), serial)
        self.assertEqual([], [m for _, m, _ in self.service.received
                              if m and m.get("zmqResponse") == "SENSOR_DISCONNECTED"])
        log = self.service.log_text()
        self.assertIn("LIBUSB transfer did not contain a full packet", log)  # the malformed answers, dropped
        self.assertRegex(log, r"Received unexpected reply : MessageType = GET_SESSION_DATA_RESULT")  # wrong ids

        # Still connected, and whole again once its fault is gone.
        emulator = self.service.emulators[0]
        self.apply_live(emulator, **{"clear-faults": 1})
        self.download(uuids[4201], os.path.join(self.scratch.name, "again"))
        self.exit_service()


class ExitDuringDownload(InterruptedDownloadTest):
    def test_exit_during_a_download_leaves_no_temporary_file(self):
        # Slow enough that the download is still running when EXIT arrives, even on a loaded machine.
        self.start([(A, ["--sessions", "1", "--seconds", SECONDS, "--throttle", "20000"])])
        uuid = self.session_of(A)
        directory = os.path.join(self.scratch.name, "out")
        self.service.send(self.request(uuid, directory))
        self.service.wait_for(lambda m: m.get("zmqResponse") == "DOWNLOAD_PROGRESS" and int(m["progress"]) > 0,
                              30, "download progress")
        self.exit_service()
        ended = [m for _, m, _ in self.service.received if m and m.get("zmqResponse") == "DOWNLOAD_COMPLETE"]
        self.assertEqual([], ended, "the download ended before EXIT, so this run shows nothing")
        self.assertEqual([], glob.glob(os.path.join(directory, "trial.imu*")) +
                         glob.glob(os.path.join(directory, ".quennet-*")))
        self.assertNotIn("did not", self.service.log_text())


ALIGNED_PATTERNS = {"imu": "trial.{EXT}", "csv": "{SENSOR}_{AXIS}.{EXT}", "alignedcsv": "{SENSOR}_aligned.csv"}


def aligned_request(uuid, directory, rate=0, outputs=tuple(ALIGNED_PATTERNS)):
    """The whole trial as a session file, CSV files and an aligned CSV file (computed after the last record), or
    the outputs given of these."""
    return {"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": True, "outputRate": str(rate),
            "outputs": [{"type": t, "directory": directory, "filename_pattern": ALIGNED_PATTERNS[t]} for t in outputs]}


class ExitAtEveryStage(InterruptedDownloadTest):
    GROUP = 500

    @staticmethod
    def files(serials, outputs):
        """The files of the serials' download of the outputs (aligned_request)."""
        kinds = {"imu": [], "csv": ["lowg", "mag", "highg"], "alignedcsv": ["aligned"]}
        return (["trial.imu"] if "imu" in outputs else []) + ["SN%06d_%s.csv" % (serial, kind) for serial in serials
                                                              for output in outputs for kind in kinds[output]]

    def shared_session(self, serials):
        """The session the sensors recorded together, once each has added itself to it."""
        found = []
        for serial in serials:
            found += self.list_sessions(serial, [session_uuid(self.GROUP, 0)])
        uuid = next(m["uuid"] for _, m in found if m["zmqResponse"] == "NOTIFY_SESSION_STATUS")

        def on_every_sensor(message):
            return (message.get("zmqResponse") == "NOTIFY_SESSION_STATUS" and message.get("uuid") == uuid
                    and {str(s) for s in serials} <= {r["serial_number"] for r in message["recordings"]
                                                       if r["status"] == "available"})
        if not any(on_every_sensor(m) for _, m in found):
            self.service.wait_for(on_every_sensor, 15, "the shared session on every sensor")
        return uuid

    def test_exit_at_every_stage_of_an_aligned_download_changes_no_file_and_leaves_nothing(self):
        def progress(at_least):
            return lambda m: m.get("zmqResponse") == "DOWNLOAD_PROGRESS" and int(m["progress"]) >= at_least

        def processing(m):
            return m.get("zmqResponse") == "DOWNLOAD_PROCESSING"

        def alone(throttle):
            return [(A, ["--sessions", "1", "--seconds", "40", "--throttle", str(throttle)])]

        # Four sensors with beacons recording an hour together (aligned CSV files alone: a session file holds two
        # recordings at most): the aligned computation first reads every sensor's beacons, builds its time map and
        # walks its records, each a pass that must stop at EXIT too.
        hour = [(serial, ["--sessions", "1", "--seconds", "3600", "--hard-sync", "--session-group", str(self.GROUP),
                          "--drift-ppm", str(80 - 40 * index)])
                for index, serial in enumerate((A, 4343, 4444, 4545))]
        # (stage, the sensors, the outputs and their rate, what comes before EXIT, a log text to wait for then). At
        # 10 kHz the aligned computation of 40 s writes 400,000 rows, far longer than EXIT takes to arrive.
        every = tuple(ALIGNED_PATTERNS)
        stages = [("before any record", alone(2000), every, 10000, progress(0), None),
                  ("mid-transfer", alone(20000), every, 10000, progress(1), None),
                  ("at DOWNLOAD_PROCESSING", alone(0), every, 10000, processing, None),
                  ("during the aligned computation", alone(0), every, 10000, processing, ": Resample "),
                  ("as four hour-long sessions with beacons are aligned", hour, ("alignedcsv",), 100, processing,
                   None)]
        for index, (stage, emulators, outputs, rate, before, log_text) in enumerate(stages):
            with self.subTest(stage):
                if self.service.process is not None:
                    self.assertEqual([], self.service.close())
                    self.service = Service()
                self.start(emulators)
                serials = [serial for serial, _ in emulators]
                uuid = self.session_of(A) if len(serials) == 1 else self.shared_session(serials)
                directory = os.path.join(self.scratch.name, "out%d" % index)
                os.mkdir(directory)
                # Each file of the download planted as an older file first.
                files = self.files(serials, outputs)
                for name in files:
                    with open(os.path.join(directory, name), "w") as f:
                        f.write("older")
                self.service.send(aligned_request(uuid, directory, rate, outputs))
                # (Four hours of records take a while to transfer on a loaded machine: the bound is generous.)
                self.service.wait_for(lambda m: m.get("uuid") == uuid and before(m), 300, stage)
                if log_text:
                    self.wait_log(log_text, 30)
                # An orderly end within the shutdown's wait (no "did not end within"), exit status 0.
                before_exit = self.exit_service()
                ended = [m for m in before_exit if m.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR")]
                self.assertEqual([], ended)
                self.assertEqual(sorted(files), sorted(os.listdir(directory)), "no new file, no temporary")
                for name in files:
                    with open(os.path.join(directory, name), "rb") as f:
                        self.assertEqual(b"older", f.read(), name)


class ExitAsTheFilesTakeTheirNames(InterruptedDownloadTest):
    def test_exit_as_the_files_take_their_names_announces_every_one(self):
        # EXIT sent the moment the first older file was replaced: the download's files all took their names before
        # EXIT was read (they take them together), so every DOWNLOAD_COMPLETE of it comes before the final message.
        self.start([(A, ["--sessions", "1", "--seconds", "5"])])
        uuid = self.session_of(A)
        directory = os.path.join(self.scratch.name, "out")
        os.mkdir(directory)
        files = ExitAtEveryStage.files([A], tuple(ALIGNED_PATTERNS))
        older = {}
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "w") as f:
                f.write("older")
            older[name] = os.stat(path).st_ino
        self.service.send(aligned_request(uuid, directory, rate=10000))
        self.service.wait_for(lambda m: m.get("uuid") == uuid and m.get("zmqResponse") == "DOWNLOAD_PROCESSING", 60,
                              "DOWNLOAD_PROCESSING")
        first = os.path.join(directory, files[0])
        deadline = time.monotonic() + 60
        while os.stat(first).st_ino == older[files[0]]:
            self.assertLess(time.monotonic(), deadline, "the files did not take their names")
        self.exit_service()
        ends = [(m["zmqResponse"], m.get("filepath")) for _, m, _ in self.service.received
                if m and m.get("uuid") == uuid and m.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR")]
        self.assertEqual(["DOWNLOAD_COMPLETE"] * 3, [kind for kind, _ in ends], ends)
        self.assertEqual(3, len(set(path for _, path in ends)), ends)
        self.assertEqual(sorted(files), sorted(os.listdir(directory)), "a temporary was left")
        for name, inode in older.items():
            self.assertNotEqual(inode, os.stat(os.path.join(directory, name)).st_ino, name)


class ManyFailures(InterruptedDownloadTest):
    def test_sixteen_downloads_failing_at_once_end_with_one_message_each(self):
        # A sensor that answers every data request with an error: its items fail one after another, at once.
        self.start([(A, ["--sessions", "16", "--seconds", "1", "--error", "GET_SESSION_DATA:ErrorIntegrityFail"])])
        found = self.list_sessions(A, [session_uuid(A, i) for i in range(16)])
        uuids = sorted(set(m["uuid"] for _, m in found))
        self.assertEqual(16, len(uuids))
        for index, uuid in enumerate(uuids):
            self.service.send(aligned_request(uuid, os.path.join(self.scratch.name, "out%d" % index)))
        for uuid in uuids:
            error = self.service.wait_for(lambda m: m.get("uuid") == uuid and m.get("zmqResponse") == "DOWNLOAD_ERROR",
                                          60, "the DOWNLOAD_ERROR of %s" % uuid)
            self.assertEqual("SerialisationFailure", error["message"].split(":")[0], error)
        self.exit_service()
        for uuid in uuids:
            ends = [m["zmqResponse"] for _, m, _ in self.service.received
                    if m and m.get("uuid") == uuid and m.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR")]
            self.assertEqual(["DOWNLOAD_ERROR"], ends, uuid)


if __name__ == "__main__":
    unittest.main()
