"""Checks a download job's output files against the emulator's recorded signals (docs/usb-simulation.md).

Run by the download job tests with Debian's python3 and python3-numpy:

  download_check.py csv FILE --serial N --t0 T --dt D [--rows MIN MAX] --lowg-hz F --mag-hz F --highg-hz F
                    [--outputs accel,gyro,mag,highg]
      Row k of the CSV file stands for true time T + k D. Every column of an output the session holds must
      lie within one raw count plus the linear-interpolation error of the signal at that time; columns of an
      output it does not hold are 0. With --rows the file holds MIN to MAX rows.
  download_check.py r1k FILE --csv CSVFILE --serial N
      The R1K file (read from docs/FileIO/RnK-R1K.md) is finished, holds one source named
      "Nexil:Kestrix:1.0.0:" + serial with channels 0, 1, 2 and 4, one sample per source frame, as many
      source frames as the CSV file has rows, with the same values as float32.

  download_check.py dump PREFIX --serial N --t0 E --lowg-hz F --mag-divisor D --highg-hz F
                    [--outputs LIST] [--beacon-hz R]
      The debug dumps PREFIX + ".lowg-accel.csv" etc. of a session whose first sample lies at E (true time, no
      drift): each output's dump holds the recorded integers exactly (halves rounded away from zero) under the
      header "x,y,z", magnetometer sample m at low-g sample m (D + 1) + D; dumps of outputs not recorded are
      absent; the timing dumps hold "index,timestamp" and integer pairs; with --beacon-hz the hard-sync dump holds
      its header and per beacon frame n (consecutive) the arrival tick round(n / R x 16e6), every line ended by
      a comma after its four values.

Exit status 0 when every check holds; otherwise the failures are printed and the status is 1.
"""

import argparse
import math
import struct
import sys

import numpy as np

# Output number (bit of its flag), raw unit in SI, full scale in raw counts.
OUTPUTS = {
    "accel": (0, 2.0 ** -11 * 9.80665, 4000.0),
    "gyro": (1, 0.001065, 3000.0),
    "mag": (5, 0.15e-6, 500.0),
    "highg": (7, 9.80665 / 20.5, 1000.0),
}
CSV_COLUMNS = ["accel", "gyro", "mag", "highg"]  # three columns each, in this order
R1K_CHANNELS = [0, 1, 2, 4]
HEADER = "x,y,z,gyro_x,gyro_y,gyro_z,mag_x,mag_y,mag_z,highg_acc_x,highg_acc_y,highg_acc_z"


def signal(serial, output, axis, t):
    """The recorded signal of an axis, unrounded, and its amplitude and frequency."""
    _, _, full_scale = OUTPUTS[output]
    o = OUTPUTS[output][0]
    amplitude = full_scale * (1 + (serial + 3 * o + axis) % 4) / 4.0
    frequency = 0.25 + 0.125 * ((serial + 5 * o + 2 * axis) % 8)
    phase = 2.0 * math.pi * ((serial + 7 * o + 3 * axis) % 12) / 12.0
    return amplitude * np.sin(2.0 * math.pi * frequency * t + phase), amplitude, frequency


def read_csv(path, failures):
    with open(path, "r", encoding="ascii") as f:
        lines = f.read().split("\n")
    if lines[0] != HEADER:
        failures.append("header %r" % lines[0])
    rows = [line for line in lines[1:] if line != ""]
    if lines[-1] != "":
        failures.append("the file does not end with a newline")
    values = np.zeros((len(rows), 12), dtype=np.float64)
    for k, line in enumerate(rows):
        fields = line.split(",")
        if len(fields) != 13 or fields[12] != "":
            failures.append("row %d is not twelve values each followed by a comma: %r" % (k, line))
            break
        values[k] = [float(x) for x in fields[:12]]
    return values


def check_csv(args, failures):
    values = read_csv(args.file, failures)
    if args.rows is not None and not args.rows[0] <= len(values) <= args.rows[1]:
        failures.append("%d rows instead of %d to %d" % (len(values), args.rows[0], args.rows[1]))
    if len(values) == 0:
        failures.append("no rows")
        return
    present = set(args.outputs.split(","))
    rates = {"accel": args.lowg_hz, "gyro": args.lowg_hz, "mag": args.mag_hz, "highg": args.highg_hz}
    t = args.t0 + np.arange(len(values)) * args.dt
    for block, output in enumerate(CSV_COLUMNS):
        _, unit, _ = OUTPUTS[output]
        for axis in range(3):
            column = values[:, 3 * block + axis]
            name = "%s axis %d" % (output, axis)
            if output not in present:
                if np.any(column != 0.0):
                    failures.append("%s: not recorded, yet not 0" % name)
                continue
            expected, amplitude, frequency = signal(args.serial, output, axis, t)
            h = 1.0 / rates[output]
            tolerance = 1.0 + amplitude * (2.0 * math.pi * frequency * h) ** 2 / 8.0
            error = np.abs(column / unit - expected)
            worst = int(np.argmax(error))
            if error[worst] > tolerance:
                bad = np.nonzero(error > tolerance)[0]
                failures.append("%s: %d rows off, first row %d (%.3f instead of %.3f), worst row %d by %.3f counts "
                                "(tolerance %.3f)" % (name, len(bad), bad[0], column[bad[0]] / unit,
                                                      expected[bad[0]], worst, error[worst], tolerance))


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def header_field(self, ident, size):
        got_id, got_size = self.take("HI")
        if (got_id, got_size) != (ident, size):
            raise ValueError("header field (%d, %d) instead of (%d, %d)" % (got_id, got_size, ident, size))

    def skip_format(self):
        self.take("H")
        for _ in range(self.take("I")):
            self.take("HI")
            block_length = self.take("I")
            self.at += block_length

    def string(self):
        length = self.take("I")
        text = self.data[self.at:self.at + length - 4].decode("utf-8")
        self.at += length - 4
        return text


def read_r1k(path):
    """(source name, channel ids, list of source-frame sample arrays) of a finished R1K file with one source."""
    with open(path, "rb") as f:
        r = Reader(f.read())
    if r.take("i") != 2:
        raise ValueError("not version 2")
    r.header_field(170, 4)
    if r.take("I") != 1:
        raise ValueError("not one source set")
    r.header_field(252, 4)
    frame_count = r.take("I")
    r.header_field(255, 8)
    r.take("q")
    r.header_field(3580, 4)
    r.take("I")
    r.header_field(223, 16)
    r.at += 16
    r.header_field(16, 8)
    index_position = r.take("Q")
    if index_position == 0xFFFFFFFFFFFFFFFF:
        raise ValueError("the file was not finished")
    r.header_field(208, 8)
    first_frame = r.take("Q")
    r.take("H")
    r.take("I")  # the source-info header's field
    r.skip_format()
    r.take("I")
    if r.take("I") != 1:
        raise ValueError("not one set in the source info")
    r.skip_format()
    r.take("I")
    name = r.string()
    r.string()
    r.take("qqq")
    r.take("I")
    r.skip_format()
    channels = [r.take("I") for _ in range(r.take("I"))]
    if r.at != first_frame:
        raise ValueError("the first frame is not where the header says")
    r.at = index_position
    if r.take("I") != frame_count:
        raise ValueError("index and frame count disagree")
    samples = []
    for frame in range(frame_count):
        number, position = r.take("IQ")
        frames = Reader(r.data)
        frames.at = position
        if frames.take("HiI")[0] != 0xFFFF:
            raise ValueError("frame %d: no frame delimiter" % frame)
        if frames.take("HiI")[0] != 0xAAAA:
            raise ValueError("frame %d: no source delimiter" % frame)
        kind, _, count = frames.take("HiI")
        if kind != 0xDFAA:
            raise ValueError("frame %d: no sample block" % frame)
        for _ in range(count):
            entry_size, byte_count = frames.take("II")
            if entry_size != byte_count + 8:
                raise ValueError("frame %d: entry size %d for %d bytes" % (frame, entry_size, byte_count))
            block = Reader(frames.data[frames.at:frames.at + byte_count])
            frames.at += byte_count
            block_channels = [block.take("I") for _ in range(block.take("I"))]
            if block_channels != channels:
                raise ValueError("frame %d: channels %r" % (frame, block_channels))
            floats = np.frombuffer(block.data, dtype="<f4", offset=block.at)
            samples.append(floats)
    return name, channels, samples


def check_r1k(args, failures):
    try:
        name, channels, samples = read_r1k(args.file)
    except (ValueError, struct.error) as error:
        failures.append("R1K file: %s" % error)
        return
    if name != "Nexil:Kestrix:1.0.0:" + args.serial_text:
        failures.append("source name %r" % name)
    if channels != R1K_CHANNELS:
        failures.append("channels %r" % channels)
    csv_failures = []
    rows = read_csv(args.csv, csv_failures)
    failures.extend(csv_failures)
    if len(samples) != len(rows):
        failures.append("%d source frames, the CSV file %d rows" % (len(samples), len(rows)))
    for k, sample in enumerate(samples[:len(rows)]):
        if len(sample) != 12:
            failures.append("frame %d holds %d values, not one sample" % (k, len(sample)))
            break
        if not np.array_equal(sample, rows[k].astype(np.float32)):
            failures.append("frame %d: %r, the CSV row %r" % (k, sample, rows[k]))
            break


def read_lines(path, header, failures):
    """The lines of a dump after its header, or None when it is missing."""
    try:
        with open(path, "r", encoding="ascii") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    lines = text.split("\n")
    if lines[0] != header:
        failures.append("%s: header %r" % (path, lines[0]))
    if lines[-1] != "":
        failures.append("%s does not end with a newline" % path)
    return lines[1:-1]


def check_dump(args, failures):
    present = set(args.outputs.split(","))
    files = {"accel": ".lowg-accel.csv", "gyro": ".lowg-gyro.csv", "mag": ".lowg-mag.csv",
             "highg": ".highg-accel.csv"}
    for output, suffix in files.items():
        lines = read_lines(args.file + suffix, "x,y,z", failures)
        if output not in present:
            if lines is not None:
                failures.append("%s written for an output not recorded" % suffix)
            continue
        if lines is None:
            failures.append("%s missing" % suffix)
            continue
        values = np.array([[int(x) for x in line.split(",")] for line in lines], dtype=np.int64)
        k = np.arange(len(values))
        if output == "highg":
            t = args.t0 + k / args.highg_hz
        elif output == "mag":
            t = args.t0 + (k * (args.mag_divisor + 1) + args.mag_divisor) / args.lowg_hz
        else:
            t = args.t0 + k / args.lowg_hz
        for axis in range(3):
            exact, _, _ = signal(args.serial, output, axis, t)
            expected = (np.sign(exact) * np.floor(np.abs(exact) + 0.5)).astype(np.int64)
            bad = np.nonzero(values[:, axis] != expected)[0]
            if len(bad):
                failures.append("%s axis %d: %d values differ, first sample %d: %d instead of %d"
                                % (output, axis, len(bad), bad[0], values[bad[0], axis], expected[bad[0]]))
    for suffix, wanted in ((".lowg-timing.csv", present & {"accel", "gyro", "mag"}), (".highg-timing.csv",
                                                                                      present & {"highg"})):
        lines = read_lines(args.file + suffix, "index,timestamp", failures)
        if (lines is not None) != bool(wanted):
            failures.append("%s %s" % (suffix, "missing" if lines is None else "written without its outputs"))
        for line in lines or []:
            fields = line.split(",")
            if len(fields) != 2 or not all(field.lstrip("-").isdigit() for field in fields):
                failures.append("%s: line %r" % (suffix, line))
                break
    lines = read_lines(args.file + ".hard_sync.csv",
                       "frame_number,delivery_time,predicted_time,predicted_period", failures)
    if args.beacon_hz is None:
        if lines is not None:
            failures.append("hard-sync dump written without beacons")
        return
    if not lines:
        failures.append("hard-sync dump missing or empty")
        return
    first = None
    for n, line in enumerate(lines):
        fields = line.split(",")
        if len(fields) != 5 or fields[4] != "":
            failures.append("hard-sync line %r is not four values each followed by a comma" % line)
            break
        frame, tick = int(fields[0]), int(fields[1])
        first = frame if first is None else first
        if frame != first + n or tick != round(frame / args.beacon_hz * 16e6):
            failures.append("hard-sync line %d: %r" % (n, line))
            break


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["csv", "r1k", "dump"])
    parser.add_argument("file")
    parser.add_argument("--serial", type=int, required=True)
    parser.add_argument("--serial-text")
    parser.add_argument("--t0", type=float)
    parser.add_argument("--dt", type=float)
    parser.add_argument("--rows", type=int, nargs=2, metavar=("MIN", "MAX"))
    parser.add_argument("--lowg-hz", type=float)
    parser.add_argument("--mag-hz", type=float)
    parser.add_argument("--highg-hz", type=float)
    parser.add_argument("--outputs", default="accel,gyro,mag,highg")
    parser.add_argument("--csv")
    parser.add_argument("--mag-divisor", type=int)
    parser.add_argument("--beacon-hz", type=float)
    args = parser.parse_args()
    failures = []
    if args.kind == "csv":
        check_csv(args, failures)
    elif args.kind == "r1k":
        check_r1k(args, failures)
    else:
        check_dump(args, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
