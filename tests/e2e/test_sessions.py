"""End-to-end tests of the session requests: session lists with their tags,
session editing, deletion and reboots (previews in test_previews.py)."""

import json
import time
import unittest

from service_harness import ServiceTestCase

A, B, C = 101, 202, 303      # A and B record together (one session group); C on its own
GROUP = 500
SECONDS = 3

TAG_A = json.dumps({"tagct": 10, "sensors": [{"sn": A}, {"sn": B}]})
TAG_B = json.dumps({"tagct": 20, "sensors": [{"serial_number": A}, {"sn": B}, {"sn": 606}]})
TAG_C = json.dumps({"tag_creation_time": 5, "sensors": [{"serial_number": C}, {"sn": 404}]})

ORDER = {
    "ZARP_SESSION": ["zmqResponse", "uuid", "duration", "tag", "recordings"],
    "NOTIFY_SESSION_STATUS": ["zmqResponse", "uuid", "recordings"],
    "EDIT_SESSION_RESULT": ["zmqResponse", "success", "uuid"],
    "EDIT_SESSION_RESULT_ERROR": ["zmqResponse", "success", "uuid", "code", "message"],
    "DELETE_RESULT": ["zmqResponse", "serial_number", "success"],
    "REBOOT_RESULT": ["zmqResponse", "serial_number", "target", "success"],
    "REBOOT_RESULT_ERROR": ["zmqResponse", "serial_number", "target", "success", "message"],
    "NOTIFY_SENSOR_STATUS": ["zmqResponse", "serial_number", "battery", "storage_used", "storage_available",
                             "is_logging", "max_sessions"],
}


def session_uuid(group, index):
    # The emulator's session id text begins with the group in hex, "5e55" and the index.
    return "%08x-5e55-%04x-" % (group, index)


def statuses(message):
    return [(r["serial_number"], r["status"]) for r in message["recordings"]] if message["recordings"] else []


class SessionTest(ServiceTestCase):
    def assert_order(self, message, kind=None):
        kind = kind or message["zmqResponse"]
        expected = ORDER[kind]
        keys = list(message.keys())
        if kind == "NOTIFY_SENSOR_STATUS" and "max_sessions" not in keys:
            expected = expected[:-1]
        self.assertEqual(expected, keys, message)
        if "recordings" in message and message["recordings"]:
            for recording in message["recordings"]:
                self.assertEqual(["serial_number", "status"], list(recording.keys()))

    def start(self, emulators):
        for serial, extra in emulators:
            self.service.add_emulator(serial, extra)
        self.service.start_and_wait_ready()
        self.service.send({"zmqRequest": "CONNECT"})
        self.service.wait_each("SENSOR_CONNECTED", [s for s, _ in emulators], 15)
        self.service.wait_each("NOTIFY_SENSOR_STATUS", [s for s, _ in emulators], 15)

    def list_sessions(self, serial, prefixes):
        """GET_SESSIONS (for one sensor, or every one with None); returns the session messages of each
        session whose uuid starts with one of the prefixes, in arrival order, as [(name, message)]."""
        self.service.drain(0)  # reports of earlier lists are not this one's
        request = {"zmqRequest": "GET_SESSIONS"}
        if serial is not None:
            request["serial_number"] = serial
        self.service.send(request)
        found = []
        statuses_seen = set()

        def matches(message):
            return (message.get("zmqResponse") in ("ZARP_SESSION", "NOTIFY_SESSION_STATUS")
                    and any(message.get("uuid", "").startswith(p) for p in prefixes))
        while len(statuses_seen) < len(prefixes):
            message = self.service.wait_for(matches, 15, "session messages of %s" % prefixes)
            self.assert_order(message)
            found.append((message["zmqResponse"], message))
            if message["zmqResponse"] == "NOTIFY_SESSION_STATUS":
                statuses_seen.add(next(p for p in prefixes if message["uuid"].startswith(p)))
        return found

    def apply_live(self, emulator, **options):
        """Applies live options and waits until the emulator reports them applied."""
        def applied():
            with open(emulator.log_path, "rb") as f:
                return f.read().count(b"control file applied")
        before = applied()
        emulator.set_live(**options)
        deadline = time.monotonic() + 10
        while applied() == before:
            self.assertLess(time.monotonic(), deadline, "the emulator did not apply %s" % options)
            time.sleep(0.01)

    def wait_log(self, text, timeout):
        deadline = time.monotonic() + timeout
        while text not in self.service.log_text():
            self.assertLess(time.monotonic(), deadline, "no '%s' in the service's log" % text)
            time.sleep(0.02)


class SessionLists(SessionTest):
    def test_lists_tags_edits_and_failures(self):
        options = ["--sessions", "2", "--seconds", str(SECONDS)]
        self.start([(A, options + ["--session-group", str(GROUP), "--tag", TAG_A]),
                    (B, options + ["--session-group", str(GROUP), "--tag", TAG_B]),
                    (C, options + ["--tag", TAG_C])])
        shared = [session_uuid(GROUP, 0), session_uuid(GROUP, 1)]
        own = [session_uuid(C, 0), session_uuid(C, 1)]

        # A first: each new session's ZARP_SESSION, then its status; B has not listed its sessions yet.
        found = self.list_sessions(A, shared)
        self.assertEqual(["ZARP_SESSION", "NOTIFY_SESSION_STATUS"] * 2, [name for name, _ in found])
        uuids = []
        for name, message in found:
            # ZARP_SESSION carries the recordings as stored (B named by the tag: expected), the status
            # update that follows the recomputed ones (B connected without the session listed: unavailable).
            second = "expected" if name == "ZARP_SESSION" else "unavailable"
            self.assertEqual([(str(A), "available"), (str(B), second)], statuses(message))
            if name == "ZARP_SESSION":
                self.assertEqual(TAG_A, message["tag"])
                self.assertLessEqual(abs(int(message["duration"]) - SECONDS * 1000000), 1000, message)
                uuids.append(message["uuid"])
        self.assertEqual(2, len(set(uuids)))

        # B's newer tag is applied: ZARP_SESSION again, carrying that tag and the sensor it adds.
        found = self.list_sessions(B, shared)
        self.assertEqual(["ZARP_SESSION", "NOTIFY_SESSION_STATUS"] * 2, [name for name, _ in found])
        for name, message in found:
            self.assertEqual([(str(A), "available"), (str(B), "available"), ("606", "expected")], statuses(message))
            if name == "ZARP_SESSION":
                self.assertEqual(TAG_B, message["tag"])
        # A's older tag is ignored: statuses only.
        found = self.list_sessions(A, shared)
        self.assertEqual(["NOTIFY_SESSION_STATUS"] * 2, [name for name, _ in found])

        # Without a serial every sensor lists; C's sessions are new, with the sensor its tag names.
        found = self.list_sessions(None, own)
        zarp = [m for name, m in found if name == "ZARP_SESSION"]
        self.assertEqual(2, len(zarp))
        for message in zarp:
            self.assertEqual([(str(C), "available"), ("404", "expected")], statuses(message))
            self.assertEqual(TAG_C, message["tag"])
        for prefix in own:
            names = [name for name, m in found if m["uuid"].startswith(prefix)]
            self.assertEqual("ZARP_SESSION", names[0])
        uuid = uuids[0]

        # --- EDIT_SESSION -------------------------------------------------------------
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": uuid, "session_name": "Sprint",
                           "datetime": "2021-03-04T05:06:07Z", "trimming": [0.5, 2.5],
                           "recordings": [{"serial_number": A, "label": "left"}],
                           "footnotes": [{"footnote_label_id": 1, "start_time": 0.5, "end_time": 1}],
                           "roi": [{"roi_label": "r", "start_time": 0.5, "end_time": 1.5}]})
        result = self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid)
        self.assertEqual("true", result["success"])
        self.assert_order(result)
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": "no-such-session"})
        result = self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid="no-such-session")
        self.assertEqual(("false", "NotFound", "Session not found."),
                         (result["success"], result["code"], result["message"]))
        self.assert_order(result, "EDIT_SESSION_RESULT_ERROR")
        # A bad date-time or an out-of-range trim changes nothing: the recording for C is not added.
        for bad, message_text in (({"datetime": "2021-03-04T05:06:07"}, "Not a valid ISO8601 time string."),
                                  ({"trimming": [1e30, 1]}, "Value for key 'trimming' is out of range.")):
            request = {"zmqRequest": "EDIT_SESSION", "uuid": uuid, "session_name": "Changed",
                       "recordings": [{"serial_number": C}]}
            request.update(bad)
            self.service.send(request)
            result = self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid)
            self.assertEqual(("false", "BadRequest", message_text),
                             (result["success"], result["code"], result["message"]))
            self.assert_order(result, "EDIT_SESSION_RESULT_ERROR")
        found = self.list_sessions(A, [uuid])
        self.assertEqual([(str(A), "available"), (str(B), "available"), ("606", "expected")],
                         statuses(found[-1][1]))
        # A recording added for a connected sensor that does not hold the session: its status follows at once.
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": uuid, "recordings": [{"serial_number": C}]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid, success="true")
        status = self.service.wait_response("NOTIFY_SESSION_STATUS", 10, uuid=uuid)
        self.assertEqual([(str(A), "available"), (str(B), "available"), ("606", "expected"),
                          (str(C), "unavailable")], statuses(status))

        # --- failures of the sensor's side --------------------------------------------
        # A failed tag read: the storage report is dropped, the session keeps its tag time (no ZARP_SESSION later).
        emulator_a = self.service.emulators[0]
        self.apply_live(emulator_a, error="GET_SESSION_TAG:ErrorInternal")
        self.service.send({"zmqRequest": "GET_SESSIONS", "serial_number": A})
        self.wait_log("Failed to retrieve session tag", 10)
        # A session list without reply fails after the command's time limit: the old items stay. The sensor, still
        # on the bus, is not reported leaving: its recordings stay available and its session is previewed by its
        # index.
        self.apply_live(emulator_a, **{"clear-faults": 1, "no-reply": "GET_SESSION_LIST"})
        self.service.send({"zmqRequest": "GET_SESSIONS", "serial_number": A})
        self.wait_log("Failed to retrieve storage list!", 15)
        self.apply_live(emulator_a, **{"clear-faults": 1})
        self.assertEqual([], [m for _, m, _ in self.service.received
                              if m and m.get("zmqResponse") == "SENSOR_DISCONNECTED"])
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": A}]})
        preview = self.service.wait_for(lambda m: m.get("serial_number") == str(A) and m.get("uuid") == uuid
                                        and m.get("zmqResponse") in ("PREVIEW", "PREVIEW_ERROR"), 15, "A's preview")
        self.assertEqual("PREVIEW", preview["zmqResponse"])
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": uuid, "recordings": [{"serial_number": A}]})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid, success="true")
        found = self.list_sessions(A, shared)
        self.assertEqual(["NOTIFY_SESSION_STATUS"] * 2, [name for name, _ in found])
        self.assertIn((str(A), "available"), statuses(found[0][1]))
        left = [m for m in self.service.drain(0.5) if m.get("zmqResponse") == "ZARP_SESSION"]
        self.assertEqual([], left)

        # --- requests missing their required field get no answer ----------------------
        for request in ({"zmqRequest": "EDIT_SESSION"}, {"zmqRequest": "GET_PREVIEW"},
                        {"zmqRequest": "DELETE_RECORDINGS"}, {"zmqRequest": "REBOOT_SENSOR"},
                        {"zmqRequest": "STOP_CAPTURE", "serial_number": "x"}, {"zmqRequest": "ENTER_BOOTLOADER"}):
            self.service.send(request)
        self.assertEqual([], [m for m in self.service.drain(1) if m.get("zmqResponse") != "NOTIFY_SENSOR_STATUS"])
        self.assertIsNone(self.service.process.poll())
        self.exit_service()


class DeleteAndReboot(SessionTest):
    def test_delete_refusal_reboots_and_bootloader(self):
        options = ["--sessions", "2", "--seconds", "1"]
        self.start([(A, options), (B, options + ["--logging", "1"]), (C, options)])
        self.list_sessions(None, [session_uuid(s, i) for s in (A, B, C) for i in (0, 1)])

        # DELETE_RESULT, then every session's status (C's now unavailable), then C's new storage.
        self.service.drain(0.5)  # the state reports that followed the lists
        first = len(self.service.received)
        self.service.send({"zmqRequest": "DELETE_RECORDINGS", "serial_number": C})
        result = self.service.wait_response("DELETE_RESULT", 10, serial_number=str(C))
        self.assertEqual("true", result["success"])
        self.assert_order(result)
        sensor = self.service.wait_response("NOTIFY_SENSOR_STATUS", 10, serial_number=str(C))
        self.assertEqual(("0", "100"), (sensor["storage_used"], sensor["storage_available"]))
        self.assert_order(sensor)
        messages = [m[1] for m in self.service.received[first:] if m[1]]
        self.assertEqual(["DELETE_RESULT"] + ["NOTIFY_SESSION_STATUS"] * 6 + ["NOTIFY_SENSOR_STATUS"],
                         [m["zmqResponse"] for m in messages])
        for message in messages[1:7]:  # every stored session, in list order
            expected = "unavailable" if message["uuid"].startswith("%08x" % C) else "available"
            self.assertEqual(expected, message["recordings"][0]["status"], message)
        self.service.drain(0)

        # A sensor that is logging refuses.
        self.service.send({"zmqRequest": "DELETE_RECORDINGS", "serial_number": B})
        result = self.service.wait_response("DELETE_RESULT", 10, serial_number=str(B))
        self.assertEqual("false", result["success"])

        # Reboots into the application: the answer, then the sensor leaves and comes back. The sensor leaves right
        # after its reply, and the link may see it gone before it reads the reply: a success all the same.
        for request in ("REBOOT_SENSOR", "STOP_CAPTURE"):
            self.service.send({"zmqRequest": request, "serial_number": A})
            result = self.service.wait_response("REBOOT_RESULT", 10, serial_number=str(A))
            self.assertEqual(("application", "true"), (result["target"], result["success"]), result)
            self.assert_order(result, "REBOOT_RESULT")
            self.service.wait_response("SENSOR_DISCONNECTED", 10, serial_number=str(A))
            self.service.wait_response("SENSOR_CONNECTED", 15, serial_number=str(A))
        # Into the bootloader: it leaves for good.
        self.service.send({"zmqRequest": "ENTER_BOOTLOADER", "serial_number": B})
        result = self.service.wait_response("REBOOT_RESULT", 10, serial_number=str(B))
        self.assertEqual(("bootloader", "true"), (result["target"], result["success"]), result)
        self.service.wait_response("SENSOR_DISCONNECTED", 10, serial_number=str(B))
        self.service.emulators[1].process.wait(timeout=10)
        self.assertEqual([], [m for m in self.service.drain(1.5) if m.get("zmqResponse") == "SENSOR_CONNECTED"
                              and m.get("serial_number") == str(B)])
        # A sensor that is not connected.
        for request, target in (("REBOOT_SENSOR", "application"), ("ENTER_BOOTLOADER", "bootloader")):
            self.service.send({"zmqRequest": request, "serial_number": B})
            result = self.service.wait_response("REBOOT_RESULT", 10, serial_number=str(B))
            self.assertEqual((target, "false"), (result["target"], result["success"]))
            self.assertTrue(result["message"])
            self.assert_order(result, "REBOOT_RESULT_ERROR")
        self.service.send({"zmqRequest": "DELETE_RECORDINGS", "serial_number": 999})
        self.assertEqual("false", self.service.wait_response("DELETE_RESULT", 10, serial_number="999")["success"])
        self.exit_service()


class RebootWithoutReply(SessionTest):
    def test_a_sensor_that_leaves_before_its_reply_rebooted(self):
        self.start([(A, ["--lose-reply", "FACTORY_REBOOT"])])
        for request, target in (("REBOOT_SENSOR", "application"), ("STOP_CAPTURE", "application"),
                                ("ENTER_BOOTLOADER", "bootloader")):
            self.service.send({"zmqRequest": request, "serial_number": A})
            result = self.service.wait_response("REBOOT_RESULT", 10, serial_number=str(A))
            self.assertEqual((target, "true"), (result["target"], result["success"]), result)
            self.assert_order(result, "REBOOT_RESULT")
            self.service.wait_response("SENSOR_DISCONNECTED", 10, serial_number=str(A))
            if target == "application":
                self.service.wait_response("SENSOR_CONNECTED", 15, serial_number=str(A))
        self.service.emulators[0].process.wait(timeout=10)
        self.assertIn("%d : Successfully rebooted sensor" % A, self.service.log_text())
        self.assertNotIn("Failed to reboot sensor", self.service.log_text())
        self.exit_service()


if __name__ == "__main__":
    unittest.main()
