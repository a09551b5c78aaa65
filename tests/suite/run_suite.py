#!/usr/bin/env python3
"""Runs the example suite (examples/suite) under CTest against an installed Kaprel and checks it.

The suite is configured with find_package(Kaprel) against the installation (--prefix: a
cmake --install prefix, which --install <build folder> makes first; --build-tree <build folder>:
the package a build tree holds, for what was built there; without any, CMake's own search, which
finds the Debian package in /usr), then run as the README's CI configurations run it:

  ctest --test-dir <tree> -j2 --output-junit junit.xml
  ctest --test-dir <tree> -j2 -I <k>,,<shards> --output-junit shard-<k>.xml   (k = 1..shards)

--trees 2 configures it twice in one folder and runs both whole suites at the same time. What
must hold:

- CTest's JUnit report of a whole run names every test of the suite once, each passed (the one
  that fails on purpose passes as long as it fails as it should); the shards' reports together
  name every test exactly once.
- Every test's own report (report.xml in its working folder) validates against the schema and
  reads back with junitparser: the test failing on purpose has its named case failed, every
  other named case passed, and the engine variants carry their -set values as properties.
- Every log is whole and its own: one header, one footer, and the same verdict lines (row,
  instruction, verdict) in every tree, so no two runs wrote into one file.
- A run touches only its working folder: after the runs, nothing in the folder tree changed but
  the tests' working folders, CTest's own Testing folder and the JUnit reports it was asked for,
  and nothing at all in the suite's sources.

Then a project made for it checks how kaprel_add_test judges a run: a FAIL fails the test, and
so do a run that ran nothing, a missing library and a run past its TIMEOUT, which still leaves a
whole report with the named case it ended in failed by the interruption; a journal left that is
not one is said to be unfinishable; a run without TIMEOUT that CTest's own time-out kills
leaves its journal, which -junit-finish makes a whole report of; WILL_FAIL passes on a FAIL
only; without BENCH the test takes LD_LIBRARY_PATH from ctest's environment, and only the tests
on BENCH sim run without the resource lock kaprel_bench. With --stubborn-bench (a CAN library
whose cyclic stop waits for a receive's time-out: tests/support/stubborn_can.cpp), a run past
its TIMEOUT that does not end on SIGTERM within the grace is killed, before CTest's own time-out
could, and the report the wrapper finishes from its journal is whole, with the named case it
ended in, and no journal left.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

import junitparser  # Debian's python3-junitparser

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "suite"))
FAILING_ON_PURPOSE = {"door_known_fault": "door closes within 100 ms"}
PROPERTIES = {"engine_petrol": {"VAR1": "2015", "VAR2": "2024", "VAR3": "42", "request_id": "2015",
                                "answer_id": "2024", "speed": "42 (default)"},
              "engine_diesel": {"VAR1": "2016", "VAR2": "2025", "VAR3": "85", "request_id": "2016",
                                "answer_id": "2025", "speed": "85"}}
VERDICT = re.compile(r"^\d\d:\d\d:\d\d:\[#(\d+)\] (SUCCESS|FAIL|fail notify \(timeout\)): "
                     r"[Ii]nstruction (\w+)\.")

problems = []


def problem(text):
    problems.append(text)
    print(text)


def snapshot(root):
    """Every file under root with its size and modification time."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            status = os.stat(path)
            files[os.path.relpath(path, root)] = (status.st_size, status.st_mtime_ns)
    return files


CMAKE, CTEST = "cmake", "ctest"


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        problem(f"{' '.join(command)} ended with {result.returncode}:\n{result.stdout}"
                f"{result.stderr}")
    return result


def test_names(tree):
    listing = run([CTEST, "--test-dir", tree, "--show-only=json-v1"])
    return [test["name"] for test in json.loads(listing.stdout)["tests"]]


def ctest_cases(report):
    """(name, passed) of every test case in one of CTest's JUnit reports."""
    return [(case.name, case.is_passed) for case in junitparser.JUnitXml.fromfile(report)]


def check_kaprel_report(test, path, schema):
    valid = subprocess.run(["xmllint", "--noout", "--schema", schema, path], capture_output=True,
                           text=True)
    if valid.returncode != 0:
        problem(f"{path} is not a whole report:\n{valid.stderr}")
        return
    failed, properties = [], {}
    for suite in junitparser.JUnitXml.fromfile(path):
        properties.update({p.name: p.value for p in suite.properties()})
        failed += [case.name for case in suite if case.result]
    expected = [FAILING_ON_PURPOSE[test]] if test in FAILING_ON_PURPOSE else []
    if failed != expected:
        problem(f"{test}: its report's failed cases are {failed}, expected {expected}")
    if properties != PROPERTIES.get(test, {}):
        problem(f"{test}: its report's properties are {properties}")


def verdict_lines(path):
    """The log's verdict lines as (row, instruction, verdict), once the log is found whole."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    if sum(line.startswith("Kaprel Log ") for line in lines) != 1 or lines[-1:] != ["End Of Log"]:
        problem(f"{path} is not one whole log:\n" + "\n".join(lines))
    return [m.groups() for m in map(VERDICT.match, lines) if m]


JUDGEMENT = """cmake_minimum_required(VERSION 3.20)
project(Judgement LANGUAGES NONE)
enable_testing()
find_package(Kaprel REQUIRED)
kaprel_add_test(NAME passes SCRIPTS pass.scr BENCH sim)
kaprel_add_test(NAME fails SCRIPTS fail.scr BENCH sim)
kaprel_add_test(NAME fails_as_marked SCRIPTS fail.scr BENCH sim WILL_FAIL)
kaprel_add_test(NAME passes_though_marked SCRIPTS pass.scr BENCH sim WILL_FAIL)
kaprel_add_test(NAME runs_nothing SCRIPTS missing.scr BENCH sim WILL_FAIL)
kaprel_add_test(NAME refuses_its_set SCRIPTS pass.scr BENCH sim SET VAR100=1)
kaprel_add_test(NAME lacks_its_library SCRIPTS pass.scr BENCH no-bench)
kaprel_add_test(NAME takes_too_long SCRIPTS slow.scr BENCH sim TIMEOUT 1)
kaprel_add_test(NAME takes_the_runners_bench SCRIPTS pass.scr)
# Its report elsewhere, and a memory of the simulated bench where the journal would be: a journal
# garbled as a full disk leaves one, which the wrapper must say it could not finish.
kaprel_add_test(NAME garbles_its_journal SCRIPTS garble.scr BENCH sim ARGS -junit other.xml)
kaprel_add_test(NAME hangs_without_timeout SCRIPTS slow.scr BENCH sim)
"""
# Needs --stubborn-bench: {stubborn} is its folder. A grace of its own, for a kill within seconds.
OUTLIVING = """set(KAPREL_TEST_GRACE 4)
kaprel_add_test(NAME outlives_its_sigterm SCRIPTS stuck.scr BENCH [==[{stubborn}]==] TIMEOUT 1)
"""
JUDGED = {"passes": True, "fails": False, "fails_as_marked": True, "passes_though_marked": False,
          "runs_nothing": False, "refuses_its_set": False, "lacks_its_library": False,
          "takes_too_long": False, "takes_the_runners_bench": True, "garbles_its_journal": True,
          "hangs_without_timeout": False}
SCRIPTS = {"pass.scr": "USEIO LAMP, 1;\n", "fail.scr": "USEIO LAMP, 1;\nREADIO LAMP, 1;\n",
           "garble.scr": "USEMEM report.xml.partial|M, 1, 64, 64;\nWRITEMEM M, 0, 0x21, 1;\n"
                         "ENDMEM M;\n",
           "slow.scr": "# test: slow\nFOR VAR1 IN 1 TO 100;\n  SLEEP 100;\nROF;\n",
           # On the stubborn bench, SIGTERM inside the wait is held up for 30 s by the cyclic stop.
           "stuck.scr": "# test: stuck\nUSECAN CAN1;\nCYCCAN CAN1, 100, 0x100, 1;\n"
                        "WAITCAN CAN1, 0x200, 1, 30000;\n"}


def tests_said(tree):
    """What the tests of CTest's last run in tree wrote, passed ones included, blanks made one
    (as CMake wraps its messages)."""
    with open(os.path.join(tree, "Testing", "Temporary", "LastTest.log"), encoding="utf-8",
              errors="replace") as f:
        return " ".join(f.read().split())


def finish_as_after_script(tree, test):
    """Finishes the journal that CTest's own time-out left, as a CI job's after-script does, with
    the kaprel the test ran."""
    folder = os.path.join(tree, "kaprel", test)
    journal = os.path.join(folder, "report.xml.partial")
    if not os.path.exists(journal):
        problem(f"{test}: CTest's kill left no journal in {folder}: {os.listdir(folder)}")
        return
    with open(f"{folder}.cmake", encoding="utf-8") as f:
        kaprel = re.search(r"set\(KAPREL_TEST_COMMAND \[==\[(.*?)\]==\]", f.read()).group(1)
    run([kaprel, "-exitcode", "-junit-finish", journal])


def check_timed_out_report(tree, schema, test, case, message):
    """The run past its TIMEOUT left its report whole, with the named case it was in as the
    interrupted one, its message (a pattern) the instruction and how the run ended, and no
    journal."""
    folder = os.path.join(tree, "kaprel", test)
    path = os.path.join(folder, "report.xml")
    if os.path.exists(path + ".partial") or not os.path.exists(path):
        problem(f"{test}: no finished report, or a journal left, in {folder}: "
                f"{os.listdir(folder)}")
        return
    valid = subprocess.run(["xmllint", "--noout", "--schema", schema, path], capture_output=True,
                           text=True)
    if valid.returncode != 0:
        problem(f"{test}: its report is not whole:\n{valid.stderr}")
    cases = [(c.name, [(r.type, r.message) for r in c.result])
             for suite in junitparser.JUnitXml.fromfile(path) for c in suite]
    if len(cases) != 1 or cases[0][0] != case or len(cases[0][1]) != 1 or \
            cases[0][1][0][0] != "interrupted" or not re.fullmatch(message, cases[0][1][0][1]):
        problem(f"{test}: its report has the cases {cases}, expected {case} interrupted with "
                f"{message}")


def check_judgement(work, hint, sim, schema, stubborn):
    source, tree = os.path.join(work, "judgement"), os.path.join(work, "judgement-build")
    os.makedirs(os.path.join(source, "no-bench"))
    project = JUDGEMENT + (OUTLIVING.format(stubborn=stubborn) if stubborn else "")
    for name, text in dict(SCRIPTS, **{"CMakeLists.txt": project}).items():
        with open(os.path.join(source, name), "w") as f:
            f.write(text)
    run([CMAKE, "-S", source, "-B", tree] + hint)
    if problems:
        return
    # CTest's own time-out kills a test without TIMEOUT; it is shorter than the stubborn test's
    # time-out and grace, which that test's TIMEOUT property must outlast.
    ctest = subprocess.run([CTEST, "--test-dir", tree, "-j2", "--timeout", "4",
                            "--output-junit", "junit.xml", "--output-on-failure"],
                           capture_output=True, text=True, env=dict(os.environ, LD_LIBRARY_PATH=sim))
    said = tests_said(tree)  # before another ctest writes over its log
    judged = dict(ctest_cases(os.path.join(tree, "junit.xml")))
    expected = dict(JUDGED, **({"outlives_its_sigterm": False} if stubborn else {}))
    if judged != expected:
        problem(f"kaprel_add_test judged {judged}, expected {expected}")
    listing = json.loads(run([CTEST, "--test-dir", tree, "--show-only=json-v1"]).stdout)
    locked = sorted(test["name"] for test in listing["tests"]
                    if any(p["name"] == "RESOURCE_LOCK" for p in test.get("properties", [])))
    expected_locked = ["lacks_its_library"] + (["outlives_its_sigterm"] if stubborn else []) + \
        ["takes_the_runners_bench"]
    if locked != expected_locked:
        problem(f"the tests that hold the bench's lock are {locked}")
    garbled = os.path.join(tree, "kaprel", "garbles_its_journal", "report.xml.partial")
    if f"The report's journal could not be finished: {garbled}" not in said:
        problem(f"the wrapper did not say that it could not finish {garbled}")
    check_timed_out_report(tree, schema, "takes_too_long", "slow",
                           r"SLEEP line 3 100 #\d+: Interrupted by SIGTERM")
    finish_as_after_script(tree, "hangs_without_timeout")
    check_timed_out_report(tree, schema, "hangs_without_timeout", "slow",
                           r"SLEEP line 3 100 #\d+: Interrupted: the run ended before it "
                           r"finished its report")
    if not stubborn:
        print("no --stubborn-bench: the time-out's kill is left untested")
        return
    # Killed, not ended by SIGTERM: the journal's own words for a run that ended before its
    # report, and the wrapper says it had to kill.
    check_timed_out_report(tree, schema, "outlives_its_sigterm", "stuck",
                           r"WAITCAN line 4 CAN1: Interrupted: the run ended before it finished "
                           r"its report")
    killed = ("Kaprel did not end by itself: ended by the time-out of 1 s: it did not end on "
              "SIGTERM within 4 s and was killed; its log and report are in ")
    if killed not in " ".join(ctest.stdout.split()):  # as CMake wraps its messages
        problem(f"the wrapper did not say \"{killed}\":\n{ctest.stdout}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", help="where Kaprel is installed (default: CMake's search)")
    parser.add_argument("--install", help="a build folder to install into a prefix of its own")
    parser.add_argument("--build-tree", help="a build folder whose own package is used")
    parser.add_argument("--suite", default=SUITE, help="the suite's sources (default: the "
                        "repository's examples/suite)")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("--schema", required=True)
    parser.add_argument("--trees", type=int, default=1)
    parser.add_argument("--shards", type=int, default=2)
    parser.add_argument("--work", help="the folder to work in (default: a temporary one)")
    parser.add_argument("--stubborn-bench", help="the folder of a CAN library that holds a "
                        "SIGTERM up (tests/support/stubborn_can.cpp), for the time-out's kill")
    options = parser.parse_args()
    global CMAKE, CTEST
    CMAKE, CTEST = options.cmake, options.ctest

    with tempfile.TemporaryDirectory(prefix="kaprel-suite-") as temporary:
        work = options.work or temporary
        trees = [os.path.join(work, f"suite-{i + 1}") for i in range(options.trees)]
        prefix = options.prefix
        if options.install:
            prefix = os.path.join(work, "prefix")
            run([CMAKE, "--install", options.install, "--prefix", prefix])
        hint = [f"-DCMAKE_PREFIX_PATH={prefix}"] if prefix else []
        if options.build_tree:
            hint = [f"-DKaprel_DIR={options.build_tree}"]
        for tree in trees:
            run([CMAKE, "-S", options.suite, "-B", tree] + hint)
        if problems:
            return 1
        names = test_names(trees[0])
        sources_before = snapshot(options.suite)
        before = snapshot(work)

        # The whole suite in every tree at the same time.
        threads = [threading.Thread(target=run, args=([CTEST, "--test-dir", tree, "-j2",
                                                       "--output-junit", "junit.xml"],))
                   for tree in trees]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        logs = {}
        for tree in trees:
            cases = ctest_cases(os.path.join(tree, "junit.xml"))
            if sorted(cases) != sorted((name, True) for name in names):
                problem(f"{tree}: CTest's report holds {cases}, expected {names}, each passed")
            for name in names:
                folder = os.path.join(tree, "kaprel", name)
                check_kaprel_report(name, os.path.join(folder, "report.xml"), options.schema)
                logs.setdefault(name, []).append(verdict_lines(os.path.join(folder, "log.txt")))
        for name, runs in logs.items():
            if not runs[0] or any(lines != runs[0] for lines in runs):
                problem(f"{name}: its logs differ between the trees, or hold no verdict: {runs}")

        allowed = re.compile(r"^suite-\d+/(kaprel/[^/]+/|Testing/|junit\.xml$|shard-\d+\.xml$)")
        changed = [path for path, stamp in snapshot(work).items()
                   if before.get(path) != stamp and not allowed.match(path)]
        if changed:
            problem(f"the runs changed files outside their working folders: {changed}")
        if snapshot(options.suite) != sources_before:
            problem("the runs changed the suite's sources")

        # The shards, one after the other as runners would take them, in the first tree.
        sim = os.path.join(prefix or "/usr", "lib", "kaprel", "sim")
        if options.build_tree:
            sim = os.path.join(options.build_tree, "backends", "sim")
        check_judgement(work, hint, sim, options.schema, options.stubborn_bench)

        sharded = []
        for k in range(1, options.shards + 1):
            report = f"shard-{k}.xml"
            run([CTEST, "--test-dir", trees[0], "-j2", "-I", f"{k},,{options.shards}",
                 "--output-junit", report])
            sharded += ctest_cases(os.path.join(trees[0], report))
        if sorted(sharded) != sorted((name, True) for name in names):
            problem(f"the shards ran {sharded}, expected every one of {names} once, passed")

    if problems:
        return 1
    print(f"{len(names)} tests, {options.trees} tree(s) side by side and {options.shards} shards: "
          "every report whole, every log its own, nothing touched outside the working folders; "
          "every run judged as kaprel_add_test says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
