#!/usr/bin/env python3
"""A run that is interrupted keeps what it judged.

SIGTERM (a CI job cancelled or timed out) and SIGINT (Ctrl-C) end Kaprel at once, even inside a
library call that blocks for a minute: the cyclic messages stop, the report is finished with
every verdict so far and one error of type interrupted for the instruction that was running, the
log gets its footer, the bus trace is whole, and the exit status is 128 plus the signal's number. A SIGKILL leaves the
report's journal, which `kaprel -junit-finish` turns into the report.

  interrupted.py --kaprel BIN --sim DIR --schema XSD

Reports are validated against the schema and read back by junitparser (run_e2e.check_report).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_e2e import bus_frames, check_report, compare, lines_of, normalise  # noqa: E402

# Waits on the simulated bench: WAITCAN for a frame that never comes while a cyclic message
# goes out, and a SLEEP, both a minute.
WAITING = ("USECAN CAN1;\nSNDCAN CAN1, 0x100, 1;\nWAITCAN CAN1, 0x100, 1, 1000;\n"
           "CYCCAN CAN1, 100, 0x7DF, 0x02;\nRCVID CAN1, 0x200;\nLOG waiting;\n"
           "WAITCAN CAN1, 0x200, 60000;\nLOG never;\n")
CYCLIC_STOPPED = "TevCanSendCyclic 1 id=0x7df len=0 data=- period=0 -> 1"
SLEEPING = "LOG waiting;\nSLEEP 60000;\nLOG never;\n"
# Writes log lines as fast as it can: the interruption comes while one is being written, after
# the verdicts of a named test case.
WRITING = ("# test: lamp\nUSEIO LAMP, 1;\nLOG waiting;\nFOR VAR1 IN 1 TO 100000000;\n"
           "  LOG line $VAR1;\nROF;\n")
# Named test cases: the run ends inside "long wait", after a verdict of it failed; "never begun"
# never begins.
NAMED = ("# test: bus opens\nUSECAN CAN1;\nSNDCAN CAN1, 0x100, 1;\n# test: long wait\n"
         "WAITCAN CAN1, 0x100, 1, 1000;\nWAITCAN CAN1, 0x300, 50;\nLOG waiting;\n"
         "WAITCAN CAN1, 0x200, 60000;\n# test: never begun\nLOG never;\nSLEEP 1;\n")
LOG_LINE = re.compile(r"^hh:mm:ss:##\[COMMENT\] line (\d+)\.##$")


def start(args, work, sim):
    env = dict(os.environ, LD_LIBRARY_PATH=sim, KAPREL_SIM_TRACE=os.path.join(work, "sim.txt"))
    env.pop("KAPREL_SIM_SCENARIO", None)
    env.pop("KAPREL_SIM_INSTANT", None)
    return subprocess.Popen(args, cwd=work, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def wait_for_line(path, text, run):
    """Waits until the log holds `text`, then a little more for the next instruction to start."""
    deadline = time.time() + 30
    while time.time() < deadline and run.poll() is None:
        if os.path.exists(path) and text in open(path, encoding="latin-1").read():
            time.sleep(0.3)
            return True
        time.sleep(0.01)
    print(f"the log never showed {text!r}")
    return False


def interrupt(kaprel, sim, work, name, script, options, signal_number, twice=False):
    """Runs the script and interrupts it once it waits. Answers how many seconds Kaprel took to
    end after the signal, once it ended as it must: with 128 plus the signal's number, the
    signal named on standard error and nothing on the console; None otherwise."""
    path = os.path.join(work, name + ".scr")
    with open(path, "w") as f:
        f.write(script)
    log = os.path.join(work, name + ".log")
    run = start([kaprel, "-i", path, "-log", log] + options, work, sim)
    if not wait_for_line(log, "waiting", run):
        run.kill()
        run.communicate()
        return None
    sent = time.time()
    run.send_signal(signal_number)
    if twice:
        # As a signal to a process group arrives when a parent passes it on too: the same request.
        run.send_signal(signal_number)
    try:
        out, err = run.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        run.kill()
        out, err = run.communicate()
        print(f"{name}: still running 20 s after the signal")
        return None
    seconds = time.time() - sent
    ok = compare("status and stderr",
                 [str(128 + signal_number), f"Interrupted by {signal.Signals(signal_number).name}."],
                 [str(run.returncode)] + lines_of(err.decode("latin-1")))
    ok &= compare("console", [], lines_of(out.decode("latin-1")))
    return seconds if ok else None


def log_lines(work, name):
    return lines_of(normalise(open(os.path.join(work, name + ".log"), encoding="latin-1").read()))


def check_waiting(kaprel, sim, schema, work):
    """SIGTERM inside a WAITCAN of a minute, with every CI option."""
    seconds = interrupt(kaprel, sim, work, "waiting", WAITING,
                        ["-junit", "waiting.xml", "-exitcode", "-trace", "bus.log"],
                        signal.SIGTERM)
    if seconds is None:
        return False
    ok = True
    if seconds > 5:
        print(f"the run ended {seconds:.1f} s after the signal")
        ok = False
    ok &= compare("log", ["Kaprel Log YYYY/MM/DD hh:mm", "-" * 32, "",
                          "hh:mm:ss:[#1] SUCCESS: Instruction USECAN. Opened (CAN1)",
                          "hh:mm:ss:[#2] SUCCESS: Instruction SNDCAN. Sent CAN msg id:256(0x100) (CAN1)",
                          "hh:mm:ss:[#3] SUCCESS: Instruction WAITCAN. Received CAN id:256(0x100), "
                          "length:1, data[0x1] (CAN1)",
                          "hh:mm:ss:[#4] SUCCESS: Instruction CYCCAN. Sent CAN msg id:2015(0x7df) "
                          "every 100 ms (CAN1)",
                          "hh:mm:ss:##[COMMENT] waiting.##", "", "End Of Log"],
                  log_lines(work, "waiting"))
    script = os.path.join(work, "waiting.scr")
    ok &= check_report(os.path.join(work, "waiting.xml"), schema,
                       [f"{script} | USECAN line 1 CAN1 | {script} | 1 | pass",
                        f"{script} | SNDCAN line 2 CAN1 | {script} | 2 | pass",
                        f"{script} | WAITCAN line 3 CAN1 | {script} | 3 | pass",
                        f"{script} | CYCCAN line 4 CAN1 | {script} | 4 | pass",
                        f"{script} | WAITCAN line 7 CAN1 | {script} | 7 | interrupted"],
                       ["5 0 1"], [], {}, {})
    report = open(os.path.join(work, "waiting.xml"), encoding="utf-8").read()
    waited = re.search(r'line="7" time="([0-9.]+)"><error type="interrupted" '
                       r'message="Interrupted by SIGTERM"/>', report)
    if not waited or float(waited.group(1)) < 0.2:
        print("the interrupted case does not say how long it had waited:\n" + report)
        ok = False
    if os.path.exists(os.path.join(work, "waiting.xml.partial")):
        print("the journal was left beside the finished report")
        ok = False
    with open(os.path.join(work, "bus.log"), "rb") as f:
        frames = bus_frames(f.read())
    ok &= frames is not None and compare("bus trace", ["can0 100#01 T", "can0 100#01 R",
                                                       "can0 7DF#02 T"], frames)
    # The cyclic message stopped: the bench's last call.
    calls = lines_of(open(os.path.join(work, "sim.txt"), encoding="latin-1").read())
    ok &= compare("the bench's last call", [CYCLIC_STOPPED], calls[-1:])
    return ok


def check_sleeping(kaprel, sim, work):
    """SIGINT (Ctrl-C) inside a SLEEP, without any CI option: the log still gets its footer."""
    if interrupt(kaprel, sim, work, "sleeping", SLEEPING, [], signal.SIGINT) is None:
        return False
    return compare("log", ["Kaprel Log YYYY/MM/DD hh:mm", "-" * 32, "",
                          "hh:mm:ss:##[COMMENT] waiting.##", "", "End Of Log"],
                  log_lines(work, "sleeping"))


def check_writing(kaprel, sim, schema, work):
    """SIGTERM while log lines are written as fast as they can be: every line whole, then the
    footer, and the report valid, with the named case its verdicts went to; the interruption
    comes after the last instruction that was judged."""
    if interrupt(kaprel, sim, work, "writing", WRITING, ["-junit", "writing.xml"],
                 signal.SIGTERM) is None:
        return False
    lines = log_lines(work, "writing")
    if lines[-2:] != ["", "End Of Log"]:
        print("the log does not end with its footer:", lines[-3:])
        return False
    body = lines[5:-2]
    for number, line in enumerate(body, start=1):
        m = LOG_LINE.match(line)
        if not m or int(m.group(1)) != number:
            print(f"log line {number + 5} is not the line of pass {number}: {line!r}")
            return False
    script = os.path.join(work, "writing.scr")
    ok = check_report(os.path.join(work, "writing.xml"), schema,
                      [f"{script} | lamp | {script} | 1 | interrupted"],
                      ["1 0 1"], [], {},
                      {"lamp": "after USEIO line 2 LAMP: Interrupted by SIGTERM"})
    print(f"writing: {len(body)} whole lines before the footer")
    return ok


def check_killed(kaprel, sim, schema, work):
    """SIGKILL inside the WAITCAN: nothing is finished, and -junit-finish finishes the report,
    with the properties of -set."""
    path = os.path.join(work, "killed.scr")
    with open(path, "w") as f:
        f.write(WAITING)
    log = os.path.join(work, "killed.log")
    run = start([kaprel, "-i", path, "-log", log, "-junit", "killed.xml", "-set", "VAR3=-7"],
                work, sim)
    if not wait_for_line(log, "waiting", run):
        run.kill()
        return False
    run.kill()
    run.communicate()
    journal = os.path.join(work, "killed.xml.partial")
    ok = True
    if os.path.exists(os.path.join(work, "killed.xml")) or not os.path.exists(journal):
        print("a killed run should leave its journal and no report")
        return False
    finish = subprocess.run([kaprel, "-junit-finish", "killed.xml.partial", "-exitcode"],
                            cwd=work, capture_output=True)
    ok &= compare("-junit-finish", ["0", "", ""],
                  [str(finish.returncode), finish.stdout.decode(), finish.stderr.decode()])
    # -set names the variant in the suite.
    suite = f"{path} [VAR3=-7]"
    ok &= check_report(os.path.join(work, "killed.xml"), schema,
                       [f"{suite} | USECAN line 1 CAN1 | {path} | 1 | pass",
                        f"{suite} | SNDCAN line 2 CAN1 | {path} | 2 | pass",
                        f"{suite} | WAITCAN line 3 CAN1 | {path} | 3 | pass",
                        f"{suite} | CYCCAN line 4 CAN1 | {path} | 4 | pass",
                        f"{suite} | WAITCAN line 7 CAN1 | {path} | 7 | interrupted"],
                       ["5 0 1"], [f"{suite} | VAR3 | -7"], {}, {})
    if os.path.exists(journal):
        print("the journal stayed after its report was written")
        ok = False
    again = subprocess.run([kaprel, "-junit-finish", "killed.xml.partial", "-exitcode"],
                           cwd=work, capture_output=True)
    ok &= compare("-junit-finish without a journal", ["2"], [str(again.returncode)])
    return ok


def check_reader_gone(kaprel, sim, schema, work):
    """SIGTERM to a run whose output went through a pipe whose reader the cancel ended first (a
    job's `kaprel ... 2>&1 | tee`): the lines to it are lost, the report and the log are not."""
    path = os.path.join(work, "piped.scr")
    with open(path, "w") as f:
        f.write(WAITING)
    log = os.path.join(work, "piped.log")
    reader, writer = os.pipe()
    env = dict(os.environ, LD_LIBRARY_PATH=sim)
    env.pop("KAPREL_SIM_SCENARIO", None)
    run = subprocess.Popen([kaprel, "-i", path, "-log", log, "-junit", "piped.xml", "-verbose"],
                           cwd=work, env=env, stdout=writer, stderr=writer)
    os.close(writer)
    if not wait_for_line(log, "waiting", run):
        run.kill()
        run.wait()
        os.close(reader)
        return False
    os.close(reader)
    run.send_signal(signal.SIGTERM)
    try:
        run.wait(timeout=20)
    except subprocess.TimeoutExpired:
        run.kill()
        run.wait()
    ok = compare("status", ["143"], [str(run.returncode)])
    ok &= compare("the log's end", ["hh:mm:ss:##[COMMENT] waiting.##", "", "End Of Log"],
                  log_lines(work, "piped")[-3:])
    ok &= check_report(os.path.join(work, "piped.xml"), schema,
                       [f"{path} | USECAN line 1 CAN1 | {path} | 1 | pass",
                        f"{path} | SNDCAN line 2 CAN1 | {path} | 2 | pass",
                        f"{path} | WAITCAN line 3 CAN1 | {path} | 3 | pass",
                        f"{path} | CYCCAN line 4 CAN1 | {path} | 4 | pass",
                        f"{path} | WAITCAN line 7 CAN1 | {path} | 7 | interrupted"],
                       ["5 0 1"], [], {}, {})
    return ok


def check_loop_through_cases(kaprel, sim, schema, work):
    """A loop through two named cases whose verdicts pass adds nothing to the journal once each
    case is noted, however long it runs; SIGTERM then reports both cases."""
    path = os.path.join(work, "alternating.scr")
    with open(path, "w") as f:
        f.write("USEIO LAMP, 1;\nLOG waiting;\nFOR VAR1 IN 1 TO 100000000;\n# test: a\n"
                "  !READIO LAMP, 0;\n# test: b\n  !READIO LAMP, 0;\nROF;\n")
    log = os.path.join(work, "alternating.log")
    journal = os.path.join(work, "alternating.xml.partial")
    run = start([kaprel, "-i", path, "-log", log, "-junit", "alternating.xml"], work, sim)
    if not wait_for_line(log, "waiting", run):
        run.kill()
        run.communicate()
        return False
    first = os.path.getsize(journal)
    time.sleep(0.5)
    then = os.path.getsize(journal)
    run.send_signal(signal.SIGTERM)
    run.communicate(timeout=20)
    ok = compare("the journal's size half a second later", [str(first)], [str(then)])
    ok &= compare("status", ["143"], [str(run.returncode)])
    ok &= check_report(os.path.join(work, "alternating.xml"), schema, None, ["3 0 1"], [], {},
                       {})
    report = open(os.path.join(work, "alternating.xml"), encoding="utf-8").read()
    for name in ("a", "b"):
        if f'<testcase name="{name}" ' not in report:
            print(f"no case {name} in the report:\n{report}")
            ok = False
    return ok


def check_named_report(work, schema, name, message):
    """The report of a run that ended inside the named case "long wait": the case that passed
    before it, then "long wait" with the error that ended the run, its failed verdict as its
    text; the case that never began is absent."""
    script = os.path.join(work, name + ".scr")
    path = os.path.join(work, name + ".xml")
    ok = check_report(path, schema,
                      [f"{script} | bus opens | {script} | 1 | pass",
                       f"{script} | long wait | {script} | 4 | interrupted"],
                      ["2 0 1"], [], {}, {"long wait": f"WAITCAN line 8 CAN1: {message}"})
    report = open(path, encoding="utf-8").read()
    if ">WAITCAN line 6 CAN1: timeout: " not in report:
        print("the failed verdict is not the interrupted case's text:\n" + report)
        ok = False
    return ok


def check_named_interrupted(kaprel, sim, schema, work):
    """SIGTERM inside a named case, sent twice at once, as to a process group whose parent
    passes it on: one interruption, the report finished."""
    if interrupt(kaprel, sim, work, "named", NAMED, ["-junit", "named.xml"],
                 signal.SIGTERM, twice=True) is None:
        return False
    return check_named_report(work, schema, "named", "Interrupted by SIGTERM")


def check_named_killed(kaprel, sim, schema, work):
    """SIGKILL inside a named case, then -junit-finish: the same cases."""
    path = os.path.join(work, "named_killed.scr")
    with open(path, "w") as f:
        f.write(NAMED)
    log = os.path.join(work, "named_killed.log")
    run = start([kaprel, "-i", path, "-log", log, "-junit", "named_killed.xml"], work, sim)
    if not wait_for_line(log, "waiting", run):
        run.kill()
        return False
    run.kill()
    run.communicate()
    finish = subprocess.run([kaprel, "-junit-finish", "named_killed.xml.partial"], cwd=work,
                            capture_output=True)
    ok = compare("-junit-finish", ["0"], [str(finish.returncode)])
    return ok & check_named_report(work, schema, "named_killed",
                                   "Interrupted: the run ended before it finished its report")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--schema", required=True)
    options = parser.parse_args()
    kaprel = os.path.abspath(options.kaprel)
    sim = os.path.abspath(options.sim)
    with tempfile.TemporaryDirectory(prefix="kaprel-interrupted-") as work:
        results = {
            "SIGTERM in a WAITCAN": check_waiting(kaprel, sim, options.schema, work),
            "SIGINT in a SLEEP": check_sleeping(kaprel, sim, work),
            "SIGTERM while writing": check_writing(kaprel, sim, options.schema, work),
            "SIGKILL, then -junit-finish": check_killed(kaprel, sim, options.schema, work),
            "SIGTERM in a named case": check_named_interrupted(kaprel, sim, options.schema,
                                                               work),
            "SIGKILL in a named case, then -junit-finish": check_named_killed(
                kaprel, sim, options.schema, work),
            "SIGTERM with the output's reader gone": check_reader_gone(kaprel, sim,
                                                                      options.schema, work),
            "a loop through named cases": check_loop_through_cases(kaprel, sim, options.schema,
                                                                   work),
        }
    for name, ok in results.items():
        print(f"{name}: {'ok' if ok else 'FAILED'}")
    return 0 if all(results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
