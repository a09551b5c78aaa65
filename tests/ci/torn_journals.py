#!/usr/bin/env python3
"""-junit-finish writes a well-formed report from any journal, torn as it may be.

A run of two scripts is killed inside a SLEEP of an included file, leaving a real journal: its report names the
included file. Then the journal is torn at offsets all through it, in the ways a kill, a failed
write or an earlier Kaprel's write past a failed one tear it (cut short; a hole of NULs over
records; a record cut short, a hole and the records after it; one byte that no record holds),
and each is finished: -junit-finish either refuses it and writes no report, or writes one that
an XML parser reads.

  torn_journals.py --kaprel BIN --sim DIR
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

# Two suites: named cases with texts to escape, and a script whose included file is killed in a
# SLEEP that is in no named case, so that it is the interrupted case.
NAMED = ("# test: lamp & <bus>\nUSEIO LAMP, 1;\nREADIO LAMP, 0;\nLOG \"quoted\" caf\u00e9;\n"
         "# test: second\nREADIO LAMP, 0;\nREADIO LAMP, 1;\n")
MAIN = "LOG second script;\nINCLUDE inc/steps.scr;\n"
STEPS = "READIO LAMP, 1;\nLOG the end;\nREADIO LAMP, 1;\nSLEEP 60000;\n"
# Bytes no record holds, or that change what a line is.
STRAY = [0x00, 0xC3, ord("&"), ord("<"), ord("\t"), ord("\n"), 0xFF]


def killed_journal(kaprel, sim, work):
    """Runs MAIN until its SLEEP and kills it; answers its journal."""
    os.makedirs(os.path.join(work, "inc"))
    with open(os.path.join(work, "named.scr"), "w", encoding="utf-8") as f:
        f.write(NAMED)
    with open(os.path.join(work, "incmain.scr"), "w") as f:
        f.write(MAIN)
    with open(os.path.join(work, "inc", "steps.scr"), "w") as f:
        f.write(STEPS)
    env = dict(os.environ, LD_LIBRARY_PATH=sim)
    env.pop("KAPREL_SIM_SCENARIO", None)
    env.pop("KAPREL_SIM_INSTANT", None)
    run = subprocess.Popen([kaprel, "-i", "named.scr", "-i", "incmain.scr", "-log", "run.log", "-junit", "r.xml"],
                           cwd=work, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    log = os.path.join(work, "run.log")
    deadline = time.time() + 30
    while time.time() < deadline and run.poll() is None:
        if os.path.exists(log) and b"the end" in open(log, "rb").read():
            break
        time.sleep(0.01)
    time.sleep(0.3)  # for the SLEEP to start
    run.send_signal(signal.SIGKILL)
    run.wait()
    with open(os.path.join(work, "r.xml.partial"), "rb") as f:
        return f.read()


def finish(kaprel, work, journal):
    """Finishes `journal`; answers the report's bytes, or None when it was refused."""
    path = os.path.join(work, "t.xml")
    for name in (path, path + ".partial"):
        if os.path.exists(name):
            os.remove(name)
    with open(path + ".partial", "wb") as f:
        f.write(journal)
    subprocess.run([kaprel, "-junit-finish", path + ".partial"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def torn(journal, at):
    """The ways of tearing `journal` at offset `at`."""
    yield "cut", journal[:at]
    yield "hole over records", journal[:at] + b"\0" * 37 + journal[at + 37:]
    yield "cut, a hole, the rest", journal[:at] + b"\0" * 11 + journal[at:]
    stray = STRAY[at % len(STRAY)]
    yield f"byte 0x{stray:02x}", journal[:at] + bytes([stray]) + journal[at + 1:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--sim", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kaprel-torn-") as work:
        journal = killed_journal(options.kaprel, options.sim, work)
        whole = finish(options.kaprel, work, journal)
        if whole is None:
            print("the killed run's journal was refused")
            return 1
        sleep = [case for case in ElementTree.fromstring(whole).iter("testcase")
                 if case.get("name") == "SLEEP line 4 60000"]
        if len(sleep) != 1 or sleep[0].get("file") != "inc/steps.scr":
            print("the case killed in the included file is not reported there:\n" +
                  whole.decode("utf-8"))
            return 1
        failures = 0
        tried = 0
        for at in range(0, len(journal), 5):
            for how, text in torn(journal, at):
                tried += 1
                report = finish(options.kaprel, work, text)
                if report is None:
                    continue
                try:
                    ElementTree.fromstring(report)
                except ElementTree.ParseError as problem:
                    failures += 1
                    if failures <= 5:
                        print(f"{how} at {at}: {problem}\n{report!r}")
        print(f"{tried} torn journals, {failures} reports not well formed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
