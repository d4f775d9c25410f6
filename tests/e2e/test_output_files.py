"""End-to-end tests of how a download's files reach the disk. Every output is written under a temporary name in its
directory, and a download's files take their final names together, only when every writer succeeded: a service
killed mid-download, a full disk (also after some writers finished), a file-size limit or a directory planted at a
final path leaves the older files whole and no partial file at a final path, and what a killed run left goes when
the next download writes into that directory. A pipe at an output path is refused at once; a link there is
replaced, never written through."""

import ctypes
import fcntl
import os
import re
import resource
import stat
import time
import unittest

from test_download_faults import InterruptedDownloadTest, imu_rows

A = 4242
# What the service makes beside the outputs: a temporary (or a second name of an older file) and the lock file its
# process holds while it has temporaries in the directory.
TEMPORARY = re.compile(r"\.quennet-[0-9A-Za-z]{8}(\.lock|-(0|[1-9][0-9]{0,19})(-|\.older-).*)$")
PATTERNS = {"imu": "trial.{EXT}", "csv": "{SENSOR}_{AXIS}.{EXT}", "notes": "trial.{EXT}",
            "alignedcsv": "{SENSOR}_aligned.csv", "r1k": "trial"}
ALL = ("imu", "csv", "notes", "alignedcsv", "r1k")
# A download whose time-aligned file is computed after the other writers ended, and the files it writes.
ALIGNED = ("imu", "csv", "alignedcsv")
ALIGNED_FILES = ["trial.imu", "SN004242_lowg.csv", "SN004242_mag.csv", "SN004242_highg.csv", "SN004242_aligned.csv"]


def temporaries(directory):
    """Every file and directory below the directory whose name carries the temporary pattern."""
    found = []
    for root, directories, names in os.walk(directory):
        found += [os.path.relpath(os.path.join(root, n), directory) for n in directories + names if TEMPORARY.match(n)]
    return sorted(found)


def snapshot(directory):
    """The files below the directory but the temporaries: {relative path: ("link", target), ("imu", the session
    file's rows) or ("file", bytes)}."""
    files = {}
    for root, directories, names in os.walk(directory):
        directories[:] = [d for d in directories if not TEMPORARY.match(d)]
        for name in names:
            if TEMPORARY.match(name):
                continue
            path = os.path.join(root, name)
            key = os.path.relpath(path, directory)
            if os.path.islink(path):
                files[key] = ("link", os.readlink(path))
            elif name == "trial.imu":
                files[key] = ("imu", imu_rows(path))
            else:
                with open(path, "rb") as f:
                    files[key] = ("file", f.read())
    return files


def plant_older(directory, names=ALIGNED_FILES):
    """An older file at each path, holding its own name."""
    os.makedirs(directory, exist_ok=True)
    for name in names:
        with open(os.path.join(directory, name), "w") as f:
            f.write("older " + name)


def private_tmpfs(test, directory, size):
    """Mounts a tmpfs of that many bytes on the directory, until the test's clean-up, in a mount namespace of this
    process's own, which the service started afterwards shares; False where the machine refuses."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private, mnt_detach = 0x20000, 0x4000, 1 << 18, 2
    if (libc.unshare(clone_newns) != 0 or libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0
            or libc.mount(b"tmpfs", directory.encode(), b"tmpfs", 0, b"size=%d" % size) != 0):
        return False
    test.addCleanup(libc.umount2, directory.encode(), mnt_detach)
    return True


class OutputFileTest(InterruptedDownloadTest):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.scratch.name, "out")

    def start_sensor(self, seconds):
        self.start([(A, ["--sessions", "1", "--seconds", str(seconds)])])
        self.uuid = self.session_of(A)

    def connect(self):
        """CONNECT to a service started by hand; the sensor's session."""
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_response("SENSOR_CONNECTED", 15, serial_number=str(A))
        self.uuid = self.session_of(A)

    def request_into(self, directory, outputs=ALL, rate=0):
        return {"zmqRequest": "DOWNLOAD", "uuid": self.uuid, "exportFullTrial": True, "outputRate": str(rate),
                "outputs": [{"type": t, "directory": directory, "filename_pattern": PATTERNS[t]} for t in outputs]}

    def ends(self):
        """Every DOWNLOAD_COMPLETE and DOWNLOAD_ERROR of the session received so far."""
        return [m for _, m, _ in self.service.received
                if m and m.get("uuid") == self.uuid and m.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR")]

    def failure(self):
        return self.service.wait_for(lambda m: m.get("uuid") == self.uuid and m.get("zmqResponse") == "DOWNLOAD_ERROR",
                                     60, "the download's DOWNLOAD_ERROR")

    def assert_older(self, directory, names=ALIGNED_FILES):
        """The directory holds the older files, as they were, and nothing else: no new file, no temporary."""
        self.assertEqual(sorted(names), sorted(os.listdir(directory)))
        for name in names:
            with open(os.path.join(directory, name), "rb") as f:
                self.assertEqual(("older " + name).encode(), f.read(), name)

    def download_into(self, directory, outputs=ALL, errors=0, timeout=60):
        """Sends DOWNLOAD and waits for each writer's DOWNLOAD_COMPLETE (the aligned outputs share one), or for
        that many DOWNLOAD_ERRORs; returns the errors."""
        self.service.send(self.request_into(directory, outputs))
        writers = len(set("aligned" if t in ("alignedcsv", "r1k") else t for t in outputs if t != "notes"))
        completes, failures = 0, []
        while (completes < writers) if errors == 0 else (len(failures) < errors):
            message = self.service.wait_for(
                lambda m: m.get("uuid") == self.uuid and m.get("zmqResponse") in ("DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR"),
                timeout, "the download's end")
            if message["zmqResponse"] == "DOWNLOAD_ERROR":
                failures.append(message)
                self.assertTrue(errors, message)
            else:
                completes += 1
        return failures


class KilledDownload(OutputFileTest):
    def test_a_killed_download_leaves_the_older_files_and_the_next_download_clears_its_leftovers(self):
        self.start_sensor(20)
        self.download_into(self.out)
        older = snapshot(self.out)
        self.assertEqual([], temporaries(self.out))

        # Killed while the records stream in (the sensor throttled): the older files stay as they were, the new
        # ones are only temporaries.
        emulator = self.service.emulators[0]
        self.apply_live(emulator, throttle=20000)
        self.service.drain(0)  # the first download's progress is not this one's
        self.service.send(self.request_into(self.out))
        self.service.wait_for(lambda m: m.get("zmqResponse") == "DOWNLOAD_PROGRESS" and int(m["progress"]) > 0,
                              30, "download progress")
        self.service.process.kill()
        self.service.process.wait(10)
        self.assertEqual(older, snapshot(self.out))
        leftovers = temporaries(self.out)
        self.assertTrue(leftovers, "nothing was being written")

        # The next service's download into the directory removes the leftovers, and only them: not a user's files
        # under the pattern earlier versions used, however old, nor what a live process (this one) writes there.
        self.apply_live(emulator, throttle=0)
        day_old = time.time() - 86400
        users = {".unfinished-drawings-2023/plan.svg": b"drawing", ".unfinished-drawings-2023/sketches/a.png": b"a",
                 ".unfinished-business-plan.odt": b"plan", ".unfinished-0a1b2c3d-trial.imu": b"the user's"}
        for name, content in users.items():
            path = os.path.join(self.out, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        for name in users.keys() | {".unfinished-drawings-2023", ".unfinished-drawings-2023/sketches"}:
            os.utime(os.path.join(self.out, name), (day_old, day_old))
        live = [".quennet-LiveTest.lock", ".quennet-LiveTest-1-trial.imu"]
        for name in live:
            with open(os.path.join(self.out, name), "w") as f:
                f.write("")
            os.utime(os.path.join(self.out, name), (day_old, day_old))
        with open(os.path.join(self.out, live[0])) as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.service.drain(0.2)
            self.service.start_and_wait_ready()
            self.connect()
            self.download_into(self.out)
            self.assertEqual(sorted(live), temporaries(self.out))
        for name in live:
            os.remove(os.path.join(self.out, name))
        newer = snapshot(self.out)
        for name, content in users.items():
            self.assertEqual(("file", content), newer.pop(name), name)
        self.assertEqual(older, newer)
        self.exit_service()


class FullDisk(OutputFileTest):
    def use_small_disk(self):
        """The outputs go to a tmpfs of 16 MiB of the test's own; returns its directory."""
        disk = os.path.join(self.scratch.name, "disk")
        os.mkdir(disk)
        if not private_tmpfs(self, disk, 16 << 20):
            self.skipTest("no mount namespace of its own here")
        self.out = os.path.join(disk, "out")
        return disk

    def test_a_full_disk_fails_the_download_and_keeps_the_older_files(self):
        disk = self.use_small_disk()
        self.start_sensor(10)
        self.download_into(self.out)
        older = snapshot(self.out)

        # Every byte taken: the notes cannot be written, which refuses the whole download with that cause, one
        # message and nothing else of it; the older files stay whole.
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        first = len(self.ends())
        failures = self.download_into(self.out, errors=1)
        self.assertEqual(["DiskFull"], [m["message"].split(":")[0] for m in failures], failures)

        # A writer that fails at once (the CSV files on the full disk) cancels the rest of the download: the
        # time-aligned output elsewhere is neither fetched whole (the sensor slowed down) nor computed.
        self.apply_live(self.service.emulators[0], throttle=20000)
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        self.service.drain(0)
        sent = len(self.service.received)
        self.service.send({"zmqRequest": "DOWNLOAD", "uuid": self.uuid, "exportFullTrial": True, "outputRate": "1000",
                           "outputs": [{"type": "csv", "directory": self.out, "filename_pattern": PATTERNS["csv"]},
                                       {"type": "alignedcsv", "directory": elsewhere,
                                        "filename_pattern": PATTERNS["alignedcsv"]}]})
        failure = self.failure()
        self.assertEqual("DiskFull", failure["message"].split(":")[0], failure)
        self.exit_service()
        self.assertEqual(failures + [failure], self.ends()[first:])
        self.assertEqual([], [m for _, m, _ in self.service.received[sent:]
                              if m and m.get("zmqResponse") == "DOWNLOAD_PROCESSING"])
        self.assertEqual(2, len(re.findall(r": job \d+ starts", self.service.log_text())), "the refused one started")
        self.assertEqual(older, snapshot(self.out))
        self.assertEqual([], temporaries(self.out))
        self.assertEqual([], os.listdir(elsewhere) if os.path.isdir(elsewhere) else [])

    def test_a_disk_full_after_the_other_writers_finished_changes_no_older_file(self):
        self.use_small_disk()
        plant_older(self.out)
        self.start_sensor(20)
        # The session file and the CSV files are written whole (under 2 MiB), and DOWNLOAD_PROCESSING says that
        # every writer but the time-aligned one has ended; then the aligned file (24 MiB at 10 kHz) fills the disk.
        self.service.send(self.request_into(self.out, ALIGNED, rate=10000))
        self.service.wait_response("DOWNLOAD_PROCESSING", 60, uuid=self.uuid)
        failure = self.failure()
        self.assertEqual("DiskFull", failure["message"].split(":")[0], failure)
        self.exit_service()
        self.assertEqual([failure], self.ends())
        self.assert_older(self.out)


class FileSizeLimit(OutputFileTest):
    def test_a_file_size_limit_fails_the_download_with_disk_full_and_the_service_goes_on(self):
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (300 << 10, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        self.service.args = []  # the log file is limited too
        self.service.add_emulator(A, ["--sessions", "1", "--seconds", "20"])
        self.service.start_and_wait_ready(preexec_fn=limited)
        self.connect()
        failures = self.download_into(self.out, ("imu", "csv", "notes"), errors=1)
        self.assertEqual("DiskFull", failures[0]["message"].split(":")[0], failures)
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": self.out})
        self.service.wait_response("DISK_SPACEINFO", 10)
        self.exit_service()
        # The CSV files grew past the limit: no file of the download takes its name, not even the whole session
        # file. Only the notes, written when the request was accepted, are there.
        self.assertEqual(["trial.txt"], sorted(os.listdir(self.out)))


class OddPaths(OutputFileTest):
    def test_a_pipe_at_an_output_path_is_refused_and_a_link_is_replaced(self):
        self.start_sensor(2)
        os.mkdir(self.out)
        pipe = os.path.join(self.out, "trial.txt")
        os.mkfifo(pipe)
        failures = self.download_into(self.out, ("csv", "notes"), errors=1)
        self.assertEqual(("InvalidSettings", 'The output file "%s" exists and is neither a regular file nor a symbolic '
                          'link.' % os.path.realpath(pipe)), (failures[0]["code"], failures[0]["message"]), failures)
        self.assertEqual(["trial.txt"], os.listdir(self.out))
        os.remove(pipe)

        # Links at final paths, to files outside: each link goes, the file it named stays.
        outside = os.path.join(self.scratch.name, "outside")
        os.mkdir(outside)
        for name in ("trial.imu", "trial.txt", "SN%06d_lowg.csv" % A, "trial.system"):
            with open(os.path.join(outside, name), "w") as f:
                f.write("not an output")
            os.symlink(os.path.join(outside, name), os.path.join(self.out, name))
        self.download_into(self.out)
        for name in ("trial.imu", "trial.txt", "SN%06d_lowg.csv" % A, "trial.system"):
            self.assertTrue(stat.S_ISREG(os.lstat(os.path.join(self.out, name)).st_mode), name)
            with open(os.path.join(outside, name)) as f:
                self.assertEqual("not an output", f.read(), name)
        self.assertEqual([], temporaries(self.out))
        self.exit_service()

    def test_a_directory_planted_at_a_final_path_mid_transfer_fails_the_download_and_replaces_nothing(self):
        self.start_sensor(20)
        plant_older(self.out)
        emulator = self.service.emulators[0]
        self.apply_live(emulator, throttle=40000)
        self.service.send(self.request_into(self.out, ALIGNED))
        # Once every CSV file is being written, a directory takes the high-g file's place: the names are given in
        # the writers' order, so the session file and the other CSV files have theirs when the high-g file's rename
        # fails, and are put back.
        hints = ["-SN004242_%s.csv" % axis for axis in ("lowg", "mag", "highg")]
        deadline = time.monotonic() + 30
        while not all(any(TEMPORARY.match(n) and n.endswith(h) for n in os.listdir(self.out)) for h in hints):
            self.assertLess(time.monotonic(), deadline, "the CSV files are not being written")
            time.sleep(0.02)
        highg = os.path.join(self.out, "SN004242_highg.csv")
        os.remove(highg)
        os.mkdir(highg)
        self.apply_live(emulator, throttle=0)
        failure = self.failure()
        self.assertEqual("FileIOFailure", failure["message"].split(":")[0], failure)
        self.exit_service()
        self.assertEqual([failure], self.ends())
        self.assertIn("Cannot give", self.service.log_text())
        os.rmdir(highg)
        self.assert_older(self.out, [n for n in ALIGNED_FILES if n != "SN004242_highg.csv"])


if __name__ == "__main__":
    unittest.main()
