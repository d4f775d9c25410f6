"""End-to-end tests of what a download may ask: ranges that end before they start or lie outside the recordings
are refused before anything is written (by EDIT_SESSION and by DOWNLOAD), ranges partly outside are clipped to the
recordings, and the largest request accepted keeps the service's memory, descriptors and answers bounded."""

import os
import time
import unittest

import download_checks as dc
from test_downloads import CSV_PATTERN, GROUP, DownloadTest, output
from test_hardening import peak_rss, sanitized_build
from test_sessions import session_uuid

A, B = 101, 202
PEAK_RSS_BOUND = 256 << 20
DESCRIPTOR_BOUND = 1024


def region(label, start, end):
    return {"roi_label": label, "start_time": start, "end_time": end}


class RequestTest(DownloadTest):
    def start_pair(self, seconds=2, late=1.0, extra_b=()):
        """Sensor A and sensor B, B starting late, recording one session together; returns its uuid (both sensors'
        session lists read)."""
        self.pair = dc.Sensor(A, seconds=seconds), dc.Sensor(B, seconds=seconds, start_delay=late)
        group = ["--sessions", "1", "--session-group", str(GROUP)]
        self.start([(s.serial, s.options() + group + (list(extra_b) if s.serial == B else []))
                    for s in self.pair])
        self.records = {s.serial: dc.session_records(s, 0) for s in self.pair}
        self.t0 = self.pair[0].session_start_seconds(0)
        return self.session_of(None, session_uuid(GROUP, 0))

    def edit_refused(self, uuid, message, **fields):
        request = {"zmqRequest": "EDIT_SESSION", "uuid": uuid}
        request.update(fields)
        self.service.send(request)
        answer = self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid)
        self.assertEqual({"zmqResponse": "EDIT_SESSION_RESULT", "success": "false", "uuid": uuid,
                          "code": "BadRequest", "message": message}, answer)

    def refused(self, uuid, outputs, by_region=False, **extra):
        """Sends DOWNLOAD and returns its (code, message); nothing may have been written."""
        self.service.drain(0)
        request = {"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": not by_region,
                   "exportByRegion": by_region, "outputs": outputs}
        request.update(extra)
        self.service.send(request)

        def matches(message):
            return message.get("uuid") == uuid and message.get("zmqResponse") in ("DOWNLOAD_ERROR",
                                                                                  "DOWNLOAD_COMPLETE")
        answer = self.service.wait_for(matches, 30, "DOWNLOAD_ERROR of %s" % uuid)
        self.assertEqual("DOWNLOAD_ERROR", answer["zmqResponse"], answer)
        self.assertEqual([], dc.files_below(self.out), answer)
        return answer["code"], answer["message"]


class Ranges(RequestTest):
    def test_reversed_outside_and_braced_ranges_are_refused_up_front(self):
        uuid = self.start_pair()
        t0 = self.t0
        good = region("a", t0 + 0.25, t0 + 0.75)
        self.edit(uuid, roi=[good])
        # Refused whole, by the key: the regions stay [a].
        self.edit_refused(uuid, "Value for key 'roi' ends before it starts.", session_name="changed",
                          roi=[good, region("back", t0 + 1.5, t0 + 0.5)])
        self.edit_refused(uuid, "Value for key 'trimming' ends before it starts.", trimming=[t0 + 2, t0 + 1],
                          recordings=[{"serial_number": A}])
        self.edit_refused(uuid, "Value for key 'roi' holds more than 256 elements.", roi=[good] * 257)

        by_region = [output("csv", self.out, CSV_PATTERN, roi_subdirectory="roi_{ROI}")]
        for regions, message in (([region("late", t0 + 10, t0 + 11)], 'Region "late" lies outside every recording.'),
                                 ([region("early", -5, -1)], 'Region "early" lies outside every recording.')):
            self.edit(uuid, roi=regions)
            self.assertEqual(("InvalidSettings", message), self.refused(uuid, by_region, by_region=True))
        self.edit(uuid, roi=[good])
        # A brace left in the region subdirectory, as in a file name.
        self.assertEqual(("InvalidSettings", 'The roi_subdirectory of output 1 holds "{NOTATOKEN}": only {ROI}, '
                                             '{ROI_START} and {ROI_END} are filled there.'),
                         self.refused(uuid, [output("csv", self.out, CSV_PATTERN, roi_subdirectory="roi_{NOTATOKEN}")],
                                      by_region=True))
        for outputs, extra, message in (
                ([output("csv", "relative/out", CSV_PATTERN)], {},
                 "The directory of output 1 is not an absolute path."),
                ([output("csv", self.out, CSV_PATTERN)], {"outputRate": "270000000"},
                 "An output rate of 270000000 Hz is above the 10000 Hz accepted."),
                ([output("csv", self.out, CSV_PATTERN)], {"outputRate": "99999999999999999999999"},
                 "An output rate of 2147483647 Hz is above the 10000 Hz accepted."),
                ([output("notes", os.path.join(self.out, str(i)), "n.{EXT}") for i in range(17)], {},
                 "A download names at most 16 outputs, not 17.")):
            self.assertEqual(("InvalidSettings", message), self.refused(uuid, outputs, **extra))

        # Per-sensor trims that share no span of time, with an aligned output: refused up front, naming the trim that
        # starts last and the one that ends first, with nothing fetched or written.
        self.edit(uuid, trimming=[t0 + 0.25, t0 + 0.75], recordings=[{"serial_number": A}])
        self.edit(uuid, trimming=[t0 + 1.25, t0 + 1.75], recordings=[{"serial_number": B}])
        self.assertEqual(("InvalidSettings", "The trims of sensors %d and %d share no span of time: an aligned output "
                                             "needs one." % (B, A)),
                         self.refused(uuid, [output("alignedcsv", self.out, "{SENSOR}.csv")]))
        self.assertNotIn("Launching download item", self.service.log_text())
        self.edit(uuid, trimming=[0, 0], recordings=[{"serial_number": A}, {"serial_number": B}])

        # The region lies before B's start: A's records only, and the download completes (the same request once
        # hung behind a reversed region, and failed whole for a region outside one recording).
        self.download(uuid, by_region, completes=1, full=False, by_region=True)
        self.assertEqual(["roi_a"], os.listdir(self.out))
        expected = dc.region_records(self.records[A], int(good["start_time"] * 1e6), int(good["end_time"] * 1e6))
        self.check_csvs(os.path.join(self.out, "roi_a"), {A: dc.Expected(self.pair[0], expected)})
        self.exit_service()

    def test_ranges_partly_outside_are_clipped_to_the_recordings(self):
        uuid = self.start_pair()
        t0 = self.t0
        both = [{"serial_number": A}, {"serial_number": B}]
        cases = (
            # From far before the recordings to within both: B (starting late) from its start.
            ("far", [-1e12, t0 + 1.5], {A: (-10 ** 18, int((t0 + 1.5) * 1e6)), B: (-10 ** 18, int((t0 + 1.5) * 1e6))}),
            # Wholly before B's start: B is left out, no longer written whole.
            ("before_b", [t0 + 0.25, t0 + 0.75], {A: (int((t0 + 0.25) * 1e6), int((t0 + 0.75) * 1e6))}))
        for name, trim, expected in cases:
            self.edit(uuid, trimming=trim, recordings=both)
            directory = os.path.join(self.out, name)
            self.download(uuid, [output("csv", directory, CSV_PATTERN)], completes=1)
            self.check_csvs(directory, {s.serial: dc.Expected(s, dc.record_range(self.records[s.serial],
                                                                                  *expected[s.serial]))
                                        for s in self.pair if s.serial in expected})
        # A region to the end of the 64-bit microsecond range: each sensor from the region's start to its end.
        self.edit(uuid, trimming=[0, 0], recordings=both, roi=[region("open", t0 + 1.25, 9.2e12)])
        directory = os.path.join(self.out, "open")
        self.download(uuid, [output("csv", directory, CSV_PATTERN)], completes=1, full=False, by_region=True)
        start = int(t0 * 1e6) + 1250000
        self.check_csvs(directory, {s.serial: dc.Expected(s, dc.region_records(self.records[s.serial], start, 2 ** 62))
                                    for s in self.pair})
        self.exit_service()

    def test_ranges_are_checked_against_the_sensors_session_lists(self):
        # B's tag read fails: its storage report never reaches the session, so the session knows no span of B's
        # recording, which an edit then adds (available: B holds the session). A region within B's recording but
        # after A's is checked against B's session list, and downloads B's records.
        uuid = self.start_pair(extra_b=["--error", "GET_SESSION_TAG:ErrorInternal"])
        self.wait_log("Failed to retrieve session tag", 10)
        t0 = self.t0
        late = region("b only", t0 + 2.5, t0 + 2.75)
        self.edit(uuid, recordings=[{"serial_number": B}], roi=[late])
        self.download(uuid, [output("csv", self.out, CSV_PATTERN, roi_subdirectory="{ROI}")], completes=1,
                      full=False, by_region=True)
        expected = dc.region_records(self.records[B], int(late["start_time"] * 1e6), int(late["end_time"] * 1e6))
        self.check_csvs(os.path.join(self.out, "b only"), {B: dc.Expected(self.pair[1], expected)})
        self.exit_service()


class MalformedOutputs(RequestTest):
    def test_outputs_that_name_no_file_are_refused_naming_the_cause(self):
        # Each request is refused by the request itself, InvalidSettings with a message naming the field or the
        # file, nothing written and no internal check in the log; then the same service downloads a good request.
        uuid = self.start_pair()
        self.edit(uuid, roi=[region("a", self.t0 + 0.25, self.t0 + 0.75)])
        nul = "\u0000"
        good = output("csv", self.out, CSV_PATTERN)
        cases = (
            # A region's files on the whole trial's: the name ends at the NUL for the file system.
            ([output("csv", self.out, CSV_PATTERN, roi_filename_pattern=CSV_PATTERN + nul + "x")], True,
             "The roi_filename_pattern of output 1 holds a NUL character"),
            ([output("csv", self.out, CSV_PATTERN + nul + "one"), output("csv", self.out, CSV_PATTERN + nul + "two")],
             False, "The filename_pattern of output 1 holds a NUL character"),
            ([good, output("imu", self.out, "t" + nul + ".{EXT}")], False,
             "The filename_pattern of output 2 holds a NUL character"),
            ([good, output("r1k", self.out, "t" + nul)], False, "The filename_pattern of output 2 holds a NUL"),
            ([good, output("alignedcsv", self.out, "{SENSOR}" + nul)], False,
             "The filename_pattern of output 2 holds a NUL"),
            ([good, output("notes", self.out, "n" + nul + ".{EXT}")], False,
             "The filename_pattern of output 2 holds a NUL"),
            ([output("csv", self.out + nul + "x", CSV_PATTERN)], False, "The directory of output 1 holds a NUL"),
            ([output("csv", self.out, CSV_PATTERN, roi_subdirectory="r" + nul)], True,
             "The roi_subdirectory of output 1 holds a NUL"),
            # A NUL is refused in an output that a later one of its type replaces as well.
            ([output("alignedcsv", self.out, "{SENSOR}" + nul), output("alignedcsv", self.out, "{SENSOR}.csv")],
             False, "The filename_pattern of output 1 holds a NUL"),
            # Names that cannot be made, or are one file.
            ([output("r1k", self.out, "t{SENSOR}")], False,
             'The filename_pattern of output 1 holds "{SENSOR}", which output type "r1k" does not fill.'),
            ([output("alignedcsv", self.out, "aligned.csv")], False,
             "The filename_pattern of output 1 has no {SENSOR}: the aligned files of the 2 sensors would be one file."),
            ([output("csv", self.out, "x" * 300 + CSV_PATTERN)], False, "bytes a file name may have."),
            # Names the service gives its own unfinished files and lock files, which its clean-up removes.
            ([good, output("notes", self.out, ".quennet-notesNot-1-trial.{EXT}")], False,
             "is named as the service names its unfinished files"),
            ([good, output("imu", self.out, ".quennet-abcdefgh.lock")], False,
             "is named as the service names its unfinished files"),
            ([output("csv", self.out, ".quennet-abcdefgh-1-" + CSV_PATTERN)], False,
             "is named as the service names its unfinished files"),
            ([good, output("imu", self.out, ".quennet-abcdefgh-2.older-{EXT}")], False,
             "is named as the service names its unfinished files"),
            # The whole trial's and the region's description under one name.
            ([output("r1k", self.out, "t")], True,
             'Output 1 ("r1k") names the file "%s/t.system" twice' % os.path.realpath(self.out)),
            ([good, good], False,
             'Output 1 ("csv") and output 2 ("csv") both name the file "%s/' % os.path.realpath(self.out)),
            ([output("csv", self.out, "{AXIS}.{EXT}")], False,
             'Output 1 ("csv") names the file "%s/lowg.csv" twice: its patterns need a token that tells its files '
             'apart.' % os.path.realpath(self.out)),
        )
        for outputs, by_region, fragment in cases:
            code, message = self.refused(uuid, outputs, by_region=by_region, exportFullTrial=True)
            self.assertEqual("InvalidSettings", code, message)
            self.assertIn(fragment, message)
            self.assertNotIn("\0", message)
        self.assertEqual(("InvalidSettings", "Nothing to download: neither exportFullTrial nor exportByRegion is set."),
                         self.refused(uuid, [good], exportFullTrial=False))
        self.assertNotIn("AssertFail", self.service.log_text())
        self.assertNotIn("Launching download item", self.service.log_text())
        self.assertNotIn("Registered to SessionDownloader", self.service.log_text())
        # The refused requests took no item numbers: the first download numbers its two recordings' items 1 and 2
        # (rec_id), the next one 3 and 4, each item's registration logged once.
        for directory, rec_ids in (("first", [1, 2]), ("second", [3, 4])):
            path = os.path.join(self.out, directory)
            self.download(uuid, [output("imu", path, "t.{EXT}")], completes=1)
            content = dc.read_imu(os.path.join(path, "t.imu"))
            self.assertEqual(rec_ids, sorted(row["rec_id"] for row in content["recording_meta_data"]))
        self.assertEqual(4, self.service.log_text().count("Registered to SessionDownloader"))
        # Of several time-aligned outputs of one type the last counts: the earlier ones are checked for a NUL only
        # and write nothing.
        for index, (ignored, kept, files) in enumerate((
                (("alignedcsv", "aligned.csv"), ("alignedcsv", "{SENSOR}_last2.csv"),
                 ["SN%06d_last2.csv" % s for s in (A, B)]),
                (("r1k", "t{SENSOR}"), ("r1k", "t"), ["t.SN%06d.imu" % s for s in (A, B)] + ["t.system"]),
                (("alignedcsv", "{SENSOR}.csv"), ("alignedcsv", "{SENSOR}.csv"), ["SN%06d.csv" % s for s in (A, B)]))):
            skipped = os.path.join(self.out, "ignored%d" % index) if index < 2 else "relative"
            written = os.path.join(self.out, "kept%d" % index)
            self.download(uuid, [output(ignored[0], skipped, ignored[1]), output(kept[0], written, kept[1])],
                          completes=1)
            self.assertFalse(os.path.exists(skipped))
            self.assertEqual(files, sorted(os.listdir(written)))
        good = output("csv", os.path.join(self.out, "csv"), CSV_PATTERN)
        self.download(uuid, [good], completes=1)
        self.assertEqual(sorted("SN%06d_%s.csv" % (s, axis) for s in (A, B) for axis in ("highg", "lowg", "mag")),
                         sorted(os.listdir(good["directory"])))
        self.exit_service()


class LargestRequest(RequestTest):
    def test_the_largest_accepted_edit_and_download_stay_bounded(self):
        sensor = dc.Sensor(A, seconds=2)
        self.start([(A, sensor.options() + ["--sessions", "1"])])
        uuid = self.session_of(A, session_uuid(A, 0))
        t0 = sensor.session_start_seconds(0)
        # The most regions and footnotes a session holds, all regions over the whole recording (every region's
        # files open at once), and long trial notes that every writer reads. With one sensor, a CSV output of every
        # region is accepted (256 CSV outputs of regions).
        self.edit(uuid, roi=[region("r%d" % i, t0, t0 + 2) for i in range(256)],
                  footnotes=[{"footnote_label_id": i, "start_time": 0.5, "end_time": 1.0} for i in range(256)],
                  trial_notes="n" * (512 << 10))
        # 16 outputs: one CSV output of 256 regions plus its whole trial, the session file, the aligned CSV output
        # of every region and the whole trial, and notes files. (The R1K writers' own memory is not bounded here.)
        outputs = [output("csv", os.path.join(self.out, "csv"), CSV_PATTERN, roi_subdirectory="{ROI}"),
                   output("imu", os.path.join(self.out, "imu"), "t.{EXT}"),
                   output("alignedcsv", os.path.join(self.out, "aligned"), "{SENSOR}.csv",
                          roi_subdirectory="{ROI}")]
        outputs += [output("notes", os.path.join(self.out, "notes"), "n%d.{EXT}" % i) for i in range(13)]
        self.service.drain(0)
        self.service.send({"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": True, "exportByRegion": True,
                           "outputs": outputs})
        sent = time.monotonic()
        # The receive thread stays free while the download is set up: a CONNECT is answered at once (the bound
        # here is a wide margin around the second asked for).
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_response("SENSOR_CONNECTED", 10, serial_number=str(A))
        self.assertLess(time.monotonic() - sent, 10)

        pid = self.service.process.pid

        def finished(message):
            return message.get("uuid") == uuid and message.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR")
        # Every writer's completion: the CSV whole trial and regions, the session file, the aligned writer. The
        # descriptors are counted every few milliseconds meanwhile.
        expected = 1 + 256 + 1 + 1
        answers = [m for m in self.service.drain(0) if finished(m)]
        descriptors = 0
        deadline = time.monotonic() + 120
        while len(answers) < expected:
            self.assertLess(time.monotonic(), deadline, "%d of %d completions" % (len(answers), expected))
            descriptors = max(descriptors, len(os.listdir("/proc/%d/fd" % pid)))
            item = self.service.receive(0.005)
            if item is not None and item[1] is not None and finished(item[1]):
                answers.append(item[1])
        self.assertEqual({"DOWNLOAD_COMPLETE"}, set(m["zmqResponse"] for m in answers), answers[-1])
        print("largest accepted request: peak RSS %.1f MiB, at most %d descriptors seen"
              % (peak_rss(pid) / 1048576.0, descriptors))
        self.assertLess(descriptors, DESCRIPTOR_BOUND)
        if not sanitized_build():
            self.assertLess(peak_rss(pid), PEAK_RSS_BOUND)
        self.assertEqual(13, len(os.listdir(os.path.join(self.out, "notes"))))
        csv = os.path.join(self.out, "csv")
        self.assertEqual(256, len([n for n in os.listdir(csv) if os.path.isdir(os.path.join(csv, n))]))
        self.exit_service()


if __name__ == "__main__":
    unittest.main()
