"""Drives the real service as the desktop application does: a PUB socket bound
on the service's request endpoint, a SUB socket on its publishing endpoint,
sensor emulators on a private simulated bus, and bounded waits throughout.

Paths come from the environment that ctest sets (see CMakeLists.txt):
QUENNET_BIN, USBSIM_LIB, SENSOR_SIM, and ASAN_RUNTIME in an ASan tree.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import zmq

TOPIC = b"IMUZARP"
REQUEST_ENDPOINT = "tcp://127.0.0.1:5050"   # the service's SUB connects here
RESPONSE_ENDPOINT = "tcp://127.0.0.1:5060"  # the service's PUB binds here

# Log texts of an end that was not orderly: a sanitizer's report, a thread left running, a shutdown step that ran
# out of time.
UNCLEAN_END_TEXTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "won't be joined", "did not end within",
                     "did not close within", "did not stop within")


class HarnessError(AssertionError):
    pass


class Emulator:
    """One sensor-sim process on the bus; stop() unplugs it, start() plugs it back."""

    def __init__(self, bus_dir, serial, extra=()):
        self.bus_dir = bus_dir
        self.serial = serial
        self.extra = list(extra)
        self.control = os.path.join(bus_dir, "ctl%d" % serial)
        self.state = os.path.join(bus_dir, "state%d" % serial)
        self.log_path = os.path.join(bus_dir, "sim%d.log" % serial)
        self.process = None

    def start(self):
        with open(self.control, "w"):
            pass
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [os.environ["SENSOR_SIM"], "--dir", self.bus_dir, "--serial", str(self.serial),
             "--control", self.control, "--state", self.state] + self.extra,
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        deadline = time.monotonic() + 10
        while not self.sockets():
            failure = None
            if self.process.poll() is not None:
                failure = "sensor-sim %d exited with %s" % (self.serial, self.process.returncode)
            elif time.monotonic() > deadline:
                failure = "sensor-sim %d made no socket" % self.serial
            if failure:
                # Not left running behind a failed start.
                self.process.kill()
                self.process.wait(timeout=10)
                self.process = None
                raise HarnessError(failure)
            time.sleep(0.02)

    def sockets(self):
        return [n for n in os.listdir(self.bus_dir) if n == "sensor-%d.sock" % self.serial]

    def set_live(self, **options):
        """Applies live options (battery=50, storage=10, logging=1) through the control file."""
        with open(self.control, "w") as f:
            for name, value in options.items():
                f.write("%s=%s\n" % (name, value))
        self.process.send_signal(signal.SIGUSR1)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
                raise HarnessError("sensor-sim %d ignored SIGTERM" % self.serial)
        code = self.process.returncode
        self.process = None
        if code != 0:
            raise HarnessError("sensor-sim %d exited with %d" % (self.serial, code))


class Service:
    """The quennet process under the USB stand-in, with the desktop side's sockets."""

    def __init__(self, hotplug=True, args=("-logdebug",)):
        self.bus_dir = tempfile.mkdtemp(prefix="qe2e", dir="/tmp")
        # The service's own TMPDIR: what a run leaves there shows.
        self.tmp_dir = os.path.join(self.bus_dir, "tmp")
        os.mkdir(self.tmp_dir)
        self.hotplug = hotplug
        self.args = list(args)
        self.process = None
        self.emulators = []
        self.context = zmq.Context()
        # An XPUB publishes like the desktop's PUB and also shows when the service has subscribed.
        self.requests = self.context.socket(zmq.XPUB)
        self.requests.setsockopt(zmq.LINGER, 0)
        try:
            self.requests.bind(REQUEST_ENDPOINT)
        except zmq.ZMQError as error:
            self.context.destroy(linger=0)
            shutil.rmtree(self.bus_dir, ignore_errors=True)
            raise HarnessError("cannot bind %s (is another run using the service's ports?): %s"
                               % (REQUEST_ENDPOINT, error))
        self.responses = self.context.socket(zmq.SUB)
        self.responses.setsockopt(zmq.LINGER, 0)
        self.responses.setsockopt(zmq.SUBSCRIBE, TOPIC)
        # Connected before the service binds: retry often, so the subscription is in place well before READY.
        self.responses.setsockopt(zmq.RECONNECT_IVL, 10)
        self.responses.connect(RESPONSE_ENDPOINT)
        self.log_path = os.path.join(self.bus_dir, "service.log")
        self.received = []  # every message, in arrival order, as (topic, parsed JSON or None, text)
        self.pending = []   # parsed messages that a wait passed over: later waits still see them

    # --- processes -------------------------------------------------------
    def add_emulator(self, serial, extra=()):
        emulator = Emulator(self.bus_dir, serial, extra)
        emulator.start()
        self.emulators.append(emulator)
        return emulator

    def environment(self):
        """The service's environment: the stand-in preloaded on this harness's bus."""
        env = dict(os.environ)
        preload = [os.environ["USBSIM_LIB"]]
        if os.environ.get("ASAN_RUNTIME"):
            preload.insert(0, os.environ["ASAN_RUNTIME"])
            asan = env.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        env["LD_PRELOAD"] = ":".join(preload)
        env["USBSIM_DIR"] = self.bus_dir
        env["TMPDIR"] = self.tmp_dir
        if not self.hotplug:
            env["USBSIM_HOTPLUG"] = "0"
        return env

    def start(self, stdout=None, preexec_fn=None):
        """Starts the service; its output goes to the log file unless another stdout is given."""
        log = open(self.log_path, "wb") if stdout is None else stdout
        self.process = subprocess.Popen([os.environ["QUENNET_BIN"]] + self.args, env=self.environment(), stdout=log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, preexec_fn=preexec_fn)
        if stdout is None:
            log.close()

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the service did not exit within %s s\nservice log (end):\n%s" % (timeout, self.log_tail()))

    def wait_orderly_end(self, timeout=15):
        """After EXIT was asked for (a request or a stop signal): waits for the final EXIT message and the end of
        the process, which must be orderly: status 0, no log text of an unclean end, nothing left in the run's
        TMPDIR. Returns the EXIT message and the messages before it that no wait had returned."""
        message = self.wait_response("EXIT", timeout)
        before = self.drain(0)
        code = self.wait_exit(timeout)
        log = self.log_text()
        if code != 0:
            raise HarnessError("the service exited with %s\nservice log (end):\n%s" % (code, self.log_tail()))
        unclean = [text for text in UNCLEAN_END_TEXTS if text in log]
        if unclean:
            raise HarnessError("the service's end was not orderly: %s\nservice log (end):\n%s"
                               % (unclean, self.log_tail()))
        left = os.listdir(self.tmp_dir)
        if left:
            raise HarnessError("the service left %s in its TMPDIR" % left)
        return message, before

    def exit(self, timeout=15):
        """Sends EXIT and checks the orderly end (wait_orderly_end); returns the messages before the final EXIT
        that no wait had returned."""
        self.send({"zmqRequest": "EXIT"})
        return self.wait_orderly_end(timeout)[1]

    def log_text(self):
        if not os.path.exists(self.log_path):
            return "(the output went elsewhere)"
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def thread_stacks(self):
        """Every thread's stack of the running service, where gdb is at hand: what a hang waits on."""
        gdb = shutil.which("gdb")
        if gdb is None:
            return "(no gdb for the service's stacks)"
        try:
            result = subprocess.run([gdb, "-batch", "-nx", "-p", str(self.process.pid), "-ex", "thread apply all bt"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            return result.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            return "(gdb did not finish)"

    def log_tail(self, lines=40):
        if self.process is None:
            return "(not started)"
        return "\n".join(self.log_text().splitlines()[-lines:])

    def close(self):
        """Ends everything this harness started; safe to call more than once."""
        problems = []
        if self.process is not None and self.process.poll() is None:
            stacks = self.thread_stacks()
            self.process.kill()
            self.process.wait(timeout=10)
            problems.append("the service was still running\n%s\nservice log (end):\n%s" % (stacks, self.log_tail()))
        for emulator in self.emulators:
            try:
                emulator.stop()
            except HarnessError as error:
                problems.append(str(error))
        self.emulators = []
        self.requests.close()
        self.responses.close()
        self.context.term()
        left = [n for n in os.listdir(self.bus_dir) if n.endswith(".sock")] if os.path.isdir(self.bus_dir) else []
        if left:
            problems.append("sockets left on the bus: %s" % left)
        shutil.rmtree(self.bus_dir, ignore_errors=True)
        return problems

    # --- messages --------------------------------------------------------
    def send(self, payload):
        """Sends a request: a dict as JSON, or raw bytes/text as they are."""
        if isinstance(payload, dict):
            payload = json.dumps(payload)
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        self.requests.send_multipart([TOPIC, payload])

    def wait_subscribed(self, timeout):
        """Waits until the service's subscription to the topic reaches the request socket."""
        if not self.requests.poll(int(timeout * 1000)):
            raise HarnessError("the service did not subscribe within %s s" % timeout)
        frame = self.requests.recv()
        if frame != b"\x01" + TOPIC:
            raise HarnessError("unexpected subscription frame %r" % frame)

    def receive(self, timeout):
        """The next message as (topic, parsed JSON or None, raw text), or None after the timeout."""
        if not self.responses.poll(int(timeout * 1000)):
            return None
        frames = self.responses.recv_multipart()
        text = b"".join(frames[1:]).decode("utf-8")
        try:
            message = json.loads(text)
        except ValueError:
            message = None
        self.received.append((frames[0], message, text))
        return frames[0], message, text

    def wait_for(self, predicate, timeout, what):
        """Returns the earliest message not returned yet that satisfies the predicate; fails after
        the timeout. Messages passed over are kept for later waits (the sensors' messages interleave)."""
        for index, message in enumerate(self.pending):
            if predicate(message):
                return self.pending.pop(index)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError("no %s within %s s; received: %s\nservice log (end):\n%s" %
                                   (what, timeout, [m[2] for m in self.received[-20:]], self.log_tail()))
            item = self.receive(left)
            if item is None or item[1] is None:
                continue
            if predicate(item[1]):
                return item[1]
            self.pending.append(item[1])

    def wait_response(self, name, timeout, **fields):
        def matches(message):
            return message.get("zmqResponse") == name and all(
                message.get(k) == v for k, v in fields.items())
        return self.wait_for(matches, timeout, "%s %s" % (name, fields))

    def wait_each(self, name, serials, timeout):
        """Waits for one message of that name per serial, in any order; returns them by serial."""
        wanted = set(str(s) for s in serials)
        found = {}
        deadline = time.monotonic() + timeout

        def matches(message):
            return message.get("zmqResponse") == name and message.get("serial_number") in wanted - set(found)
        while len(found) < len(wanted):
            message = self.wait_for(matches, max(deadline - time.monotonic(), 0.001),
                                    "%s for %s" % (name, sorted(wanted - set(found))))
            found[message["serial_number"]] = message
        return found

    def drain(self, seconds):
        """Returns the parsed messages no wait has returned: those passed over so far and those that
        come within the given time. Later waits see none of them."""
        deadline = time.monotonic() + seconds
        collected, self.pending = self.pending, []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return collected
            item = self.receive(left)
            if item is not None and item[1] is not None:
                collected.append(item[1])

    def start_and_wait_ready(self, timeout=15, **start_options):
        """Starts the service and returns the first message, which must be READY."""
        self.start(**start_options)
        item = None
        deadline = time.monotonic() + timeout
        while item is None:
            if self.process.poll() is not None:
                raise HarnessError("the service exited with %s:\n%s" % (self.process.returncode, self.log_text()))
            if time.monotonic() > deadline:
                raise HarnessError("no READY within %s s" % timeout)
            item = self.receive(0.2)
        return item


class ServiceTestCase(unittest.TestCase):
    """A test of the service: a harness made before each test and closed after it, everything it started ended."""
    hotplug = True

    def setUp(self):
        self.service = Service(hotplug=self.hotplug)

    def tearDown(self):
        self.assertEqual([], self.service.close())

    def exit_service(self):
        """EXIT with an orderly end; returns the messages before the final EXIT that no wait had returned."""
        return self.service.exit()
