#!/usr/bin/env python3
"""Runs the example scripts of a Markdown reference on the simulated bench.

An example is a fenced block whose info string is `kaprel`: the script, whose rows count from
its first line. Blocks that follow it, up to the next example, say what it produces:

  log       the log lines between header and footer; a block that begins with the header line
            ("Kaprel Log ..." or "<HTML>") is the whole log file. Without one the log is not
            compared.
  console   the console output; a first line "$ kaprel ..." is the command line, whose options
            other than -i and its script are passed on. A further console block with its own
            command line runs the same script again.

Blocks just before an example set up what it runs with:

  scenario  the simulated bench's scenario file (KAPREL_SIM_SCENARIO)
  messages  a CAN message file, handed over with -can
  dbc       a CAN database, handed over with -dbc
  file      a file the script includes, written beside the script at the path its first
            line, a comment, names ("# steps/open.scr")

Time stamps may be written as in a real log (10:15:02); they are compared as hh:mm:ss. The
example becomes an end-to-end script of tests/e2e (its expectations as "#" directives after the
script) and runs through that runner. --count prints the number of examples.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from run_e2e import normalise  # noqa: E402  (the end-to-end runner's own normalisation)

FENCE = re.compile(r"^(`{3,})\s*\{?\.?([A-Za-z0-9_-]*)")
RESULTS = ("log", "console")
SETUP = ("scenario", "messages", "dbc", "file")


def blocks_of(path):
    """Every fenced block: (info word, first line number of its content, its lines)."""
    blocks, current = [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if current is None:
                m = FENCE.match(line)
                if m:
                    current = (m.group(1), m.group(2), number + 1, [])
            elif line.startswith(current[0]) and line.strip("`") == "":
                blocks.append(current[1:])
                current = None
            else:
                current[3].append(line)
    if current is not None:
        raise SystemExit(f"{path}: the block opened on line {current[2] - 1} is never closed")
    return blocks


def examples_of(path):
    """Every run the page shows. A second console block with its own command line runs the
    same script again, with that command line."""
    examples, setup = [], []
    for kind, line, lines in blocks_of(path):
        if kind == "kaprel":
            examples.append({"line": line, "script": lines, "setup": setup, "results": []})
            setup = []
        elif kind == "file":
            setup.append((kind, (lines[0].lstrip("# ").strip(), lines)))
        elif kind in SETUP:
            setup.append((kind, lines))
        elif kind in RESULTS and examples and not setup:
            current = examples[-1]
            shown = [k for k, _ in current["results"]]
            if kind in shown and lines and lines[0].startswith("$ kaprel"):
                current = dict(current, line=line, results=[])
                examples.append(current)
            current["results"].append((kind, lines))
    return examples


def arguments_of(command, given):
    """The options of a shown command line that the runner does not supply itself."""
    words = shlex.split(command)[2:]  # after "$ kaprel"
    args, i = [], 0
    while i < len(words):
        word = words[i]
        i += 1
        if word == "-log":
            i += 1  # the runner names the log itself
        elif word == "-i" or (word == "-can" and "messages" in given) or (
                word == "-dbc" and "dbc" in given):
            while i < len(words) and not words[i].startswith("-"):
                i += 1  # the runner hands over the example's own files
        else:
            args.append(word)
    return args


def as_e2e_script(example):
    """The example with its expectations as the end-to-end runner's directives."""
    lines = list(example["script"])
    directives = []
    given = {kind for kind, _ in example["setup"]}
    prefixes = {"scenario": "# sim: ", "messages": "# can: ", "dbc": "# dbc: "}
    for kind, content in example["setup"]:
        if kind == "file":
            continue
        prefix = prefixes[kind]
        directives += [prefix + c for c in content if c.strip()]
    checked_log = False
    for kind, content in example["results"]:
        if kind == "console":
            if content and content[0].startswith("$ kaprel"):
                args = arguments_of(content[0], given)
                if args:
                    directives.append("# args: " + shlex.join(args))
                content = content[1:]
            directives += ["# out: " + normalise(c) if c else "# out:" for c in content]
        else:
            checked_log = True
            if content and content[0].startswith(("Kaprel Log", "<HTML>")):
                directives.append("# frame: none")
            directives += ["# log: " + normalise(c) if c else "# log:" for c in content]
    if not checked_log:
        directives.append("# frame: any")
    return "\n".join(lines + directives) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("--count", action="store_true")
    parser.add_argument("--example", type=int, help="run only this one (from 1)")
    parser.add_argument("--kaprel")
    parser.add_argument("--sim")
    options = parser.parse_args()

    examples = examples_of(options.reference)
    if options.count:
        print(len(examples))
        return 0
    chosen = range(1, len(examples) + 1) if options.example is None else [options.example]
    failed = 0
    for number in chosen:
        example = examples[number - 1]
        with tempfile.TemporaryDirectory(prefix="kaprel-example-") as work:
            script = os.path.join(work, f"example{number}.scr")
            with open(script, "w", encoding="latin-1") as f:
                f.write(as_e2e_script(example))
            for name, lines in (c for k, c in example["setup"] if k == "file"):
                path = os.path.join(work, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="latin-1") as f:
                    f.write("\n".join(lines) + "\n")
            run = subprocess.run([sys.executable, os.path.join(HERE, "..", "e2e", "run_e2e.py"),
                                  "--kaprel", options.kaprel, "--sim", options.sim, script],
                                 capture_output=True, text=True)
        if run.returncode != 0:
            failed += 1
            print(f"{options.reference}:{example['line']}: example {number} differs")
            print(run.stdout + run.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
