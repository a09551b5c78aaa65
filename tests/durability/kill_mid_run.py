#!/usr/bin/env python3
"""A run killed with SIGKILL part way leaves every log and trace line it wrote, each one whole.

Each log line, and each line of the bus trace (-trace), reaches its file in one write, so
whatever instant the process dies at, the file holds the lines of every instruction that
completed and no part of any other. The console keeps pace the same way: with -verbose into a
pipe, as a CI job reads it, each line arrives as it is made, not when the run ends.

  kill_mid_run.py [<emulator> ...] <kaprel> <folder of the simulated bench>

A Windows build runs under the emulator's words, and finds the bench's DLLs along WINEPATH.
"""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_e2e import bus_frames, windows_path  # noqa: E402  (the end-to-end runner's trace reader)

LINE = re.compile(r"^\d\d:\d\d:\d\d:##\[COMMENT\] line (\d+) of a long soak run\.##$")
FRAME = re.compile(r"^can0 01ABCDEF#([0-9A-F]{2})55 ([TR])$")


def run_until(args, path, size, env=None):
    """Starts Kaprel, kills it once `path` holds `size` bytes, and answers what the file holds."""
    run = subprocess.Popen(args, stdout=subprocess.DEVNULL, env=env)
    deadline = time.time() + 60
    while time.time() < deadline and (not os.path.exists(path) or os.path.getsize(path) < size):
        time.sleep(0.01)
    run.send_signal(signal.SIGKILL)
    run.wait()
    return open(path, "rb").read()


def check_log(command, work):
    script = os.path.join(work, "soak.scr")
    with open(script, "w") as f:
        f.write("FOR VAR1 IN 1 TO 100000000;\n  LOG line $VAR1 of a long soak run;\nROF;\n")
    log = os.path.join(work, "log.txt")
    data = run_until(command + ["-i", script, "-log", log], log, 2_000_000)
    if not data.endswith(b"\n"):
        print("the log ends inside a line")
        return False
    lines = data.decode().split("\n")[:-1]
    header, body = lines[:3], lines[3:]
    if not header[0].startswith("Kaprel Log ") or header[1] != "-" * 32 or header[2] != "":
        print("the header is not whole:", header)
        return False
    for expected, line in enumerate(body, start=1):
        m = LINE.match(line)
        if not m or int(m.group(1)) != expected:
            print(f"line {expected + 3} is not the line of pass {expected}: {line!r}")
            return False
    if len(body) < 1000:
        print(f"only {len(body)} lines were written before the kill")
        return False
    print(f"log: {len(body)} whole lines, consecutive from pass 1")
    return True


def check_trace(command, sim, work):
    """Each pass sends a frame whose first byte counts the passes, and takes it back."""
    script = os.path.join(work, "can_soak.scr")
    with open(script, "w") as f:
        f.write("USECAN CAN1;\nFOR VAR1 IN 1 TO 100000000;\n  SNDCAN CAN1, 0x1ABCDEF, VAR1, 0x55;\n"
                "  WAITCAN CAN1, 0x1ABCDEF, *, 0x55, 100;\nROF;\n")
    trace = os.path.join(work, "bus.log")
    env = dict(os.environ, LD_LIBRARY_PATH=sim, WINEPATH=windows_path(sim))
    env.pop("KAPREL_SIM_SCENARIO", None)
    data = run_until(command + ["-i", script, "-nolog", "-trace", trace], trace, 1_000_000, env)
    if not data.endswith(b"\n"):
        print("the trace ends inside a line")
        return False
    lines = bus_frames(data)
    if lines is None:
        return False
    for number, line in enumerate(lines):
        m = FRAME.match(line)
        passed = number // 2 + 1
        direction = "T" if number % 2 == 0 else "R"
        if not m or int(m.group(1), 16) != passed % 256 or m.group(2) != direction:
            print(f"trace line {number + 1} is not the {direction} line of pass {passed}: {line!r}")
            return False
    if len(lines) < 1000:
        print(f"only {len(lines)} trace lines were written before the kill")
        return False
    print(f"trace: {len(lines)} whole lines, sent and received in turn from pass 1")
    return True


def check_console(command, work):
    """The first line must arrive while the run still sleeps for a minute after it."""
    script = os.path.join(work, "live.scr")
    with open(script, "w") as f:
        f.write("LOG first line;\nSLEEP 60000;\nLOG after the sleep;\n")
    log = os.path.join(work, "live-log.txt")
    run = subprocess.Popen(command + ["-i", script, "-log", log, "-verbose"],
                           stdout=subprocess.PIPE)
    seen = b""
    deadline = time.time() + 40
    while b"first line" not in seen and time.time() < deadline and run.poll() is None:
        ready, _, _ = select.select([run.stdout], [], [], 1)
        if ready:
            seen += os.read(run.stdout.fileno(), 4096)
    ended = run.poll() is not None
    run.send_signal(signal.SIGKILL)
    run.wait()
    run.stdout.close()
    if b"first line" not in seen or ended:
        print("the console's first line did not arrive while the run went on:", seen)
        return False
    print("console: the first line arrived while the run went on")
    return True


def main():
    command = sys.argv[1:-2] + [os.path.abspath(sys.argv[-2])]
    sim = os.path.abspath(sys.argv[-1])
    with tempfile.TemporaryDirectory(prefix="kaprel-kill-") as work:
        log_ok = check_log(command, work)
        trace_ok = check_trace(command, sim, work)
        console_ok = check_console(command, work)
        return 0 if log_ok and trace_ok and console_ok else 1


if __name__ == "__main__":
    sys.exit(main())
