#!/usr/bin/python3
"""DOWNLOAD end to end: the real service under the USB stand-in downloads one emulated sensor's session as ".imu",
CSV and notes files, against the sensor link alone fetching the same session into a counting handler (LinkBench,
run in the same invocation).

Reported:
- MB/s of sensor data (the NOTIFY_SESSION_DATA packets, as LinkBench counts them) of a 60-minute session from an
  unthrottled emulator (the median of three runs), and its ratio to the link alone (LinkBench's mean of three;
  goal: within 4x);
- the service's CPU per MB (the whole process) and where it goes (per thread name, sampled during the download
  so that a job's thread ending with its job is counted), and the share of one core full-speed USB (1.2 MB/s)
  would need, from the larger of the unthrottled and the throttled run (goal: a fifth at most);
- the service's peak resident size for 10- and 60-minute downloads, unthrottled and with the emulator throttled
  to full speed (goal, throttled: the 60-minute peak within 8 MiB of the 10-minute one).

With --aligned it measures instead the time-aligned outputs: one sensor at the emulator's fastest rates (low-g
1125 Hz, high-g 3200 Hz) downloaded as "alignedcsv" and "r1k" at 1125 Hz, unthrottled; reported are the seconds
to DOWNLOAD_COMPLETE (post-processing included) and the service's peak resident size for the long and the short
session (goal: the long one's peak within 16 MiB of the short one's).

Run from the source tree after building build/ (quennet, sensor-sim, libusbsim, LinkBench):
    /usr/bin/python3 bench/download/download_bench.py [--build build] [--minutes 60] [--short 10] [--aligned]
It runs itself in a private network namespace (tests/in_netns.sh) where the machine allows it, since the service
uses fixed ports.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

FULL_SPEED_BYTES_PER_SECOND = 1.2e6
SERIAL = 9  # LinkBench's sensor: the same session layout


def link_baseline(build, minutes):
    """LinkBench's transfer of a session of that length: (MB/s, link CPU ms per MB, MB)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([os.path.join(build, "bin", "LinkBench"),
                        "--benchmark_filter=BM_SessionDataTransfer/%d/" % (minutes * 60),
                        "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = json.load(open(out.name))["benchmarks"][0]
    if "error_message" in result:
        raise SystemExit("LinkBench failed: %s" % result["error_message"])
    megabytes = result["bytes_per_second"] * result["real_time"] / 1e3 / 1e6  # real_time: one iteration's, in ms
    return result["MB_per_s"], result["link_cpu_ms_per_MB"], megabytes


def thread_times(pid, times=None):
    """CPU nanoseconds per thread of the process, from the scheduler's counts, as {(tid, name): ns}; given the
    result of an earlier call, threads that have ended since keep their last count there."""
    times = dict(times or {})
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(task_dir, tid, "schedstat")) as f:
                nanoseconds = int(f.read().split()[0])
        except OSError:
            continue  # the thread has ended
        times[(tid, name)] = nanoseconds
    return times


def by_name(times):
    """Thread times summed per thread name, digits dropped ("ImuJob 3" counts as "ImuJob")."""
    names = {}
    for (_, name), nanoseconds in times.items():
        name = name.rstrip("0123456789 ")
        names[name] = names.get(name, 0) + nanoseconds
    return names


def process_cpu_ns(pid):
    """The process's CPU time so far, ended threads included (utime + stime of /proc/pid/stat)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def sensor_bytes(imu_path):
    """The session data's bytes as the link counts them: each record's packet, its 4-byte header included."""
    import sqlite3
    connection = sqlite3.connect("file:%s?mode=ro" % imu_path, uri=True)
    try:
        count, total = connection.execute("SELECT COUNT(*), SUM(LENGTH(record)) FROM records").fetchone()
    finally:
        connection.close()
    return total + 4 * count, count


def service_download(minutes, throttle, aligned=False):
    """One service run downloading one session of that length (as aligned outputs with `aligned`): a dict of the
    measurements."""
    from service_harness import Service
    service = Service(args=())
    out = tempfile.mkdtemp(prefix="qdlb", dir="/tmp")
    try:
        extra = ["--sessions", "1", "--seconds", str(minutes * 60)]
        if aligned:
            extra += ["--rate", "0", "--highg-rate", "0"]
        if throttle:
            extra += ["--throttle", str(throttle)]
        service.add_emulator(SERIAL, extra)
        service.start_and_wait_ready()
        service.send({"zmqRequest": "CONNECT"})
        service.wait_response("SENSOR_CONNECTED", 20, serial_number=str(SERIAL))
        service.send({"zmqRequest": "GET_SESSIONS", "serial_number": SERIAL})
        session = service.wait_response("ZARP_SESSION", 30)
        uuid = session["uuid"]
        service.wait_response("NOTIFY_SESSION_STATUS", 30, uuid=uuid)
        pid = service.process.pid
        if aligned:
            outputs = [{"type": "alignedcsv", "directory": out, "filename_pattern": "{SENSOR}_aligned.csv"},
                       {"type": "r1k", "directory": out, "filename_pattern": "trial"}]
            request = {"zmqRequest": "DOWNLOAD", "uuid": uuid, "outputs": outputs, "outputRate": "1125"}
        else:
            outputs = [{"type": "imu", "directory": out, "filename_pattern": "session.{EXT}"},
                       {"type": "csv", "directory": out, "filename_pattern": "{SENSOR}_{AXIS}.{EXT}"},
                       {"type": "notes", "directory": out, "filename_pattern": "notes.{EXT}"}]
            request = {"zmqRequest": "DOWNLOAD", "uuid": uuid, "outputs": outputs}
        threads_before = thread_times(pid)
        threads_after = threads_before
        cpu_before = process_cpu_ns(pid)
        start = time.monotonic()
        service.send(request)
        completes = 0
        while completes < (1 if aligned else 2):  # the aligned writer, or the ".imu" and the CSV writer
            # Sampled often: a download job's thread ends with its job.
            item = service.receive(0.02)
            threads_after = thread_times(pid, threads_after)
            if time.monotonic() - start > 1800:
                raise SystemExit("the download did not end within 1800 s")
            message = item[1] if item else None
            if not message or message.get("uuid") != uuid:
                continue
            if message.get("zmqResponse") == "DOWNLOAD_ERROR":
                raise SystemExit("the download failed: %s" % message)
            completes += message.get("zmqResponse") == "DOWNLOAD_COMPLETE"
        seconds = time.monotonic() - start
        cpu_ns = process_cpu_ns(pid) - cpu_before
        peak = peak_rss_mib(pid)
        service.send({"zmqRequest": "EXIT"})
        service.wait_response("EXIT", 30)
        service.wait_exit(30)
        if aligned:
            return {"seconds": seconds, "cpu_s": cpu_ns / 1e9, "peak_rss_MiB": peak}
        data_bytes, records = sensor_bytes(os.path.join(out, "session.imu"))
        megabytes = data_bytes / 1e6
        after, before = by_name(threads_after), by_name(threads_before)
        per_thread = {name: (after[name] - before.get(name, 0)) / 1e6 / megabytes for name in after}
        return {"seconds": seconds, "MB": megabytes, "records": records, "MB_per_s": megabytes / seconds,
                "cpu_ms_per_MB": cpu_ns / 1e6 / megabytes, "per_thread_ms_per_MB": per_thread,
                "peak_rss_MiB": peak}
    finally:
        problems = service.close()
        shutil.rmtree(out, ignore_errors=True)
        if problems:
            print("harness: %s" % problems, file=sys.stderr)


def aligned_memory(minutes, short):
    """The aligned outputs' runs, long and short: 0 when the long one's peak lies within 16 MiB of the short one's."""
    runs = {}
    for length in (short, minutes):
        run = runs[length] = service_download(length, 0, aligned=True)
        print("aligned, %d min: %.1f s to complete, %.1f s CPU, peak RSS %.1f MiB" %
              (length, run["seconds"], run["cpu_s"], run["peak_rss_MiB"]))
    growth = runs[minutes]["peak_rss_MiB"] - runs[short]["peak_rss_MiB"]
    print("aligned peak RSS, %d min minus %d min: %.1f MiB (goal: at most 16)" % (minutes, short, growth))
    return 0 if growth <= 16 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--short", type=int, default=10, help="the shorter session of the memory comparison")
    parser.add_argument("--aligned", action="store_true", help="the aligned outputs' memory instead")
    arguments = parser.parse_args()
    if not os.environ.get("QUENNET_BENCH_NETNS"):
        os.environ["QUENNET_BENCH_NETNS"] = "1"
        netns = os.path.join(ROOT, "tests", "in_netns.sh")
        if subprocess.run([netns, "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            os.execv(netns, [netns, sys.executable] + sys.argv)
    build = os.path.abspath(arguments.build)
    os.environ.setdefault("QUENNET_BIN", os.path.join(build, "bin", "quennet"))
    os.environ.setdefault("USBSIM_LIB", os.path.join(build, "lib", "libusbsim.so"))
    os.environ.setdefault("SENSOR_SIM", os.path.join(build, "bin", "sensor-sim"))

    if arguments.aligned:
        return aligned_memory(arguments.minutes, arguments.short)
    link_mb_s, link_cpu, link_mb = link_baseline(build, arguments.minutes)
    print("link alone, %d min (%.1f MB): %.1f MB/s, link threads %.1f ms CPU per MB" %
          (arguments.minutes, link_mb, link_mb_s, link_cpu))
    runs = {}
    for minutes, throttle, repeat in ((arguments.minutes, 0, 3), (arguments.short, 0, 1),
                                      (arguments.minutes, int(FULL_SPEED_BYTES_PER_SECOND), 1),
                                      (arguments.short, int(FULL_SPEED_BYTES_PER_SECOND), 1)):
        # The unthrottled long run, compared with the link's mean of three, is the median of three.
        results = sorted((service_download(minutes, throttle) for _ in range(repeat)), key=lambda r: r["MB_per_s"])
        result = results[len(results) // 2]
        runs[(minutes, throttle)] = result
        print("service, %d min%s: %.1f MB (%d records) in %.2f s = %.1f MB/s, %.1f ms CPU per MB, peak RSS %.1f MiB" %
              (minutes, " throttled to full speed" if throttle else "", result["MB"], result["records"],
               result["seconds"], result["MB_per_s"], result["cpu_ms_per_MB"], result["peak_rss_MiB"]))
    full = runs[(arguments.minutes, 0)]
    slow = runs[(arguments.minutes, int(FULL_SPEED_BYTES_PER_SECOND))]
    for title, run in (("unthrottled", full), ("throttled", slow)):
        print("where the CPU goes (ms per MB, %d min %s; thread names without their numbers):" %
              (arguments.minutes, title))
        for name, value in sorted(run["per_thread_ms_per_MB"].items(), key=lambda item: -item[1]):
            if value >= 0.05:
                print("  %-20s %8.2f" % (name, value))
    # At full speed, from the run throttled to it (more wake-ups per MB than an unthrottled run).
    cores = max(full["cpu_ms_per_MB"], slow["cpu_ms_per_MB"]) / 1e3 * FULL_SPEED_BYTES_PER_SECOND / 1e6
    slower = link_mb_s / full["MB_per_s"]
    throttled = runs[(arguments.minutes, int(FULL_SPEED_BYTES_PER_SECOND))]["peak_rss_MiB"] - \
        runs[(arguments.short, int(FULL_SPEED_BYTES_PER_SECOND))]["peak_rss_MiB"]
    print("link alone / service: %.2fx (goal: at most 4)" % slower)
    print("cores at full-speed USB: %.3f (goal: at most 0.2)" % cores)
    print("peak RSS, throttled, %d min minus %d min: %.1f MiB (goal: at most 8)" %
          (arguments.minutes, arguments.short, throttled))
    print("peak RSS, unthrottled, %d min minus %d min: %.1f MiB" %
          (arguments.minutes, arguments.short, full["peak_rss_MiB"] - runs[(arguments.short, 0)]["peak_rss_MiB"]))
    return 0 if slower <= 4 and cores <= 0.2 and throttled <= 8 else 1


if __name__ == "__main__":
    sys.exit(main())
