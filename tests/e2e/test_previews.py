"""End-to-end tests of GET_PREVIEW: thinning, progress over a shared session,
requests made while a preview runs, immediate errors, failed previews and the
private cache directory."""

import json
import os
import re
import shutil
import unittest

from test_sessions import SessionTest, session_uuid

A, B, C = 101, 202, 303
GROUP = 500

ORDER = {
    "PREVIEW": ["serial_number", "uuid", "zmqResponse", "preview", "start_time", "end_time"],
    "PREVIEW_ERROR": ["serial_number", "uuid", "zmqResponse", "code", "message"],
    "PREVIEW_ERROR_REQUEST": ["zmqResponse", "uuid", "code", "message"],
    "PREVIEW_PROGRESS": ["uuid", "progress", "zmqResponse"],
}


class PreviewTest(SessionTest):
    def shared_session(self):
        """The uuid of the group's session once both A and B hold it (each adds itself once its own tag is read)."""
        found = self.list_sessions(None, [session_uuid(GROUP, 0)])
        uuid = next(m["uuid"] for _, m in found if m["uuid"].startswith(session_uuid(GROUP, 0)))

        def on_both(message):
            return (message.get("zmqResponse") == "NOTIFY_SESSION_STATUS" and message.get("uuid") == uuid
                    and {str(A), str(B)} <= {r["serial_number"] for r in message["recordings"]
                                             if r["status"] == "available"})
        if not any(on_both(m) for _, m in found):
            self.service.wait_for(on_both, 15, "the shared session on both sensors")
        return uuid

    def assert_members(self, message, kind):
        self.assertEqual(ORDER[kind], list(message.keys()), message)

    def previews_of(self, uuid, count, timeout=30):
        """Waits for count answers (PREVIEW or PREVIEW_ERROR from a sensor) of the session; returns them and
        the PREVIEW_PROGRESS messages that came before the last one."""
        answers = []
        progress = []

        def matches(message):
            return (message.get("uuid") in (uuid, "unknown") and "serial_number" in message
                    and message.get("zmqResponse") in ("PREVIEW", "PREVIEW_ERROR", "PREVIEW_NOT_RECORDED")) or (
                message.get("zmqResponse") == "PREVIEW_PROGRESS" and message.get("uuid") == uuid)
        while len(answers) < count:
            message = self.service.wait_for(matches, timeout, "preview answers of %s" % uuid)
            if message["zmqResponse"] == "PREVIEW_PROGRESS":
                self.assert_members(message, "PREVIEW_PROGRESS")
                progress.append(int(message["progress"]))
            else:
                self.assert_members(message, "PREVIEW" if message["zmqResponse"] == "PREVIEW" else "PREVIEW_ERROR")
                answers.append(message)
        return answers, progress


class Previews(PreviewTest):
    def test_previews(self):
        long_session = ["--sessions", "1", "--seconds", "100", "--session-group", str(GROUP)]
        self.start([(A, long_session), (B, long_session),
                    (C, ["--sessions", "1", "--seconds", "20", "--throttle", "2000",
                         "--tag", json.dumps({"sensors": [{"sn": C}, {"sn": 404}]})])])
        uuid_c = next(m["uuid"] for _, m in self.list_sessions(C, [session_uuid(C, 0)]))
        uuid = self.shared_session()
        # No preview asked yet: no cache directory.
        self.assertNotIn("Preview caches in", self.service.log_text())
        self.assertEqual([], os.listdir(self.service.tmp_dir))

        # A 100-second session: 2500 cached samples thinned to 834 points with their first and last time.
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": A}]})
        answers, progress = self.previews_of(uuid, 1)
        directory = re.search(r"Preview caches in (\S+)", self.service.log_text()).group(1)
        self.assertEqual(self.service.tmp_dir, os.path.dirname(directory))
        self.assertTrue(os.path.isdir(directory))
        self.assertEqual(0o700, os.stat(directory).st_mode & 0o7777)
        preview = answers[0]
        self.assertEqual(("PREVIEW", str(A)), (preview["zmqResponse"], preview["serial_number"]))
        self.assertEqual(834, len(preview["preview"]))
        for value in preview["preview"]:
            self.assertRegex(value, r"^\d+\.\d\d$")
        start, end = int(preview["start_time"]), int(preview["end_time"])
        self.assertAlmostEqual(833 * 3 * 40000, end - start, delta=1000)
        self.assertEqual(100, progress[-1])
        self.assertEqual([], os.listdir(directory))  # no cache left behind

        # A cleaner of temporary files removes the directory: the next preview makes it again.
        shutil.rmtree(directory)
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": A}]})
        answers, _ = self.previews_of(uuid, 1)
        self.assertEqual("PREVIEW", answers[0]["zmqResponse"])
        directory = re.findall(r"Preview caches in (\S+)", self.service.log_text())[-1]
        self.assertTrue(os.path.isdir(directory))

        # Both sensors of the shared session: progress averaged over the two, one PREVIEW each.
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid})
        answers, progress = self.previews_of(uuid, 2)
        self.assertEqual({str(A), str(B)}, {m["serial_number"] for m in answers})
        self.assertEqual(["PREVIEW", "PREVIEW"], [m["zmqResponse"] for m in answers])
        self.assertEqual(100, progress[-1])
        self.assertEqual(sorted(progress), progress)
        self.assertTrue(all(0 <= p <= 100 for p in progress))

        # A second and a third request while one runs are each answered, in turn.
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid_c, "sensors": [{"serial_number": C}]})
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid_c,
                           "sensors": [{"serial_number": C}, {"serial_number": C}]})
        answers, _ = self.previews_of(uuid_c, 3, timeout=60)
        self.assertEqual(["PREVIEW"] * 3, [m["zmqResponse"] for m in answers])
        self.assertEqual(1, len({json.dumps(m["preview"]) for m in answers}))

        # Immediate errors of the request.
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": "no-such-session"})
        error = self.service.wait_response("PREVIEW_ERROR", 10, uuid="no-such-session")
        self.assert_members(error, "PREVIEW_ERROR_REQUEST")
        self.assertEqual(("NotFound", "Session not found."), (error["code"], error["message"]))
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": 999}]})
        error = self.service.wait_response("PREVIEW_ERROR", 10, uuid=uuid, code="BadRequest")
        self.assertEqual("Session does not have sensor with serial number: 999", error["message"])
        self.assert_members(error, "PREVIEW_ERROR_REQUEST")
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid_c, "sensors": [{"serial_number": 404}]})
        error = self.service.wait_response("PREVIEW_ERROR", 10, uuid=uuid_c, code="NotAvailable")
        self.assertEqual("Session recording with serial number 404 has status: 0", error["message"])
        # "sensors" that names no sensor: empty, not a list, or without a readable serial.
        for sensors in ([], {"serial_number": A}, "x", [A], [{"serial_number": "x"}], [{}]):
            self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid_c, "sensors": sensors})
            error = self.service.wait_response("PREVIEW_ERROR", 10, uuid=uuid_c, code="BadRequest")
            self.assert_members(error, "PREVIEW_ERROR_REQUEST")
            self.assertEqual('"sensors" must list sensors, each with a "serial_number".', error["message"])

        # A sensor that answers with an error: PREVIEW_ERROR without samples.
        emulator_c = self.service.emulators[2]
        self.apply_live(emulator_c, error="GET_SESSION_PREVIEW:ErrorInternal")
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid_c, "sensors": [{"serial_number": C}]})
        answers, _ = self.previews_of(uuid_c, 1)
        self.assertEqual(("PREVIEW_ERROR", "Empty", "The preview was empty."),
                         (answers[0]["zmqResponse"], answers[0]["code"], answers[0]["message"]))
        self.apply_live(emulator_c, **{"clear-faults": 1})

        # B fails half way through the shared session's preview (it leaves the bus); A's next preview of the
        # session reports its own progress from the start and reaches 100, not an average with B's remains.
        emulator_b = self.service.emulators[1]
        # The count runs over every record B streamed: 50 of its one full preview so far, then 20 of this one.
        self.apply_live(emulator_b, **{"vanish-after": 70})
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": B}]})
        answers, progress = self.previews_of(uuid, 1)
        self.assertEqual("PREVIEW_ERROR", answers[0]["zmqResponse"])
        # Its progress stops short of 100 until its answer, which completes the session's round.
        self.assertEqual(100, progress[-1])
        self.assertTrue(all(p < 100 for p in progress[:-1]), progress)
        emulator_b.process.wait(timeout=10)
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": A}]})
        answers, progress = self.previews_of(uuid, 1)
        self.assertEqual("PREVIEW", answers[0]["zmqResponse"])
        self.assertEqual(100, progress[-1])
        self.assertLess(progress[0], 50)

        # Requests still waiting when their sensor leaves are answered too.
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid_c,
                           "sensors": [{"serial_number": C}, {"serial_number": C}, {"serial_number": C}]})
        self.service.wait_response("PREVIEW_PROGRESS", 10, uuid=uuid_c)
        emulator_c.stop()
        answers, _ = self.previews_of(uuid_c, 3)
        self.assertEqual(["PREVIEW_ERROR"] * 3, [m["zmqResponse"] for m in answers])

        self.assertEqual([], os.listdir(directory))
        self.exit_service()
        self.assertFalse(os.path.exists(directory))


class PreviewProgress(PreviewTest):
    def test_a_shared_sessions_progress_never_goes_back_and_ends_at_100(self):
        # Two sensors of one session at different speeds: the faster one answers first.
        session = ["--sessions", "1", "--seconds", "20", "--session-group", str(GROUP)]
        self.start([(A, session + ["--throttle", "12000"]), (B, session + ["--throttle", "3000"])])
        uuid = self.shared_session()
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid})
        progress = []  # each value with the number of answers that came before it

        def matches(message):
            return message.get("uuid") == uuid and message.get("zmqResponse") in ("PREVIEW", "PREVIEW_PROGRESS")
        answers = 0
        while answers < 2:
            message = self.service.wait_for(matches, 60, "the preview of %s" % uuid)
            if message["zmqResponse"] == "PREVIEW":
                answers += 1
            else:
                progress.append((int(message["progress"]), answers))
        values = [value for value, _ in progress]
        self.assertEqual(sorted(values), values)
        self.assertEqual(100, values[-1])
        # 100 only once both answered (it comes just before the last answer); until the first answer the slower
        # sensor counts less than whole, and once the faster one answered it counts whole.
        self.assertEqual([100], [value for value, before in progress if before == 1 and value == 100])
        self.assertTrue(all(value < 100 for value, before in progress if before == 0), progress)
        self.assertTrue(all(value >= 50 for value, before in progress if before == 1), progress)
        self.assertTrue(any(0 < value < 50 for value, before in progress if before == 0), progress)
        self.exit_service()


class PreviewIndex(SessionTest):
    def test_a_recording_named_by_a_tag_previews_its_own_session(self):
        tag = json.dumps({"sensors": [{"sn": A}, {"sn": B}]})
        options = ["--sessions", "2", "--seconds", "2", "--session-group", str(GROUP), "--tag", tag]
        # B's tags cannot be read: B's own storage report never comes, so only the status update can tell
        # the recording that the tag added for B where B holds the session.
        self.start([(A, options), (B, options + ["--error", "GET_SESSION_TAG:ErrorInternal"])])
        found = self.list_sessions(A, [session_uuid(GROUP, 0), session_uuid(GROUP, 1)])
        uuid = next(m["uuid"] for _, m in found if m["uuid"].startswith(session_uuid(GROUP, 1)))
        self.service.send({"zmqRequest": "GET_SESSIONS", "serial_number": B})
        self.wait_log("Failed to retrieve session tag for " + uuid, 10)
        self.service.send({"zmqRequest": "EDIT_SESSION", "uuid": uuid})
        self.service.wait_response("EDIT_SESSION_RESULT", 10, uuid=uuid, success="true")
        status = self.service.wait_response("NOTIFY_SESSION_STATUS", 10, uuid=uuid)
        self.assertIn((str(B), "available"), [(r["serial_number"], r["status"]) for r in status["recordings"]])
        self.service.send({"zmqRequest": "GET_PREVIEW", "uuid": uuid, "sensors": [{"serial_number": B}]})
        preview = self.service.wait_for(lambda m: m.get("serial_number") == str(B) and "zmqResponse" in m
                                        and m["zmqResponse"].startswith("PREVIEW") and "preview" in m, 15,
                                        "B's preview")
        self.assertEqual(uuid, preview["uuid"])  # index 1, not the 0 the tag gave
        self.exit_service()


if __name__ == "__main__":
    unittest.main()
