#!/usr/bin/env python3
"""Runs one end-to-end script on the simulated bench and checks what it says it produces.

The script carries its expectations in comment lines, which Kaprel itself skips:

  # args: -verbose            extra command-line arguments
  # can: _PING 0x7DF 1        a line of the CAN message file handed over with -can
  # sim: io IO1 0 5           a line of the bench's scenario
  # backends: none            run without any back-end library ("partial": with an IO library
                              that lacks most entry points)
  # log: <line>               the log lines between header and footer, in order
  # frame: none               compare the whole log file instead (no header or footer implied)
  # out: <line>               the console output, line by line (default: the 0-error summary)
  # stderr: <line>            the standard error output, line by line (default: not compared)
  # trace: <line>             lines the bench's trace must contain; adjacent ones as one
                              unbroken run, runs in this order
  # no-trace: <text>          text the trace must not contain

Time stamps are compared as hh:mm:ss and the header's date as YYYY/MM/DD hh:mm. An expected
line may name a system's own error code: {load-error} is the code of a library that is not there.

A Windows build (kaprel.exe) runs under the --emulator command; the console's text mode writes
CR LF, which is compared as LF. The log file is compared byte for byte on every system.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(r"^# ?(args|can|sim|backends|log|frame|out|stderr|trace|no-trace):(?: (.*))?$")
HEADER = ["Kaprel Log YYYY/MM/DD hh:mm", "-" * 32, ""]
FOOTER = ["", "End Of Log"]
SYSTEM_CODES = {"posix": {"load-error": "2"},  # ENOENT
                "windows": {"load-error": "126"}}  # ERROR_MOD_NOT_FOUND


def normalise(text):
    text = re.sub(r"\d{4}/\d\d/\d\d \d\d:\d\d", "YYYY/MM/DD hh:mm", text)
    return re.sub(r"\d\d:\d\d:\d\d:(?=\[|##\[)", "hh:mm:ss:", text)


def lines_of(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def windows_path(path):
    """The path as a Windows program under Wine sees it: the root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def with_system_codes(lines, system):
    for name, code in SYSTEM_CODES[system].items():
        lines = [line.replace("{" + name + "}", code) for line in lines]
    return lines


def read_directives(script):
    found = {"trace-runs": []}
    previous = None
    with open(script, encoding="latin-1") as f:
        for raw in f:
            m = DIRECTIVE.match(raw.rstrip("\r\n"))
            kind = m.group(1) if m else None
            if m:
                found.setdefault(kind, []).append(m.group(2) or "")
            if kind == "trace":
                if previous != "trace":
                    found["trace-runs"].append([])
                found["trace-runs"][-1].append(m.group(2) or "")
            previous = kind
    return found


def find_run(trace, run, start):
    for i in range(start, len(trace) - len(run) + 1):
        if trace[i:i + len(run)] == run:
            return i + len(run)
    return -1


def compare(what, expected, actual):
    if expected == actual:
        return True
    print(f"--- {what}: expected")
    print("\n".join(expected))
    print(f"--- {what}: actual")
    print("\n".join(actual))
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--emulator", action="append", default=[],
                        help="a word of the command that runs a Windows build")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--partial", required=True)
    parser.add_argument("script")
    options = parser.parse_args()

    system = "windows" if options.kaprel.endswith(".exe") else "posix"
    host_path = windows_path if system == "windows" else os.path.abspath
    d = read_directives(options.script)
    with tempfile.TemporaryDirectory(prefix="kaprel-e2e-") as work:
        args = options.emulator + [os.path.abspath(options.kaprel), "-i", host_path(options.script)]
        for extra in d.get("args", []):
            args += shlex.split(extra)
        if "can" in d:
            with open(os.path.join(work, "messages.can"), "w") as f:
                f.write("\n".join(d["can"]) + "\n")
            args += ["-can", "messages.can"]
        args += ["-log", "log.txt"]

        env = dict(os.environ)
        backends = {"none": work, "partial": options.partial}.get(" ".join(d.get("backends", [])),
                                                                  options.sim)
        # Windows finds DLLs along PATH, which Wine extends by WINEPATH.
        env["WINEPATH" if system == "windows" else "LD_LIBRARY_PATH"] = host_path(backends)
        env["KAPREL_SIM_TRACE"] = host_path(os.path.join(work, "trace.txt"))
        if "sim" in d:
            with open(os.path.join(work, "scenario.txt"), "w") as f:
                f.write("\n".join(d["sim"]) + "\n")
            env["KAPREL_SIM_SCENARIO"] = host_path(os.path.join(work, "scenario.txt"))

        run = subprocess.run(args, cwd=work, env=env, capture_output=True, timeout=120)
        console = run.stdout.decode("latin-1")
        errors = run.stderr.decode("latin-1")
        if system == "windows":
            console = console.replace("\r\n", "\n")
            errors = errors.replace("\r\n", "\n")
        ok = True
        if run.returncode != 0:
            print(f"exit code {run.returncode}, expected 0")
            ok = False

        out = lines_of(normalise(console))
        expected_out = with_system_codes(d.get("out", ["", "There were 0 errors."]), system)
        ok &= compare("console", expected_out, out)

        if "stderr" in d:
            ok &= compare("stderr", with_system_codes(d["stderr"], system), lines_of(errors))

        log_path = os.path.join(work, "log.txt")
        # Bytes as written: a CR that a system added would show.
        log = lines_of(normalise(open(log_path, "rb").read().decode("latin-1"))) if os.path.exists(log_path) else []
        expected_log = with_system_codes(d.get("log", []), system)
        if d.get("frame") != ["none"]:
            expected_log = HEADER + expected_log + FOOTER
        ok &= compare("log", expected_log, log)

        trace_path = os.path.join(work, "trace.txt")
        trace = lines_of(open(trace_path).read()) if os.path.exists(trace_path) else []
        position = 0
        for run_lines in d["trace-runs"]:
            position = find_run(trace, run_lines, position)
            if position < 0:
                print("trace lacks, in order:\n  " + "\n  ".join(run_lines))
                ok = False
                break
        for unwanted in d.get("no-trace", []):
            if any(unwanted in line for line in trace):
                print(f"trace holds: {unwanted}")
                ok = False
        if not ok:
            print("--- trace")
            print("\n".join(trace))
            print("--- stderr")
            print(errors)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
