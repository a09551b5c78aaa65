#!/usr/bin/python3
"""Kaprel's DBC reader and signal coding against Debian's canmatrix, an independent implementation.

canmatrix writes a database with a message for each kind of signal (byte orders, signs, lengths 1
to 64, factors and offsets as decimals, float and double) and loads it back; Kaprel's dbc_peer
loads the same file. For thousands of random payloads per message, the physical value canmatrix
decodes is the one Kaprel decodes, to the last digit; for thousands of random raw values, the
payload Kaprel encodes from the physical value canmatrix gives is one canmatrix decodes to that
raw value. Values half a step off, or one step past the raw range, Kaprel refuses. Through the
whole program: a script sets random physical values with SETSIG and sends each message with
SNDCAN on the simulated bench; the frames read back from -trace are what canmatrix decodes to
the values set. And the other way: frames canmatrix encodes arrive on the bench, and XWAITSIG
passes each when waiting for the value encoded, and times out showing that value when waiting
for anything else.
"""
import argparse
import decimal
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")  # the packaged canmatrix's SyntaxWarnings
import canmatrix  # noqa: E402
import canmatrix.formats  # noqa: E402

D = decimal.Decimal
ROUNDS = 2000

# (name, little endian, signed, length, factor, offset, float)
KINDS = [
    ("IntelU1", True, False, 1, "1", "0", False),
    ("IntelU8", True, False, 8, "1", "0", False),
    ("IntelS12", True, True, 12, "0.1", "0", False),
    ("IntelU30", True, False, 30, "0.05", "1.5", False),
    ("IntelS33", True, True, 33, "0.001", "-100", False),
    ("IntelU64", True, False, 64, "1", "0", False),
    ("IntelS64", True, True, 64, "0.5", "0", False),
    ("MotoU16", False, False, 16, "0.125", "0", False),
    ("MotoS13", False, True, 13, "0.5", "-40", False),
    ("MotoU37", False, False, 37, "0.001", "-100", False),
    ("MotoS7", False, True, 7, "0.25", "10", False),
    ("MotoU64", False, False, 64, "1", "0", False),
    ("MotoS64", False, True, 64, "1", "0", False),
    ("IntelFloat", True, True, 32, "1", "0", True),
    ("MotoFloat", False, True, 32, "1", "0", True),
    ("IntelDouble", True, True, 64, "1", "0", True),
]


def build_database(path, rng):
    db = canmatrix.CanMatrix()
    for index, (name, little, signed, length, factor, offset, is_float) in enumerate(KINDS):
        frame = canmatrix.Frame("Msg" + name,
                                arbitration_id=canmatrix.ArbitrationId(id=0x100 + index,
                                                                       extended=index % 2 == 1),
                                size=8)
        if index % 2 == 1:
            frame.arbitration_id = canmatrix.ArbitrationId(id=0x10000 + index, extended=True)
        # Internal start bit: the lowest bit (Intel) or, in the big-endian numbering, the highest.
        start = rng.randint(0, 64 - length)
        frame.add_signal(canmatrix.Signal(name, start_bit=start, size=length,
                                          is_little_endian=little, is_signed=signed,
                                          factor=D(factor), offset=D(offset), is_float=is_float,
                                          unit="u"))
        db.add_frame(frame)
    canmatrix.formats.dumpp({"": db}, path)
    return canmatrix.formats.loadp_flat(path)


def plain(value):
    text = format(value.normalize() if value != 0 else D(0), "f")
    return text


class Peer:
    def __init__(self, program, dbc):
        self.process = subprocess.Popen([program, dbc], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def ask(self, lines):
        out, _ = self.process.communicate("".join(line + "\n" for line in lines))
        if self.process.returncode != 0:
            sys.exit("dbc_peer failed:\n" + out)
        return out.splitlines()


def same_value(kaprel_text, theirs, signal):
    if signal.is_float:
        ours = float(kaprel_text)
        theirs = float(theirs)
        if math.isnan(ours) or math.isnan(theirs):
            return math.isnan(ours) and math.isnan(theirs)
        if signal.size == 32:
            return struct.pack("<f", ours) == struct.pack("<f", theirs)
        return ours == theirs
    return D(kaprel_text) == D(theirs)


def raw_bounds(signal):
    if signal.is_signed:
        return -(1 << (signal.size - 1)), (1 << (signal.size - 1)) - 1
    return 0, (1 << signal.size) - 1


def random_value(signal, rng):
    """A physical value the signal holds: of a random raw value, or a random float's."""
    if signal.is_float:
        return D(repr(rng.uniform(-1e6, 1e6)))
    low, high = raw_bounds(signal)
    return signal.raw2phys(rng.randint(low, high))


SCRIPT_ROUNDS = 60  # SETSIG and SNDCAN for each: within the 2048 instructions of a run


def compare_sent_frames(args, path, frames, rng):
    """SETSIG then SNDCAN of random values on the bench; canmatrix decodes the frames sent."""
    lines, expected = ["USECAN CAN1;"], []
    for frame in frames:
        signal = frame.signals[0]
        for _ in range(SCRIPT_ROUNDS):
            value = random_value(signal, rng)
            lines.append("!SETSIG CAN1, _%s.%s, %s;" % (frame.name, signal.name, plain(value)))
            lines.append("!SNDCAN CAN1, _%s;" % frame.name)
            expected.append((frame, signal, value))
    work = os.path.dirname(path)
    script, trace = os.path.join(work, "set.scr"), os.path.join(work, "set.trace")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, LD_LIBRARY_PATH=args.sim_dir)
    run = subprocess.run([args.kaprel, "-dbc", path, "-i", script, "-nolog", "-trace", trace],
                         env=env, capture_output=True, text=True)
    if not run.stdout.rstrip().endswith("There were 0 errors."):
        sys.exit("kaprel refused the script:\n" + run.stdout)
    with open(trace) as f:
        sent = [line.split()[2] for line in f if line.rstrip().endswith(" T")]
    if len(sent) != len(expected):
        sys.exit("%d frames sent for %d values set" % (len(sent), len(expected)))
    differences = 0
    for frame_text, (frame, signal, value) in zip(sent, expected):
        identifier, data = frame_text.split("#")
        decoded = frame.decode(bytes.fromhex(data))[signal.name].phys_value
        good = int(identifier, 16) == frame.arbitration_id.id and (
            same_value(str(decoded), float(value), signal) if signal.is_float
            else D(decoded) == value)
        if not good:
            differences += 1
            if differences <= 5:
                print("SETSIG %s=%s: sent %s, canmatrix decodes %s" % (signal.name, value,
                                                                      frame_text, decoded))
    print("%d values set by SETSIG and sent by SNDCAN compared with canmatrix: %d differences"
          % (len(expected), differences))
    return differences


WAIT_ROUNDS = 60  # frames per signal kind that XWAITSIG judges: 960 waits of a run


def run_waits(args, path, scenario, lines, name):
    """Runs the XWAITSIG script on the bench's instant clock; answers its log's lines."""
    work = os.path.dirname(path)
    script, log = os.path.join(work, name + ".scr"), os.path.join(work, name + ".log")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, LD_LIBRARY_PATH=args.sim_dir, KAPREL_SIM_SCENARIO=scenario,
               KAPREL_SIM_INSTANT="1")
    run = subprocess.run([args.kaprel, "-dbc", path, "-i", script, "-log", log],
                         env=env, capture_output=True, text=True)
    if not run.stdout.rstrip().endswith("There were 0 errors."):
        sys.exit("kaprel refused the script:\n" + run.stdout)
    with open(log) as f:
        return [line for line in f if "XWAITSIG" in line]


def compare_waits(args, path, frames, rng):
    """Frames canmatrix encodes arrive on the bench; XWAITSIG judges the signal in each.

    Waiting for the value canmatrix encoded (or the range of that one value), every wait must
    pass; waiting for anything but that value, every wait must time out, showing the value seen
    as canmatrix decodes it.
    """
    scenario_lines, sent = [], []
    for frame in frames:
        signal = frame.signals[0]
        for _ in range(WAIT_ROUNDS):
            value = random_value(signal, rng)
            data = frame.encode({signal.name: value})
            # One frame each 10 ms, 5 ms into its slot.
            scenario_lines.append("can 1 after %d %s %s" % (
                10 * len(sent) + 5, hex(frame.arbitration_id.id),
                " ".join(hex(b) for b in data)))
            decoded = frame.decode(data)[signal.name].phys_value
            sent.append((frame, signal, D(str(decoded)) if not signal.is_float else decoded))
    scenario = os.path.join(os.path.dirname(path), "frames.scenario")
    with open(scenario, "w") as f:
        f.write("\n".join(scenario_lines) + "\n")

    met = ["USECAN CAN1;"]
    for i, (frame, signal, value) in enumerate(sent):
        written = plain(D(str(value)))
        expectation = written if i % 2 == 0 else "[%s..%s]" % (written, written)
        met.append("XWAITSIG CAN1, _%s.%s, %s, 1000;" % (frame.name, signal.name, expectation))
    # Each wait lasts its 10 ms slot and sees the one frame in it.
    missed = ["USECAN CAN1;"]
    for frame, signal, value in sent:
        written = plain(D(str(value)))
        missed.append("XWAITSIG CAN1, _%s.%s, ]%s..%s[, 10;"
                      % (frame.name, signal.name, written, written))

    differences = 0
    passed = run_waits(args, path, scenario, met, "met")
    for line, (frame, signal, value) in zip(passed, sent):
        if " SUCCESS: " not in line:
            differences += 1
            if differences <= 5:
                print("XWAITSIG of %s=%s: %s" % (signal.name, value, line.rstrip()))
    differences += abs(len(passed) - len(sent))
    timed_out = run_waits(args, path, scenario, missed, "missed")
    for line, (frame, signal, value) in zip(timed_out, sent):
        seen = line.split("Last seen: ", 1)[1].split()[0] if "Last seen: " in line else None
        if "(timeout)" not in line or seen is None or not same_value(seen, value, signal):
            differences += 1
            if differences <= 5:
                print("XWAITSIG outside %s=%s: %s" % (signal.name, value, line.rstrip()))
    differences += abs(len(timed_out) - len(sent))
    print("%d frames judged by XWAITSIG as canmatrix encoded them, each met and missed: "
          "%d differences" % (len(sent), differences))
    return differences


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", required=True)
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--sim-dir", required=True)
    parser.add_argument("--seed", type=int, default=38)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "kinds.dbc")
        db = build_database(path, rng)
        frames = [db.frame_by_name("Msg" + kind[0]) for kind in KINDS]

        # Decoding: random payloads.
        requests, expected = [], []
        for frame in frames:
            signal = frame.signals[0]
            for _ in range(ROUNDS):
                payload = bytes(rng.getrandbits(8) for _ in range(8))
                requests.append("decode %s %s" % (frame.name, payload.hex()))
                expected.append((frame, signal, frame.decode(payload)[signal.name].phys_value))
        answers = Peer(args.peer, path).ask(requests)
        differences = 0
        for answer, (frame, signal, theirs) in zip(answers, expected):
            ours = answer.split("=", 1)[1]
            if not same_value(ours, theirs, signal):
                differences += 1
                if differences <= 5:
                    print("decode %s: Kaprel %s, canmatrix %s" % (frame.name, ours, theirs))

        # Encoding: physical values of random raw values, and values the signal cannot hold.
        requests, expected = [], []
        for frame in frames:
            signal = frame.signals[0]
            if signal.is_float:
                for _ in range(ROUNDS):
                    value = D(repr(rng.uniform(-1e6, 1e6)))
                    requests.append("encode %s %s=%s" % (frame.name, signal.name, plain(value)))
                    expected.append((frame, signal, "value", value))
                continue
            low, high = raw_bounds(signal)
            for _ in range(ROUNDS):
                raw = rng.randint(low, high)
                value = signal.raw2phys(raw)
                requests.append("encode %s %s=%s" % (frame.name, signal.name, plain(value)))
                expected.append((frame, signal, "raw", raw))
            step = D(signal.factor)
            if step != 1:
                requests.append("encode %s %s=%s" % (frame.name, signal.name,
                                                     plain(signal.raw2phys(low) + step / 2)))
                expected.append((frame, signal, "refused", "not-on-step"))
            for raw in (low - 1, high + 1):
                requests.append("encode %s %s=%s" % (frame.name, signal.name,
                                                     plain(signal.raw2phys(raw))))
                expected.append((frame, signal, "refused", "outside-raw"))
        answers = Peer(args.peer, path).ask(requests)
        for answer, (frame, signal, what, value) in zip(answers, expected):
            if what == "refused":
                good = answer == "refused %s %s" % (signal.name, value)
            elif answer.startswith("refused ") or answer.startswith("bad request "):
                good = False
            else:
                decoded = frame.decode(bytes.fromhex(answer))[signal.name]
                if what == "raw":
                    good = decoded.raw_value == value
                else:
                    good = same_value(str(decoded.phys_value), float(value), signal)
            if not good:
                differences += 1
                if differences <= 10:
                    print("encode %s=%s (%s): Kaprel answered %s" % (signal.name, value, what,
                                                                     answer))
        checked = len(KINDS) * ROUNDS * 2
        print("%d values of %d signal kinds compared with canmatrix: %d differences"
              % (checked, len(KINDS), differences))
        differences += compare_sent_frames(args, path, frames, rng)
        differences += compare_waits(args, path, frames, rng)
        return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
