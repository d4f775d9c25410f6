"""End-to-end tests of the download queue: at most 16 downloads with a connected sensor run at once, a download that
has to wait is told so at once, downloads waiting for an unplugged sensor leave their places to a connected sensor's,
and the service's job threads stay within the limit while a sensor restarts over and over with downloads asked in
between."""

import os
import tempfile
import threading
import time

from test_sessions import SessionTest, session_uuid

A, B = 101, 202  # each with sessions of its own
LIMIT = 16
# A's 20-second session at 5,000 bytes a second: its first download runs for many seconds, the others wait for it.
SLOW_A = ["--sessions", "2", "--seconds", "20", "--throttle", "5000"]


def job_threads(pid):
    """The number of the process's download job threads (each named "ImuJob <id>" and its index); 0 once it ended."""
    count = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return 0
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                count += f.read().startswith("ImuJob ")
        except OSError:
            pass  # the thread ended meanwhile
    return count


class ThreadCeiling:
    """Counts the service's job threads on a thread of its own until stopped; keeps the most seen at once."""

    def __init__(self, pid):
        self.pid = pid
        self.most = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(0.002):
            self.most = max(self.most, job_threads(self.pid))

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.most


class DownloadQueue(SessionTest):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def sessions_of(self, serial, count):
        """The uuids of the sensor's first sessions, listed afresh (available)."""
        prefixes = [session_uuid(serial, index) for index in range(count)]
        found = self.list_sessions(serial, prefixes)
        return [next(m["uuid"] for name, m in found if name == "NOTIFY_SESSION_STATUS" and m["uuid"].startswith(p))
                for p in prefixes]

    def download(self, uuid, name):
        self.service.send({"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": True,
                           "outputs": [{"type": "csv", "directory": os.path.join(self.scratch.name, name),
                                        "filename_pattern": "{SENSOR}_{AXIS}.{EXT}"}]})

    def told_to_wait(self, uuid, count=1):
        for _ in range(count):
            self.service.wait_response("DOWNLOAD_PROGRESS", 15, uuid=uuid, progress="0")

    def wait_job_threads(self, count):
        deadline = time.monotonic() + 15
        while job_threads(self.service.process.pid) != count:
            if time.monotonic() > deadline:
                self.fail("%d job threads, not %d" % (job_threads(self.service.process.pid), count))
            time.sleep(0.01)

    def test_downloads_waiting_for_an_unplugged_sensor_leave_their_places(self):
        self.start([(A, SLOW_A), (B, ["--sessions", "1", "--seconds", "2"])])
        first, second = self.sessions_of(A, 2)
        (of_b,) = self.sessions_of(B, 1)
        # Sixteen downloads of A's first session take every place; A's items run one at a time.
        for index in range(LIMIT):
            self.download(first, "a%d" % index)
        self.wait_job_threads(LIMIT)
        # Two more wait, told so at once: one of A's second session (started, its item would wait for A's first
        # without a word), then B's.
        self.download(second, "second")
        self.told_to_wait(second)
        self.download(of_b, "b")
        self.told_to_wait(of_b)

        # A unplugged: its downloads wait for it and leave their places; B's starts and completes.
        emulator = self.service.emulators[0]
        emulator.stop()
        self.service.wait_response("SENSOR_DISCONNECTED", 15, serial_number=str(A))
        self.service.wait_response("DOWNLOAD_COMPLETE", 15, uuid=of_b)

        # Back at full speed, A completes its seventeen.
        emulator.extra = SLOW_A[:4]
        emulator.start()
        for _ in range(LIMIT + 1):
            ended = self.service.wait_for(lambda m: m.get("uuid") in (first, second) and m.get("zmqResponse") in (
                "DOWNLOAD_COMPLETE", "DOWNLOAD_ERROR"), 60, "the end of A's downloads")
            self.assertEqual("DOWNLOAD_COMPLETE", ended["zmqResponse"], ended)
        self.exit_service()

    def test_job_threads_stay_within_the_limit_while_a_sensor_restarts(self):
        self.start([(A, SLOW_A)])
        first, second = self.sessions_of(A, 2)
        ceiling = ThreadCeiling(self.service.process.pid)
        self.addCleanup(ceiling.stop)
        for index in range(LIMIT):
            self.download(first, "a%d" % index)
        for index in range(4):
            self.download(second, "w%d" % index)
        self.wait_job_threads(LIMIT)
        self.told_to_wait(second, 4)
        self.assertEqual(LIMIT, job_threads(self.service.process.pid))

        # Restarted three times, two more downloads asked each time it is back: while A is away none of its waiting
        # downloads starts, and back, its downloads take no more places than there are.
        for cycle in range(3):
            self.service.send({"zmqRequest": "REBOOT_SENSOR", "serial_number": A})
            self.service.wait_response("SENSOR_DISCONNECTED", 15, serial_number=str(A))
            self.service.wait_response("SENSOR_CONNECTED", 30, serial_number=str(A))
            self.sessions_of(A, 2)
            for index in range(2):
                self.download(second, "c%d_%d" % (cycle, index))
            self.told_to_wait(second, 2)
        self.assertLessEqual(ceiling.stop(), LIMIT)
        self.exit_service()
