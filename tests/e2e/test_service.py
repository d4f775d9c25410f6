"""End-to-end tests of the service: the real binary under the USB stand-in,
sensor emulators on a private bus, and this test as the desktop application."""

import os
import re
import time
import unittest

from service_harness import ServiceTestCase

SERIALS = (101, 202)
FIRMWARE = "10.2.3-sim"


def address_text(serial):
    # The emulator's Bluetooth address is 0xF00000000000 + serial.
    return "%X" % (0xF00000000000 + serial)


class ServiceTest(ServiceTestCase):
    def start_ready(self):
        topic, message, text = self.service.start_and_wait_ready()
        self.assertEqual(b"IMUZARP", topic)
        self.assertIsNotNone(message, text)
        self.assertEqual("READY", message.get("zmqResponse"), text)
        return message

    def connect_sensors(self, serials=SERIALS):
        for serial in serials:
            self.service.add_emulator(serial)
        self.start_ready()
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", serials, 15)


class StartAndConnect(ServiceTest):
    def test_ready_first_then_sensors_with_status(self):
        for serial in SERIALS:
            self.service.add_emulator(serial)
        ready = self.start_ready()
        self.assertEqual("v3.3.1", ready["gitVersion"])
        self.assertRegex(ready["gitHash"], r"^[0-9a-f]{40}$")

        self.service.send({"zmqRequest": "CONNECT"})
        connected = self.service.wait_each("SENSOR_CONNECTED", SERIALS, 15)
        statuses = self.service.wait_each("NOTIFY_SENSOR_STATUS", SERIALS, 15)
        for serial in SERIALS:
            self.assertEqual(FIRMWARE, connected[str(serial)]["firmware"])
            self.assertEqual(address_text(serial), connected[str(serial)]["device_address"])
            status = statuses[str(serial)]
            self.assertEqual("80", status["battery"])        # the emulator's default battery
            self.assertEqual("4", status["storage_used"])     # 2 percent per stored session, 2 sessions
            self.assertEqual("96", status["storage_available"])
            self.assertEqual("false", status["is_logging"])
            self.assertNotIn("max_sessions", status)        # no session list read yet
        self.exit_service()

    def test_a_request_sent_before_ready_is_answered_after_it(self):
        self.service.start()
        self.service.wait_subscribed(15)
        # The service waits a second between subscribing and READY: this request comes in meanwhile.
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": "/"})
        item = self.service.receive(15)
        self.assertIsNotNone(item, "no message within 15 s")
        self.assertEqual("READY", item[1] and item[1].get("zmqResponse"), item[2])
        self.service.wait_response("DISK_SPACEINFO", 10, directory="/")
        self.exit_service()

    def test_second_connect_announces_the_sensors_again(self):
        self.connect_sensors()
        self.service.drain(1)
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", SERIALS, 10)
        self.service.wait_each("NOTIFY_SENSOR_STATUS", SERIALS, 10)
        self.exit_service()


class Replug(ServiceTest):
    cycles = 3

    def test_unplug_and_replug_cycles(self):
        self.connect_sensors()
        emulator = self.service.emulators[0]
        serial = str(emulator.serial)
        for _ in range(self.cycles):
            emulator.stop()
            self.service.wait_response("SENSOR_DISCONNECTED", 15, serial_number=serial)
            emulator.start()
            self.service.wait_response("SENSOR_CONNECTED", 15, serial_number=serial)
            # Exactly one announcement per return (the scan period is 2 s).
            later = self.service.drain(5)
            self.assertEqual([], [m for m in later if m.get("zmqResponse") == "SENSOR_CONNECTED"], later)
        other = str(self.service.emulators[1].serial)
        self.assertEqual([], [m for m in self.service.received if m[1] and m[1].get("serial_number") == other
                              and m[1].get("zmqResponse") == "SENSOR_DISCONNECTED"])
        self.exit_service()


class ReplugWithoutHotplug(Replug):
    hotplug = False


class StatusPoll(ServiceTest):
    def test_battery_and_storage_changes_reach_the_poll(self):
        self.connect_sensors(serials=(303,))
        self.service.wait_response("NOTIFY_SENSOR_STATUS", 15, serial_number="303", battery="80")
        self.service.emulators[0].set_live(battery=50, storage=25)
        # The poll runs every 30 s from the service's start.
        status = self.service.wait_response("NOTIFY_SENSOR_STATUS", 40, serial_number="303")
        self.assertEqual("50", status["battery"])
        self.assertEqual("25", status["storage_used"])
        self.assertEqual("75", status["storage_available"])
        self.exit_service()


class Requests(ServiceTest):
    def test_disk_free_space_of_a_real_directory(self):
        self.start_ready()
        directory = self.service.bus_dir
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": directory})
        info = self.service.wait_response("DISK_SPACEINFO", 10)
        self.assertEqual("/", info["directory"])
        statvfs = os.statvfs(directory)
        self.assertEqual(statvfs.f_blocks * statvfs.f_frsize, int(info["capacity"]))
        self.assertGreater(int(info["capacity"]), 0)
        self.assertLessEqual(int(info["available"]), int(info["free"]))
        self.assertTrue(0.0 <= float(info["percent_free"]) <= 100.0)
        # A directory that does not exist yet is measured on its nearest existing ancestor.
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": directory + "/not/yet"})
        again = self.service.wait_response("DISK_SPACEINFO", 10)
        self.assertEqual(info["capacity"], again["capacity"])
        # A volume without capacity (/proc) reports 0 percent free, not the NaN of 0 / 0.
        if os.statvfs("/proc").f_blocks == 0:
            self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": "/proc"})
            empty = self.service.wait_response("DISK_SPACEINFO", 10)
            self.assertEqual(("0", "0"), (empty["capacity"], empty["percent_free"]))
        self.exit_service()

    def test_bad_requests_are_logged_and_the_service_keeps_serving(self):
        self.start_ready()
        for payload in ['{"zmqRequest": "CONNECT"', b"\xff\xfe garbage", "", '"just text"',
                        {"zmqRequest": "NO_SUCH_REQUEST"}, {"zmqRequest": "connect"}, {"no": "request"},
                        {"zmqRequest": ["EXIT"]}, {"zmqRequest": "DISK_FREE_SPACE", "directory": {"a": 1}},
                        {"zmqRequest": "DISK_FREE_SPACE", "directory": "relative/dir"},
                        {"zmqRequest": "GET_SESSIONS", "serial_number": "x"}, "[" * 100 + "]" * 100]:
            self.service.send(payload)
        # Requests without a field they cannot do without: no answer, one Warn line naming request and field each.
        dropped = [({"zmqRequest": "DISK_FREE_SPACE"}, "directory"),
                   ({"zmqRequest": "EDIT_SESSION", "session_name": "s"}, "uuid"),
                   ({"zmqRequest": "GET_PREVIEW"}, "uuid"),
                   ({"zmqRequest": "DELETE_RECORDINGS"}, "serial_number"),
                   ({"zmqRequest": "REBOOT_SENSOR", "serial_number": "x"}, "serial_number"),
                   ({"zmqRequest": "STOP_CAPTURE"}, "serial_number"),
                   ({"zmqRequest": "ENTER_BOOTLOADER", "serial_number": -1}, "serial_number")]
        for request, _ in dropped:
            self.service.send(request)
        self.assertEqual([], self.service.drain(2))
        self.assertIsNone(self.service.process.poll())
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": "/"})
        self.service.wait_response("DISK_SPACEINFO", 10, directory="/")
        log = self.service.log_text()
        self.assertIn("Unexpected JSON topic: 'NO_SUCH_REQUEST'", log)
        self.assertIn("No zmqRequest topic in JSON string.", log)
        self.assertIn("ERROR: ", log)
        warnings = [line for line in log.splitlines() if line.startswith("Warn:Quennet -> ")]
        self.assertEqual(['Warn:Quennet -> %s without "%s": ignored' % (request["zmqRequest"], field)
                          for request, field in dropped], warnings)
        self.exit_service()


class Exit(ServiceTest):
    def test_exit_is_the_last_message_and_the_process_leaves(self):
        self.connect_sensors()
        started = time.monotonic()
        self.service.send({"zmqRequest": "EXIT"})
        self.service.send({"zmqRequest": "DISK_FREE_SPACE", "directory": "/"})  # after EXIT: dropped
        # The sensors' connections closed in time (the bounded waits did not run out): an orderly end.
        message, _ = self.service.wait_orderly_end(10)
        self.assertEqual("true", message["success"])
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(re.sub(r"\s", "", '{"zmqResponse": "EXIT", "success": "true"}'),
                         re.sub(r"\s", "", self.service.received[-1][2]))
        self.assertEqual([], [m for m in self.service.received if m[1] and m[1].get("zmqResponse") == "DISK_SPACEINFO"])


if __name__ == "__main__":
    unittest.main()
