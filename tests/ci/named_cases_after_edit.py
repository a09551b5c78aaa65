#!/usr/bin/env python3
"""A named test case keeps its name when lines are added above it.

Runs one script on the simulated bench with -junit, then the same script with lines added above
its "# test:" comments (a comment, an empty line and a statement before the first, a statement
at the end of the first case), and reads both reports back with junitparser after xmllint has
validated them: every named case has the same name and outcome in both, and its line is where
its comment now stands. A statement before the first comment is a case named after its line
("SLEEP line 4 1"), as always.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import junitparser  # Debian's python3-junitparser

BEFORE = """USEIO LAMP, 1;
# test: lamp lights
WRITEIO LAMP, 1;
READIO LAMP, 1;
# test: lamp goes out
WRITEIO LAMP, 0;
READIO LAMP, 1;
"""

AFTER = """USEIO LAMP, 1;
# the lamp is output 3 of the rig

SLEEP 1;
# test: lamp lights
WRITEIO LAMP, 1;
READIO LAMP, 1;
!READIO LAMP, 1;
# test: lamp goes out
WRITEIO LAMP, 0;
READIO LAMP, 1;
"""


class Case(junitparser.TestCase):
    """A test case with the line attribute CI servers take."""
    line = junitparser.Attr()


def report_of(options, work, name, text):
    """The test cases of the script's report: (name, line, outcome)."""
    with open(os.path.join(work, name), "w") as f:
        f.write(text)
    report = os.path.join(work, name + ".xml")
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(options.sim))
    subprocess.run([os.path.abspath(options.kaprel), "-i", name, "-junit", report, "-nolog"], cwd=work, env=env,
                   check=True, capture_output=True)
    subprocess.run(["xmllint", "--noout", "--schema", options.schema, report], check=True,
                   capture_output=True)
    cases = []
    for suite in junitparser.JUnitXml.fromfile(report):
        for case in suite:
            case = Case.fromelem(case)
            cases.append((case.name, int(case.line), case.result[0].type if case.result else "pass"))
    return cases


def comment_lines(text):
    """The line of each "# test:" comment, by name."""
    return {line.split(":", 1)[1].strip(): number
            for number, line in enumerate(text.splitlines(), 1) if line.startswith("# test:")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--schema", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kaprel-named-") as work:
        before = report_of(options, work, "lamp.scr", BEFORE)
        after = report_of(options, work, "lamp_edited.scr", AFTER)
    named_before = [(n, o) for n, _, o in before if n in comment_lines(BEFORE)]
    named_after = [(n, o) for n, _, o in after if n in comment_lines(AFTER)]
    ok = True
    expected = [("lamp lights", "pass"), ("lamp goes out", "FAIL")]
    if named_before != expected or named_after != expected:
        print(f"named cases before {named_before}, after {named_after}, expected {expected}")
        ok = False
    lines = comment_lines(AFTER)
    for name, line, _ in after:
        if name in lines and line != lines[name]:
            print(f"{name}: line {line} in the edited report, its comment stands on {lines[name]}")
            ok = False
    if ("SLEEP line 4 1", 4, "pass") not in after:
        print(f"the added statement is no case of its own: {after}")
        ok = False
    if not ok:
        print(f"before: {before}\nafter: {after}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
