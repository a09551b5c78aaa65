#!/usr/bin/env python3
"""Runs one end-to-end script on the simulated bench and checks what it says it produces.

The script carries its expectations in comment lines, which Kaprel itself skips:

  # args: -verbose            extra command-line arguments
  # can: _PING 0x7DF 1        a line of the CAN message file handed over with -can
  # dbc: BO_ 201 Engine: 8 X  a line of the CAN database handed over with -dbc
  # sim: io IO1 0 5           a line of the bench's scenario
  # env: KAPREL_SIM_INSTANT=1  an environment variable of the run
  # backends: none            run without any back-end library ("partial": with an IO library
                              that lacks most entry points; "without TevKey": the simulated
                              bench without that library)
  # log: <line>               the log lines between header and footer, in order
  # frame: none               compare the whole log file instead (no header or footer implied)
  # frame: any                do not compare the log
  # out: <line>               the console output, line by line (default: the 0-error summary;
                              "none": nothing at all)
  # stderr: <line>            the standard error output, line by line (default: not compared)
  # problem: <file> | <line> | <severity> | <text>
                              the problems standard error holds, in this order, as the pattern
                              of gcc's problem matcher (VS Code's $gcc) reads them; no other
                              line of standard error matches it
  # trace: <line>             lines the bench's trace must contain; adjacent ones as one
                              unbroken run, runs in this order; "timeout=~500" is the time left
                              of a wait, 490 to 500
  # bus: <line>               the lines of Kaprel's own trace (-trace, added by the runner),
                              all of them, without their time stamps, which must run forward
  # no-trace: <text>          text the trace must not contain
  # exit: <status>            the exit status (default 0)
  # junit: <suite> | <test case> | <file> | <line> | <outcome>
                              the CI report (-junit, added by the runner) holds these test
                              cases, in this order; outcome is pass, skipped, or the type of
                              the failure or error (FAIL, timeout, parse, input, setup)
  # junit-totals: <tests> <failures> <errors> [<skipped>]
                              the report's totals (the skipped ones only when given)
  # junit-message: <test case> | <message>
                              the message of that test case's failure or error
  # junit-text: <test case> | <line>
                              the text of that test case's failure or error, line by line
  # junit-property: <suite> | <name> | <value>
                              the report's suites carry these properties (-set), in this
                              order; without the directive no suite has any

"{here}" in arguments, scenario lines, console and standard error lines and test cases stands
for the folder of the script. A script with junit directives needs --schema: the report must
validate against it and be read back by junitparser.

Time stamps are compared as hh:mm:ss and the header's date as YYYY/MM/DD hh:mm. An expected
line may name what differs between systems: {load-error} is the error code of a library that is
not there, {no-library} and {no-entry-point:Name} the loader's reasons, {library:TevCan} a
library's file name, {partial:TevIoPortDLL} its path in the partial bench and
{entry:IoProbeActivateDLL@8} an entry point's name as it is looked up.

A Windows build (kaprel.exe) runs under the --emulator command; the console's text mode writes
CR LF, which is compared as LF. The log file is compared byte for byte on every system.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(
    r"^# ?(args|can|dbc|sim|env|backends|log|frame|out|stderr|problem|trace|no-trace|bus|exit|junit|"
    r"junit-totals|junit-message|junit-text|junit-property):"
    r"(?: (.*))?$")
HEADER = ["Kaprel Log YYYY/MM/DD hh:mm", "-" * 32, ""]
FOOTER = ["", "End Of Log"]
SYSTEM_CODES = {"posix": {"load-error": "2",  # ENOENT
                          "no-library": "cannot open shared object file: No such file or directory",
                          "no-entry-point": "undefined symbol: {0}"},
                "windows": {"load-error": "126",  # ERROR_MOD_NOT_FOUND
                            "no-library": "Module not found.",
                            "no-entry-point": "Procedure not found."}}
LIBRARY_FILES = {"posix": "lib{0}.so", "windows": "{0}.dll"}
# A compiler's diagnostic as editors and CI servers find it in a build's output: file, line, an
# optional column, severity and text (the pattern of VS Code's $gcc problem matcher).
GCC_PROBLEM = re.compile(r"^(.*?):(\d+):(\d*):?\s+(?:fatal\s+)?(warning|error):\s+(.*)$")
PLACEHOLDER = re.compile(r"\{([a-z-]+)(?::([A-Za-z0-9@]+))?\}")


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


def decorates_names(program):
    """Whether a Windows program is a 32-bit one, which looks entry points up by their
    decorated stdcall names: the machine field of its PE header."""
    with open(program, "rb") as f:
        head = f.read(4096)
    pe = int.from_bytes(head[0x3C:0x40], "little")
    return int.from_bytes(head[pe + 4:pe + 6], "little") == 0x14C


def with_system_codes(lines, system, partial=None, decorated=False, bench=None):
    """Fills in what differs between systems: error codes and the loader's texts, the file name
    of a back-end library ({library:TevCan}), its path in the partial bench ({partial:...}) or in
    the bench the run loads ({bench:...}) and an entry point's name as looked up
    ({entry:IoProbeActivateDLL@8})."""
    host_path = windows_path if system == "windows" else os.path.abspath
    separator = "\\" if system == "windows" else "/"

    def fill(match):
        name, argument = match.group(1), match.group(2) or ""
        if name == "entry":
            plain = argument.split("@")[0]
            return "_" + argument if decorated else plain
        if name == "library":
            return LIBRARY_FILES[system].format(argument)
        if name in ("partial", "bench"):
            folder = partial if name == "partial" else bench
            return host_path(folder) + separator + LIBRARY_FILES[system].format(argument)
        if name in SYSTEM_CODES[system]:
            return SYSTEM_CODES[system][name].format(argument)
        return match.group(0)
    return [PLACEHOLDER.sub(fill, line) for line in lines]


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


LEFT_OF_WAIT = re.compile(r"timeout=~(\d+)")


def trace_line_matches(expected, actual):
    """Equal lines; "timeout=~N" takes N down to N - 10: the time left of a wait, which a slow
    machine (an emulator) shortens by a few milliseconds before the call."""
    m = LEFT_OF_WAIT.search(expected)
    if m is None:
        return expected == actual
    pattern = re.escape(expected[:m.start()]) + r"timeout=(\d+)" + re.escape(expected[m.end():])
    a = re.fullmatch(pattern, actual)
    return a is not None and int(m.group(1)) - 10 <= int(a.group(1)) <= int(m.group(1))


def find_run(trace, run, start):
    for i in range(start, len(trace) - len(run) + 1):
        if all(trace_line_matches(e, a) for e, a in zip(run, trace[i:i + len(run)])):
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


BUS_LINE = re.compile(r"^\((\d+)\.(\d{6})\) (.*)$")


def bus_frames(data):
    """The frames of a bus trace, each line's text after its time stamp, once every line is
    whole and the time stamps run forward; None, with the reason printed, when not."""
    if data and not data.endswith(b"\n"):
        print("the bus trace ends inside a line")
        return None
    frames = []
    previous = 0
    for line in lines_of(data.decode("ascii")):
        m = BUS_LINE.match(line)
        if not m:
            print(f"not a candump log line: {line!r}")
            return None
        stamp = int(m.group(1)) * 1_000_000 + int(m.group(2))
        if stamp < previous:
            print(f"the time stamp runs backwards: {line!r}")
            return None
        previous = stamp
        frames.append(m.group(3))
    return frames


def check_bus_trace(path, expected):
    """Kaprel's trace: whole lines with time stamps that run forward, then the expected frames."""
    if not os.path.exists(path):
        print("no bus trace was written")
        return False
    with open(path, "rb") as f:
        frames = bus_frames(f.read())
    return frames is not None and compare("bus trace", expected, frames)


def check_report(path, schema, expected_cases, expected_totals, expected_properties,
                 expected_texts, expected_messages):
    """Validates the CI report and reads it back as a CI server would."""
    import junitparser  # Debian's python3-junitparser

    ok = True
    if not os.path.exists(path):
        print("no CI report was written")
        return False
    valid = subprocess.run(["xmllint", "--noout", "--schema", schema, path], capture_output=True)
    if valid.returncode != 0:
        print(valid.stderr.decode("utf-8", "replace"))
        ok = False
    class Case(junitparser.TestCase):
        """A test case with the file and line attributes CI servers take."""
        file = junitparser.Attr()
        line = junitparser.Attr()

    report = junitparser.JUnitXml.fromfile(path)
    cases = []
    properties = []
    texts = {}
    messages = {}
    for suite in report:
        properties += [" | ".join([suite.name, p.name, p.value]) for p in suite.properties()]
        for case in suite:
            case = Case.fromelem(case)
            outcome = "pass"
            if case.result:
                result = case.result[0]
                outcome = "skipped" if isinstance(result, junitparser.Skipped) else result.type
            cases.append(" | ".join([suite.name, case.name, case.file, case.line, outcome]))
            if case.result:
                texts[case.name] = (case.result[0].text or "").split("\n")
                messages[case.name] = case.result[0].message
    if expected_cases is not None:
        ok &= compare("report's test cases", expected_cases, cases)
    totals = f"{report.tests} {report.failures} {report.errors}"
    if expected_totals is not None and len(expected_totals[0].split()) == 4:
        totals += f" {report.skipped}"
    if expected_totals is not None:
        ok &= compare("report's totals", expected_totals, [totals])
    ok &= compare("report's properties", expected_properties, properties)
    for name, lines in expected_texts.items():
        ok &= compare(f"text of {name}", lines, texts.get(name, ["(no such failure or error)"]))
    for name, message in expected_messages.items():
        ok &= compare(f"message of {name}", [message],
                      [messages.get(name, "(no such failure or error)")])
    if not ok:
        print(open(path, encoding="utf-8", errors="replace").read())
    return ok


def bench_without(sim, work, library):
    """A copy of the simulated bench without one of its libraries."""
    folder = os.path.join(work, "bench")
    os.mkdir(folder)
    for name in os.listdir(sim):
        if name != library and (name.endswith(".so") or name.endswith(".dll")):
            shutil.copy(os.path.join(sim, name), folder)
    return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--emulator", action="append", default=[],
                        help="a word of the command that runs a Windows build")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--partial", help="the folder of a bench whose IO library lacks entry points")
    parser.add_argument("--schema", help="the JUnit schema the CI report must validate against")
    parser.add_argument("--keep-bus-trace", help="where to copy Kaprel's trace (-trace) to")
    parser.add_argument("script")
    options = parser.parse_args()

    system = "windows" if options.kaprel.endswith(".exe") else "posix"
    decorated = system == "windows" and decorates_names(options.kaprel)
    host_path = windows_path if system == "windows" else os.path.abspath
    d = read_directives(options.script)
    here = os.path.dirname(os.path.abspath(options.script))
    wants_report = "junit" in d or "junit-totals" in d or "junit-property" in d
    with tempfile.TemporaryDirectory(prefix="kaprel-e2e-") as work:
        args = options.emulator + [os.path.abspath(options.kaprel), "-i", host_path(options.script)]
        for extra in d.get("args", []):
            args += shlex.split(extra.replace("{here}", here))
        if wants_report:
            args += ["-junit", "report.xml"]
        if "bus" in d:
            args += ["-trace", "bus.log"]
        if "can" in d:
            with open(os.path.join(work, "messages.can"), "w") as f:
                f.write("\n".join(d["can"]) + "\n")
            args += ["-can", "messages.can"]
        if "dbc" in d:
            with open(os.path.join(work, "database.dbc"), "w") as f:
                f.write("\n".join(d["dbc"]) + "\n")
            args += ["-dbc", "database.dbc"]
        args += ["-log", "log.txt"]

        env = dict(os.environ)
        wanted = " ".join(d.get("backends", []))
        backends = {"none": work, "partial": options.partial}.get(wanted, options.sim)
        if wanted.startswith("without "):
            backends = bench_without(options.sim, work, LIBRARY_FILES[system].format(wanted[8:]))
        # Windows finds DLLs along PATH, which Wine extends by WINEPATH.
        env["WINEPATH" if system == "windows" else "LD_LIBRARY_PATH"] = host_path(backends)
        env["KAPREL_SIM_TRACE"] = host_path(os.path.join(work, "trace.txt"))
        for setting in d.get("env", []):
            name, _, value = setting.partition("=")
            env[name] = value
        if "sim" in d:
            with open(os.path.join(work, "scenario.txt"), "w") as f:
                f.write("\n".join(d["sim"]).replace("{here}", here) + "\n")
            env["KAPREL_SIM_SCENARIO"] = host_path(os.path.join(work, "scenario.txt"))

        run = subprocess.run(args, cwd=work, env=env, capture_output=True, timeout=120)
        console = run.stdout.decode("latin-1")
        errors = run.stderr.decode("latin-1")
        if system == "windows":
            console = console.replace("\r\n", "\n")
            errors = errors.replace("\r\n", "\n")
        ok = True
        expected_status = int(d.get("exit", ["0"])[0])
        if run.returncode != expected_status:
            print(f"exit code {run.returncode}, expected {expected_status}")
            ok = False
        if wants_report:
            expected_cases = None
            if "junit" in d:
                expected_cases = [c.replace("{here}", here) for c in d["junit"]]
            expected_properties = [p.replace("{here}", here) for p in d.get("junit-property", [])]
            expected_texts = {}
            for text in d.get("junit-text", []):
                name, _, line = text.replace("{here}", here).partition(" | ")
                expected_texts.setdefault(name, []).append(line)
            messages = with_system_codes(d.get("junit-message", []), system, bench=options.sim)
            expected_messages = dict(m.replace("{here}", here).partition(" | ")[::2]
                                     for m in messages)
            ok &= check_report(os.path.join(work, "report.xml"), options.schema, expected_cases,
                               d.get("junit-totals"), expected_properties, expected_texts,
                               expected_messages)

        if "bus" in d:
            ok &= check_bus_trace(os.path.join(work, "bus.log"), d["bus"])
            if options.keep_bus_trace and os.path.exists(os.path.join(work, "bus.log")):
                shutil.copy(os.path.join(work, "bus.log"), options.keep_bus_trace)

        out = lines_of(normalise(console))
        expected_out = [o.replace("{here}", here) for o in d.get("out", ["", "There were 0 errors."])]
        expected_out = with_system_codes([] if expected_out == ["none"] else expected_out, system,
                                         options.partial)
        ok &= compare("console", expected_out, out)

        if "problem" in d:
            problems = []
            for line in lines_of(errors):
                m = GCC_PROBLEM.match(line)
                if m:
                    problems.append(" | ".join([m.group(1), m.group(2), m.group(4), m.group(5)]))
            ok &= compare("problems", [p.replace("{here}", here) for p in d["problem"]], problems)

        if "stderr" in d:
            expected_errors = [e.replace("{here}", here) for e in d["stderr"]]
            ok &= compare("stderr", with_system_codes(expected_errors, system, options.partial,
                                                      decorated, options.sim), lines_of(errors))

        log_path = os.path.join(work, "log.txt")
        # Bytes as written: a CR that a system added would show.
        log = lines_of(normalise(open(log_path, "rb").read().decode("latin-1"))) if os.path.exists(log_path) else []
        expected_log = with_system_codes(d.get("log", []), system, bench=options.sim)
        if d.get("frame") != ["none"]:
            expected_log = HEADER + expected_log + FOOTER
        if d.get("frame") != ["any"]:
            ok &= compare("log", expected_log, log)

        trace_path = os.path.join(work, "trace.txt")
        trace = lines_of(open(trace_path, encoding="latin-1").read()) if os.path.exists(trace_path) else []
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
