#!/usr/bin/env python3
"""A run killed with SIGKILL part way leaves every log line it wrote, each one whole.

Each log line reaches the file in one write, so whatever instant the process dies at, the log
holds the lines of every instruction that completed and no part of any other.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

LINE = re.compile(r"^\d\d:\d\d:\d\d:##\[COMMENT\] line (\d+) of a long soak run\.##$")


def main():
    # kill_mid_run.py [<emulator> ...] <kaprel>
    command = sys.argv[1:-1] + [os.path.abspath(sys.argv[-1])]
    with tempfile.TemporaryDirectory(prefix="kaprel-kill-") as work:
        script = os.path.join(work, "soak.scr")
        with open(script, "w") as f:
            f.write("FOR VAR1 IN 1 TO 100000000;\n  LOG line $VAR1 of a long soak run;\nROF;\n")
        log = os.path.join(work, "log.txt")
        run = subprocess.Popen(command + ["-i", script, "-log", log], stdout=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline and (not os.path.exists(log) or os.path.getsize(log) < 2_000_000):
            time.sleep(0.01)
        run.send_signal(signal.SIGKILL)
        run.wait()

        data = open(log, "rb").read()
        if not data.endswith(b"\n"):
            print("the log ends inside a line")
            return 1
        lines = data.decode().split("\n")[:-1]
        header, body = lines[:3], lines[3:]
        if not header[0].startswith("Kaprel Log ") or header[1] != "-" * 32 or header[2] != "":
            print("the header is not whole:", header)
            return 1
        for expected, line in enumerate(body, start=1):
            m = LINE.match(line)
            if not m or int(m.group(1)) != expected:
                print(f"line {expected + 3} is not the line of pass {expected}: {line!r}")
                return 1
        if len(body) < 1000:
            print(f"only {len(body)} lines were written before the kill")
            return 1
        print(f"{len(body)} whole lines, consecutive from pass 1")
        return 0


if __name__ == "__main__":
    sys.exit(main())
