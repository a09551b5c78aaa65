#!/usr/bin/env python3
"""Reads Kaprel's trace of an end-to-end script back with readers that do not share its code.

  read_back.py --kaprel K --sim S --python PY script.scr
      python-can's candump log reader (PY is an interpreter with Debian's python3-can) and
      can-utils' log2asc
  read_back.py --kaprel K --sim S --guest "guest.py --cache DIR --guest-exit BIN" script.scr
      canplayer replays the trace onto vcan0 in the SocketCAN tests' guest while candump
      records it

The script runs on the simulated bench through run_e2e.py, which also checks its `# bus:` lines:
what the trace holds, without time stamps. Every reader must give those frames, in that order:
the interface, the identifier and whether it is extended, the data and the direction (candump
records no direction, and replays every frame onto one interface).
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUS = re.compile(r"^# bus: (\S+) ([0-9A-F]+)#([0-9A-F]*) ([RT])$")

PYTHON_CAN_READER = """
import sys
import can
for m in can.CanutilsLogReader(sys.argv[1]):
    print(m.channel, format(m.arbitration_id, "X"), "ext" if m.is_extended_id else "std",
          bytes(m.data).hex().upper(), "R" if m.is_rx else "T")
"""

# "   0.000123 1  1ABCDEFx        Rx   d 3 01 02 03"
ASC_FRAME = re.compile(r"^\s*\d+\.\d+\s+(\d+)\s+([0-9A-F]+)(x?)\s+(Rx|Tx)\s+d\s+(\d)((?:\s+[0-9A-F]{2})*)\s*$")


def bus_lines(script):
    """The script's # bus: lines as (interface, identifier as written, data, direction)."""
    lines = []
    with open(script, encoding="latin-1") as f:
        for line in f:
            m = BUS.match(line.rstrip("\n"))
            if m:
                lines.append(m.groups())
    return lines


def as_read(interface, ident, data, direction):
    """A frame as the readers give it: an identifier of more than three digits is extended."""
    return (interface, format(int(ident, 16), "X"), "ext" if len(ident) > 3 else "std", data,
            direction)


def python_can_frames(python, trace):
    out = subprocess.run([python, "-c", PYTHON_CAN_READER, trace], capture_output=True, text=True,
                         check=True).stdout
    return [tuple(line.split(" ")) for line in out.splitlines()]


def log2asc_frames(trace, interfaces):
    """log2asc numbers the interfaces named on its command line from 1."""
    out = subprocess.run(["log2asc", "-I", trace, *interfaces], capture_output=True, text=True,
                         check=True).stdout
    frames = []
    for line in out.splitlines():
        m = ASC_FRAME.match(line)
        if not m:
            continue
        channel, ident, extended, direction, count, data = m.groups()
        data = data.replace(" ", "")
        if int(count) != len(data) // 2:
            raise SystemExit(f"log2asc: the length does not match the data: {line!r}")
        frames.append((interfaces[int(channel) - 1], ident, "ext" if extended else "std", data,
                       "R" if direction == "Rx" else "T"))
    return frames


def canplayer_frames(guest, trace, interfaces):
    out = subprocess.run([sys.executable, *shlex.split(guest), "canplayer", trace, *interfaces],
                         capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stdout, out.stderr)
        raise SystemExit("canplayer did not replay the trace in the guest")
    return out.stdout.splitlines()


def compare(reader, expected, actual):
    if expected == actual:
        print(f"{reader}: {len(actual)} frames as expected")
        return True
    print(f"--- {reader}: expected")
    print("\n".join(" ".join(f) for f in expected))
    print(f"--- {reader}: read")
    print("\n".join(" ".join(f) for f in actual))
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--python", help="an interpreter that has python-can")
    parser.add_argument("--guest", help="guest.py and its options, to replay with canplayer")
    parser.add_argument("script")
    options = parser.parse_args()

    lines = bus_lines(options.script)
    if not lines:
        raise SystemExit("the script has no # bus: lines")
    expected = [as_read(*line) for line in lines]
    interfaces = sorted({line[0] for line in lines})
    with tempfile.TemporaryDirectory(prefix="kaprel-trace-") as work:
        trace = os.path.join(work, "bus.log")
        run = subprocess.run([sys.executable, os.path.join(HERE, "..", "e2e", "run_e2e.py"),
                              "--kaprel", options.kaprel, "--sim", options.sim,
                              "--keep-bus-trace", trace, options.script])
        ok = run.returncode == 0 and os.path.exists(trace)
        if ok and options.python:
            ok &= compare("python-can", expected, python_can_frames(options.python, trace))
            ok &= compare("log2asc", expected, log2asc_frames(trace, interfaces))
        if ok and options.guest:
            # candump writes identifiers as the trace does: 3 digits, or 8 for extended ones.
            on_vcan0 = [(f"vcan0 {ident}#{data}",) for _, ident, data, _ in lines]
            replayed = [(line,) for line in canplayer_frames(options.guest, trace, interfaces)]
            ok &= compare("candump of canplayer's replay", on_vcan0, replayed)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
