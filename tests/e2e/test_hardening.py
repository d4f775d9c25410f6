"""End-to-end tests of the service under hostile input: oversized and
value-heavy requests, frames over the bound, raw ZeroMQ peers, long paths,
descriptor exhaustion, signals, a standard output nobody reads, sensor
identities that are not text, forged log lines, foreign topics and a port in
use."""

import json
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest
import unittest.mock

import zmq

from service_harness import HarnessError, Service, ServiceTestCase, TOPIC

# The bound on the service's peak memory after the worst requests.
PEAK_RSS_BOUND = 64 << 20
MESSAGE_BOUND = 1 << 20
VALUE_BOUND = 16384


def peak_rss(pid):
    """The process's peak resident set (VmHWM) in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise HarnessError("no VmHWM for %d" % pid)


def sanitized_build():
    """A sanitizer's shadow memory and quarantine make resident sizes meaningless."""
    with open(os.environ["QUENNET_BIN"], "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise HarnessError("no %s within %s s" % (what, timeout))
        time.sleep(0.02)


class RawSubscriber:
    """A ZMTP 3.0 SUB peer over a plain socket on the service's publishing port: it sends frames as large or as many
    as it likes, which libzmq's own clients might not."""

    def __init__(self):
        # A bounded wait: a sanitized service reads a flood slowly.
        self.socket = socket.create_connection(("127.0.0.1", 5060), timeout=60)
        greeting = b"\xff" + b"\x00" * 8 + b"\x7f" + b"\x03\x00" + b"NULL".ljust(20, b"\x00") + b"\x00" + b"\x00" * 31
        ready = b"\x05READY" + b"\x0bSocket-Type" + struct.pack(">I", 3) + b"SUB"
        # libzmq takes the command only once the greetings were exchanged; then its own READY command comes.
        self.socket.sendall(greeting)
        self.receive(len(greeting))
        self.socket.sendall(b"\x04" + bytes([len(ready)]) + ready)
        self.receive(self.receive(2)[1])

    def receive(self, size):
        """The next size bytes the publishing socket sent."""
        received = b""
        while len(received) < size:
            data = self.socket.recv(size - len(received))
            if not data:
                raise HarnessError("the publishing socket ended the connection during the handshake")
            received += data
        return received

    def subscribe_frame(self, size):
        """The header of one subscription message of size bytes (its command byte included)."""
        return b"\x02" + struct.pack(">Q", size) + b"\x01"

    @staticmethod
    def subscriptions(topics):
        """The bytes of one short subscription message per topic."""
        return b"".join(b"\x00" + bytes([len(topic) + 1]) + b"\x01" + topic for topic in topics)

    def send_until_refused(self, chunks):
        """Sends the byte chunks until the service drops the connection; True when it did."""
        try:
            for chunk in chunks:
                self.socket.sendall(chunk)
            self.socket.settimeout(10)
            return self.socket.recv(65536, socket.MSG_PEEK) == b"" or self.drained()
        except (BrokenPipeError, ConnectionResetError):
            return True

    def drained(self):
        while True:
            data = self.socket.recv(65536)
            if not data:
                return True

    def close(self):
        self.socket.close()


class HardeningTest(ServiceTestCase):
    def start_ready(self, **options):
        topic, message, text = self.service.start_and_wait_ready(**options)
        self.assertEqual("READY", message and message.get("zmqResponse"), text)

    def assert_answers(self):
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": "/"})
        self.service.wait_response("DISK_SPACEINFO", 10, directory="/")

    def assert_peak_rss_bounded(self):
        if not sanitized_build():
            self.assertLess(peak_rss(self.service.process.pid), PEAK_RSS_BOUND)

    def wait_log(self, text, timeout=10):
        try:
            wait_until(lambda: text in self.service.log_text(), timeout, "log line %r" % text)
        except HarnessError as error:
            raise HarnessError("%s\nservice log (end):\n%s" % (error, self.service.log_tail()))


class Memory(HardeningTest):
    def test_refused_and_worst_accepted_requests_keep_memory_bounded(self):
        self.start_ready()
        # 1 MiB of small values: refused by the count, before any tree is built.
        zeros = '{"zmqRequest":"DISK_FREE_SPACE","directory":"/","n":[' + ",".join(["0"] * 500000) + "]}"
        self.assertLessEqual(len(zeros), MESSAGE_BOUND)
        self.service.send(zeros)
        # The worst accepted: the bound's number of values in about 1 MiB, answered.
        pad = "p" * 58
        worst = ('{"zmqRequest":"DISK_FREE_SPACE","directory":"/","pad":[' +
                 ",".join(['"%s"' % pad] * (VALUE_BOUND - 4)) + "]}")
        self.assertLessEqual(len(worst), MESSAGE_BOUND)
        self.assertGreater(len(worst), MESSAGE_BOUND * 9 // 10)
        self.service.send(worst)
        self.service.wait_response("DISK_SPACEINFO", 20, directory="/")
        # Over the size bound: dropped whole.
        self.service.requests.send_multipart([TOPIC, b"{" * 300000, b" " * 800000])
        self.assert_answers()
        log = self.service.log_text()
        self.assertIn("Dropped a message of %d bytes: more than the 16384 JSON values accepted" % len(zeros), log)
        self.assertIn("Dropped a message of 1100000 bytes: more than the 1048576 bytes accepted", log)
        self.assertNotIn("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", log)
        self.assert_peak_rss_bounded()
        self.exit_service()


class Transport(HardeningTest):
    def test_a_frame_over_the_bound_does_not_cut_the_service_off(self):
        self.start_ready()
        self.service.wait_subscribed(15)
        # The new connection may subscribe before the old one's subscription is gone: every one is reported.
        self.service.requests.setsockopt(zmq.XPUB_VERBOSE, 1)
        self.service.requests.send_multipart([TOPIC, b" " * (MESSAGE_BOUND * 3 // 2)])
        # libzmq drops that connection; the service makes it again and subscribes anew.
        frames = []
        while b"\x01" + TOPIC not in frames:
            self.assertTrue(self.service.requests.poll(15000), "no new subscription; frames: %s\n%s" %
                            (frames, self.service.log_tail()))
            frames.append(self.service.requests.recv())
        self.assert_answers()
        self.assertIn("connecting again", self.service.log_text())
        self.assert_peak_rss_bounded()
        self.exit_service()

    def wait_subscribed_again(self):
        """After the service's request connection was dropped: waits for its new subscription."""
        frames = []
        while b"\x01" + TOPIC not in frames:
            self.assertTrue(self.service.requests.poll(15000), "no new subscription; frames: %s\n%s" %
                            (frames, self.service.log_tail()))
            frames.append(self.service.requests.recv())

    def test_no_sequence_of_frames_ends_the_service(self):
        self.start_ready()
        self.service.wait_subscribed(15)
        self.service.requests.setsockopt(zmq.XPUB_VERBOSE, 1)
        big = b" " * (2 * MESSAGE_BOUND)
        sequences = [
            # A message over the message bound in frames under the frame bound, then a frame over the frame bound.
            [[TOPIC, b" " * (MESSAGE_BOUND * 6 // 10), b" " * (MESSAGE_BOUND * 6 // 10)], [TOPIC, big]],
            # A small message of three frames, then a frame over the frame bound.
            [[TOPIC, b"{" * 10, b"}" * 10], [TOPIC, big]],
            # A frame over the bound after a topic alone, and in the middle of a message.
            [[TOPIC, big]], [[TOPIC, b"{}", big, b"{}"]],
        ]
        for sequence in sequences * 3:
            for message in sequence:
                self.service.requests.send_multipart(message)
            self.wait_subscribed_again()
            self.assertIsNone(self.service.process.poll(), self.service.log_tail())
            self.assert_answers()
        self.exit_service()

    def test_connections_that_come_and_go_with_other_topics_cost_no_answer(self):
        self.start_ready()
        # A local process that connects, subscribes to 65 topics that match nothing the service sends and closes,
        # over and over, while a client subscribed to the topic (the harness) and one subscribed to everything
        # ("" is a prefix of every topic) count the answers to their requests.
        context = zmq.Context()
        everything = context.socket(zmq.SUB)
        everything.setsockopt(zmq.LINGER, 0)
        everything.setsockopt(zmq.RECONNECT_IVL, -1)  # never connects again: a dropped connection shows
        everything.setsockopt(zmq.SUBSCRIBE, b"")
        everything.connect("tcp://127.0.0.1:5060")
        stop = threading.Event()
        connections, dropped = [], []

        def loop():
            # Each connection closes once the service dropped it, or after a second: a loop faster than the service
            # reads is a limit the protocol page states (libzmq removes each closed connection's topics by walking
            # every topic it holds), which a loaded or sanitized build would meet.
            while not stop.is_set():
                peer = RawSubscriber()
                peer.socket.sendall(RawSubscriber.subscriptions(
                    b"loop-%d-%d" % (len(connections), topic) for topic in range(65)))
                peer.socket.settimeout(1)
                try:
                    while peer.socket.recv(4096):
                        pass
                    dropped.append(1)
                except ConnectionResetError:
                    dropped.append(1)
                except socket.timeout:
                    pass
                peer.close()
                connections.append(1)
        threads = [threading.Thread(target=loop) for _ in range(4)]
        try:
            self.answered_everywhere([everything], lambda: self.service.send(
                {"zmqRequest": "DISK_FREE_SPACE", "directory": "/"}))
            for thread in threads:
                thread.start()
            answered = 0
            while answered < 20 or len(connections) < 400:
                self.assertTrue(all(thread.is_alive() for thread in threads), "the looping process failed")
                uuid = "loop-%d" % answered
                self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": uuid})
                self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid)
                while True:
                    self.assertTrue(everything.poll(10000), "no answer to request %d" % answered)
                    message = json.loads(everything.recv_multipart()[1])
                    if message.get("uuid") == uuid:
                        break
                answered += 1
        finally:
            stop.set()
            for thread in threads:
                thread.join(30)
            context.destroy(linger=0)
        # The service dropped the looping connections themselves (their 65th subscription).
        self.assertGreater(len(dropped), len(connections) // 2, (len(dropped), len(connections)))
        self.exit_service()

    def test_a_raw_peer_cannot_grow_the_service_through_subscriptions(self):
        self.start_ready()
        # One subscription of 64 MB: refused at its header.
        peer = RawSubscriber()
        size = 64 << 20
        self.assertTrue(peer.send_until_refused(
            [peer.subscribe_frame(size)] + [b"t" * (1 << 20)] * (size >> 20)))
        peer.close()
        # Many subscriptions of 5 KB: the first one ends the connection.
        peer = RawSubscriber()
        one = peer.subscribe_frame(5000) + b"s" * 4999
        self.assertTrue(peer.send_until_refused(one * 200 for _ in range(1000)))
        peer.close()
        # A peer of protocol version 2.0 (its messages carry no properties, so its ends of subscriptions could pass
        # for those libzmq makes as a connection goes): refused after the greetings.
        old = socket.create_connection(("127.0.0.1", 5060), timeout=10)
        old.sendall(b"\xff" + b"\x00" * 8 + b"\x7f" + b"\x01" + b"\x02" + b"\x00\x00")
        try:
            while old.recv(4096):
                pass
        except ConnectionResetError:
            pass
        except socket.timeout:
            self.fail("a peer of protocol version 2.0 was taken")
        old.close()
        self.assert_answers()

        # Subscribers that behave: to the topic, a prefix of it and everything (besides the harness's own).
        context = zmq.Context()
        subscribers = []
        for topic in (TOPIC, TOPIC[:3], b""):
            subscriber = context.socket(zmq.SUB)
            subscriber.setsockopt(zmq.LINGER, 0)
            subscriber.setsockopt(zmq.RECONNECT_IVL, -1)  # never connects again: a dropped connection shows
            subscriber.setsockopt(zmq.SUBSCRIBE, topic)
            subscriber.connect("tcp://127.0.0.1:5060")
            subscribers.append(subscriber)
        try:
            # Four peers at once that stay, each with 200,000 distinct subscriptions of 64 bytes: their connections
            # end, theirs alone, long before the subscriptions cost much.
            peers = [RawSubscriber() for _ in range(4)]
            refused = []

            def flood(peer):
                topics = os.urandom(200000 * 64)
                refused.append(peer.send_until_refused(RawSubscriber.subscriptions(
                    topics[at:at + 64] for at in range(start, start + 64000, 64))
                    for start in range(0, len(topics), 64000)))
            threads = [threading.Thread(target=flood, args=(peer,)) for peer in peers]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(60)
            for peer in peers:
                peer.close()
            self.assertEqual([True] * 4, refused)
            self.assertIn("A connection to tcp://127.0.0.1:5060 subscribed to too many topics that match nothing "
                          "sent", self.service.log_text())
            self.assert_peak_rss_bounded()
            # The subscribers that behave kept their connections and receive every message.
            self.answered_everywhere(subscribers, lambda: self.service.send(
                {"zmqRequest": "DISK_FREE_SPACE", "directory": "/"}))
            for request, answer in (({"zmqRequest": "EDIT_SESSION", "uuid": "none"}, "EDIT_SESSION_RESULT"),
                                    ({"zmqRequest": "GET_PREVIEW", "uuid": "none"}, "PREVIEW_ERROR"),
                                    ({"zmqRequest": "DOWNLOAD", "uuid": "none"}, "DOWNLOAD_ERROR")):
                self.service.send(request)
                self.service.wait_response(answer, 10, uuid="none")
                for subscriber in subscribers:
                    self.assertEqual(answer, self.next_answer(subscriber))
        finally:
            context.destroy(linger=0)
        started = time.monotonic()
        self.exit_service()
        self.assertLess(time.monotonic() - started, 10)

    def answered_everywhere(self, subscribers, send):
        """Sends requests until the harness and each subscriber has an answer: every one is subscribed again."""
        waiting = set(range(len(subscribers)))
        answered = False
        deadline = time.monotonic() + 15
        while waiting or not answered:
            self.assertLess(time.monotonic(), deadline, "subscribers not back: %s" % waiting)
            send()
            answered = answered or self.service.receive(0.2) is not None
            for index in list(waiting):
                if subscribers[index].poll(0):
                    waiting.discard(index)

    @staticmethod
    def next_answer(subscriber):
        """The name of the subscriber's next message that is no probe's answer (None after 10 s)."""
        while subscriber.poll(10000):
            name = json.loads(subscriber.recv_multipart()[1])["zmqResponse"]
            if name != "DISK_SPACEINFO":
                return name
        return None


class Paths(HardeningTest):
    def test_a_path_of_a_hundred_thousand_components_is_refused_at_once(self):
        self.start_ready()
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": "/nonexistent" + "/a" * 100000})
        self.assert_answers()  # the long path got no answer, and held nothing up
        self.assertIn("DISK_FREE_SPACE: a directory of 200012 bytes is longer than a path may be",
                      self.service.log_text())
        self.exit_service()


@unittest.skipIf(sanitized_build(), "a sanitizer's own checks need descriptors (UBSan's memory probe opens a pipe) "
                 "and report errors of their own when none is left")
class Descriptors(HardeningTest):
    LIMIT = 128

    def lower_limit(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.service.process.pid))

    def exhaust(self):
        """Idle connections to the publishing port until the service has no descriptor left."""
        connections = []
        while len(connections) < 2 * self.LIMIT and self.open_descriptors() < self.LIMIT:
            connections.append(socket.create_connection(("127.0.0.1", 5060), timeout=10))
            time.sleep(0.005)
        wait_until(lambda: self.open_descriptors() >= self.LIMIT, 10, "descriptor exhaustion")
        return connections

    def release(self, connections):
        for connection in connections:
            connection.close()
        wait_until(lambda: self.open_descriptors() < self.LIMIT - 16, 10, "descriptors given back")

    def test_usb_starts_once_descriptors_are_free_again(self):
        self.start_ready(preexec_fn=self.lower_limit)
        connections = self.exhaust()
        self.service.add_emulator(401)  # plugged in during the shortage
        self.service.send({"zmqRequest": "CONNECT"})
        self.wait_log("libusb_init failed")
        self.release(connections)
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [401], 15)
        self.exit_service()

    def test_a_shortage_after_the_start_loses_no_sensor(self):
        self.service.add_emulator(401)
        self.start_ready(preexec_fn=self.lower_limit)
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [401], 15)
        unseen = "usbsim: cannot read the bus directory"
        # A sensor plugged in during a shortage, which the USB side could not see then, is found by the next CONNECT.
        connections = self.exhaust()
        self.service.add_emulator(402)
        self.wait_log(unseen)  # its arrival met the shortage
        self.release(connections)
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [402], 15)
        # A CONNECT during the shortage fails to list the bus: the scans that follow find the sensor once descriptors
        # are free, without another request.
        connections = self.exhaust()
        self.service.add_emulator(403)
        seen = self.service.log_text().count(unseen)
        self.service.send({"zmqRequest": "CONNECT"})
        wait_until(lambda: self.service.log_text().count(unseen) >= seen + 2, 10,
                   "the looks of the arrival and of the CONNECT's listing")
        self.release(connections)
        self.service.wait_each("SENSOR_CONNECTED", [403], 15)
        # The connected sensor stayed through both shortages.
        self.assertEqual([], [m for _, m, _ in self.service.received
                              if m and m.get("zmqResponse") == "SENSOR_DISCONNECTED"])
        self.exit_service()


class UsbPermissions(HardeningTest):
    def setUp(self):
        self.service = Service(args=())  # the default log levels

    def test_a_sensor_that_cannot_be_opened_is_named_once_with_the_reason(self):
        self.service.add_emulator(801)
        # The first two openings are refused as without permission for the device, then it may be opened.
        with unittest.mock.patch.dict(os.environ, {"USBSIM_FAULTS": "open=LIBUSB_ERROR_ACCESS*2"}):
            self.start_ready()
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [801], 15)
        warnings = [line for line in self.service.log_text().splitlines() if "LIBUSB_ERROR_ACCESS" in line]
        self.assertEqual(1, len(warnings), self.service.log_tail())
        self.assertTrue(warnings[0].startswith("Warn:KestrixUSB -> Cannot open the sensor on USB bus 1 address "),
                        warnings[0])
        self.assertIn(": libusb_open failed with LIBUSB_ERROR_ACCESS; trying again every 2 s.", warnings[0])
        self.assertIn("install the udev rule 70-kestrix-sensors.rules", warnings[0])
        self.exit_service()


class Signals(HardeningTest):
    def test_sigterm_and_sigint_run_the_exit_shutdown(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            self.service.add_emulator(501)
            self.start_ready()
            self.service.send({"zmqRequest": "CONNECT"})
            self.service.wait_each("SENSOR_CONNECTED", [501], 15)
            self.service.process.send_signal(number)
            self.service.wait_orderly_end(10)
            self.assertIn("Signal %d: shutting down" % number, self.service.log_text())
            for emulator in self.service.emulators:
                emulator.stop()
            self.service.emulators = []
            self.service.received, self.service.pending = [], []

    def test_a_second_signal_during_the_shutdown_ends_the_process_at_once(self):
        self.start_ready()
        # Two different signals (the kernel would merge a second one of the same kind still pending); either may be
        # handled first, and the other ends the process as its default action does.
        self.service.process.send_signal(signal.SIGINT)
        self.service.process.send_signal(signal.SIGTERM)
        self.assertIn(self.service.wait_exit(10), (-signal.SIGINT, -signal.SIGTERM))
        # No preview was asked for: the run made nothing in its TMPDIR that its abrupt end could leave behind.
        self.assertEqual([], os.listdir(self.service.tmp_dir))

    def test_preview_directories_of_ended_runs_are_removed_at_start(self):
        # What runs that ended abruptly left (a process id that no longer runs), and what must stay: a running
        # process's, a name of another shape, one holding something else, a link, a file, one holding a link named
        # as a cache, one changed after the start.
        dead = 2 ** 31 - 2

        def path(name):
            return os.path.join(self.service.tmp_dir, name)
        stale = ["quennet-preview-%d-aB3dE9" % dead, "quennet-preview-%d-zzzzzz" % dead]
        kept = ["quennet-preview-%d-aB3dE9" % os.getpid(), "quennet-preview-aB3dE9", "quennet-preview-%d-short" % dead,
                "quennet-preview-%d-other1" % dead, "quennet-preview-%d-linkin" % dead,
                "quennet-preview-%d-recent" % dead, "quennet-preview-%d-link01" % dead,
                "quennet-preview-%d-file01" % dead, "other-%d-aB3dE9" % dead]
        for name in stale + kept[:6]:
            os.mkdir(path(name), 0o700)
        with open(os.path.join(path(stale[0]), "0" * 36 + "-101.preview.bin"), "wb") as f:
            f.write(b"cache")
        with open(os.path.join(path(kept[3]), "notes.txt"), "w") as f:
            f.write("not a cache")
        elsewhere = os.path.join(self.service.bus_dir, "elsewhere.preview.bin")
        open(elsewhere, "w").close()
        os.symlink(elsewhere, os.path.join(path(kept[4]), "0" * 36 + "-101.preview.bin"))
        os.symlink(path(kept[1]), path(kept[6]))
        open(path(kept[7]), "w").close()
        os.mkdir(path(kept[8]))
        hour_ago = time.time() - 3600
        for name in stale + kept:
            os.utime(path(name), (hour_ago, hour_ago), follow_symlinks=False)
        os.utime(path(kept[5]), (hour_ago + 7200, hour_ago + 7200))
        self.start_ready()
        self.assertEqual(sorted(kept), sorted(os.listdir(self.service.tmp_dir)))
        self.assertTrue(os.path.exists(elsewhere))
        for name in stale:
            self.assertIn("Removed the preview caches of an ended run: " + path(name), self.service.log_text())
        for name in kept:
            if os.path.isdir(path(name)) and not os.path.islink(path(name)):
                shutil.rmtree(path(name))
            else:
                os.unlink(path(name))
        self.exit_service()


class Output(HardeningTest):
    def test_a_reader_that_has_gone_does_not_end_the_service(self):
        reader, writer = os.pipe()
        os.close(reader)  # gone before the first line
        try:
            self.start_ready(stdout=writer)
        finally:
            os.close(writer)
        self.assert_answers()
        self.exit_service()


class SensorIdentity(HardeningTest):
    def test_firmware_bytes_reach_the_application_as_valid_utf8(self):
        self.service.add_emulator(601, extra=[b"--firmware", b"10.2\xff\xfe"])
        self.start_ready()
        self.service.send({"zmqRequest": "CONNECT"})
        # The harness decodes every message as strict UTF-8 and parses it with Python's json.
        connected = self.service.wait_each("SENSOR_CONNECTED", [601], 15)
        self.assertEqual("10.2\ufffd\ufffd", connected["601"]["firmware"])
        self.exit_service()

    def test_serial_texts_without_a_32_bit_number_are_not_announced(self):
        self.service.add_emulator(701, extra=["--serial-text", "NODIGITS"])
        self.service.add_emulator(702, extra=["--serial-text", "99999999999"])
        self.service.add_emulator(703)
        self.start_ready()
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [703], 15)
        self.wait_log("Serial number 'NODIGITS' has no digits or too many: sensor not announced")
        self.wait_log("Serial number '99999999999' has no digits or too many: sensor not announced")
        # Nor is one whose digits give the number of a sensor announced before.
        self.service.add_emulator(704, extra=["--serial-text", "AB703"])
        self.wait_log("Serial number 'AB703' has the number 703 of sensor 'SN000703': sensor not announced")
        connected = [m for m in self.service.drain(1) if m.get("zmqResponse") == "SENSOR_CONNECTED"]
        self.assertEqual([], connected)
        self.exit_service()


class Requests(HardeningTest):
    def test_logged_requests_cannot_forge_lines_and_are_cut(self):
        self.start_ready()
        self.service.send('{"zmqRequest":"NONE"}\nInfo:Quennet -> forged \x1b[2J')
        long_request = json.dumps({"zmqRequest": "NONE", "notes": "n" * 5000})
        self.service.send(long_request)
        self.assert_answers()
        log = self.service.log_text()
        self.assertNotIn("\nInfo:Quennet -> forged", log)
        self.assertNotIn("\x1b", log)
        self.assertIn('Received message: {"zmqRequest":"NONE"}\\nInfo:Quennet -> forged \\x1b[2J', log)
        self.assertIn(long_request[:1024] + " ... (%d bytes)\n" % len(long_request), log)
        self.exit_service()

    def test_large_requests_log_little_and_no_text_raw(self):
        self.service.add_emulator(801, extra=["--sessions", "1", "--seconds", "1"])
        self.start_ready()
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [801], 15)
        self.service.send({"zmqRequest": "GET_SESSIONS", "serial_number": 801})
        uuid = self.service.wait_response("ZARP_SESSION", 15)["uuid"]
        self.assert_answers()
        forged = "\nInfo:Quennet -> forged \x1b[2J\x7f"
        pad = MESSAGE_BOUND - 1000
        # Each path that logs what a request carries, with about 1 MB of it.
        requests = [
            # Optional fields missing, and a large text that is accepted.
            {"zmqRequest": "EDIT_SESSION", "uuid": uuid, "trial_notes": forged + "n" * pad},
            # Thousands of elements, each with a value that does not convert.
            {"zmqRequest": "EDIT_SESSION", "uuid": uuid,
             "recordings": [{"serial_number": 801, "initial_battery": forged + "b" * 150}] * 4000},
            # An answer that echoes the request's text.
            {"zmqRequest": "EDIT_SESSION", "uuid": forged + "u" * pad},
            {"zmqRequest": forged + "r" * pad},
            {"zmqRequest": "GET_SESSIONS", "serial_number": forged + "s" * pad},
        ]
        before = os.path.getsize(self.service.log_path)
        for index in range(10):
            text = json.dumps(requests[index % len(requests)])
            self.assertGreater(len(text), MESSAGE_BOUND * 8 // 10)
            self.assertLessEqual(len(text), MESSAGE_BOUND)
            self.service.send(text)
        self.assert_answers()
        self.assertLess(os.path.getsize(self.service.log_path) - before, 100 << 10)
        log = self.service.log_text()
        self.assertNotIn("\nInfo:Quennet -> forged", log)
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\x7f", log)
        self.assertIn("Value for key 'initial_battery' could not be translated", log)
        self.assertIn("3999 more field messages of this request not logged", log)

        # The download's checks and set-up, which log a region's label and an output's path.
        blocked = os.path.join(self.service.bus_dir, "file")
        open(blocked, "w").close()
        csv = {"type": "csv", "directory": os.path.join(self.service.bus_dir, "out" + forged),
               "filename_pattern": "{SENSOR}_{AXIS}.{EXT}"}
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": uuid,
                           "roi": [{"roi_label": forged, "start_time": -5, "end_time": -1}]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid, success="true")
        for outputs, by_region, line in (
                ([csv], True, "lies outside every recording"),
                ([csv, csv], False, "both name the file"),
                ([dict(csv, directory=os.path.join(blocked, forged))], False, "Failed to create directory")):
            self.service.send({"zmqRequest": "DOWNLOAD", "uuid": uuid, "exportFullTrial": not by_region,
                               "exportByRegion": by_region, "outputs": outputs})
            self.service.wait_for(lambda m: m.get("uuid") == uuid and m.get("zmqResponse") in (
                "DOWNLOAD_ERROR", "DOWNLOAD_COMPLETE"), 30, "the end of the download")
            self.wait_log(line)
        log = self.service.log_text()
        self.assertNotIn("\nInfo:Quennet -> forged", log)
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\x7f", log)
        self.exit_service()

    def test_only_the_exact_topic_is_served(self):
        self.start_ready()
        self.service.requests.send_multipart([TOPIC + b"X", json.dumps(
            {"zmqRequest": "DISK_FREE_SPACE", "directory": "/tmp"}).encode()])
        self.assert_answers()
        self.assertEqual([], [m for m in self.service.drain(1) if m.get("directory") == "/tmp"])
        self.assertIn("under the topic 'IMUZARPX'", self.service.log_text())
        self.exit_service()

    def test_a_port_in_use_is_named_and_ends_the_service_with_status_1(self):
        def run_second():
            return subprocess.run([os.environ["QUENNET_BIN"]], env=self.service.environment(), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=30)

        # A plain listener that holds the publishing port, then a second instance of the service.
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 5060))
        holder.listen()
        try:
            held = run_second()
        finally:
            holder.close()
        self.assertEqual([], os.listdir(self.service.tmp_dir))  # it made nothing
        self.start_ready()
        second = run_second()
        for run in (held, second):
            self.assertEqual(1, run.returncode, run.stdout)
            self.assertIn(b"Cannot bind tcp://127.0.0.1:5060: Address already in use", run.stdout)
            self.assertNotIn(b"Assert", run.stdout)
        self.assert_answers()
        self.exit_service()


if __name__ == "__main__":
    unittest.main()
