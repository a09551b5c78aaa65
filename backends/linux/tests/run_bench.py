#!/usr/bin/env python3
"""Runs one script on the Linux bench's libraries against real peers, and checks what it says.

  run_bench.py --kaprel BIN --libraries DIR [--peer-python PY] [--schema XSD] script.scr

Beside the e2e runner's "# args:", "# exit:", "# log:", "# out:" (or "none"), "# stderr:",
"# junit:", "# junit-totals:" and "# junit-message:" lines ({here} is the script's folder; a
report needs --schema), a script carries:

  # bench: <line>                a line of the bench file; {dir} is the run's folder, {port}
                                 the Modbus peer's TCP port, {pty:NAME} Kaprel's end of a pair
  # bench-file: <path>           the bench file KAPREL_BENCH names instead of the one the
                                 bench lines make
  # footer: none                 the log ends without its footer (a run a setup fault stopped)

{libraries} in standard error's, the log's and the report's lines is the folder of the bench's
libraries, and {dir} the run's folder there too.
  # modbus: tcp                  start the Modbus peer (modbus_peer.py) on 127.0.0.1
  # modbus: rtu <speed> <parity> start it on the far end of the pseudo-terminal pair "modbus"
  # pty: <name>                  a pseudo-terminal pair made by socat
  # peer: <table> <address> <value>...         the peer's values before the run
  # on: #<row> [<ms>] <action>   once the log has the row's line (and <ms> later):
                                 set <table> <address> <value>... | stop (the peer ends) |
                                 freeze (the peer stops answering) | kill (Kaprel, SIGKILL)
  # expect-peer: <table> <address> <value>...  the peer's values after the run
  # received: <pty> <hex byte>...              exactly what reached the far end of the pair
  # file: <name> <size> [<offset> <hex byte>...]  a file in the run's folder, zeros elsewhere
  # expect-file: <name> <offset> <hex byte>...
  # within: #<row> <ms>          the row's line came at most <ms> after the line before it

After a kill the log has no footer and the console is not compared.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests", "e2e"))
from run_e2e import FOOTER, HEADER, check_report, compare, lines_of, normalise  # noqa: E402

DIRECTIVE = re.compile(r"^# (bench|bench-file|footer|modbus|pty|peer|on|expect-peer|received|file|"
                       r"expect-file|within|args|exit|log|out|stderr|junit|junit-totals|"
                       r"junit-message):"
                       r"(?: (.*))?$")
ROW = re.compile(r"\[#(\d+)\]")
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "modbus_peer.py")


def read_directives(script):
    found = {}
    with open(script, encoding="latin-1") as f:
        for raw in f:
            m = DIRECTIVE.match(raw.rstrip("\r\n"))
            if m:
                found.setdefault(m.group(1), []).append(m.group(2) or "")
    return found


def hex_bytes(words):
    return bytes(int(w, 16) for w in words)


class Peer:
    """The Modbus peer in its own process, driven line by line."""

    def __init__(self, python, args):
        self.process = subprocess.Popen([python, PEER, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise SystemExit("the Modbus peer did not start")
        self.port = ready[1] if len(ready) > 1 else ""

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
        self.process.wait()


class PtyPair:
    """Two linked pseudo-terminals: Kaprel opens one, the test reads the other."""

    def __init__(self, folder, name):
        self.near = os.path.join(folder, name)
        self.far = self.near + ".far"
        self.process = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.near}", f"pty,raw,echo=0,link={self.far}"],
            stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not (os.path.exists(self.near) and os.path.exists(self.far)):
            if time.time() > deadline:
                raise SystemExit("socat made no pseudo-terminal pair")
            time.sleep(0.01)
        self.received = bytearray()

    def listen(self):
        fd = os.open(self.far, os.O_RDONLY | os.O_NOCTTY)

        def collect():
            while True:
                try:
                    chunk = os.read(fd, 256)
                except OSError:
                    return
                if not chunk:
                    return
                self.received += chunk

        threading.Thread(target=collect, daemon=True).start()

    def end(self):
        self.process.terminate()
        self.process.wait()


def substitute(text, folder, peer, pairs):
    text = text.replace("{dir}", folder).replace("{port}", peer.port if peer else "")
    return re.sub(r"\{pty:(\w+)\}", lambda m: pairs[m.group(1)].near, text)


def make_files(folder, lines):
    for line in lines:
        words = line.split()
        data = bytearray(int(words[1], 0))
        if len(words) > 2:
            at = int(words[2], 0)
            chunk = hex_bytes(words[3:])
            data[at:at + len(chunk)] = chunk
        with open(os.path.join(folder, words[0]), "wb") as f:
            f.write(data)


class Run:
    """Kaprel running, with the log watched for the rows that trigger actions."""

    def __init__(self, args, folder, env, actions, peer):
        self.log = os.path.join(folder, "log.txt")
        self.libraries = env["LD_LIBRARY_PATH"]
        self.kaprel = subprocess.Popen(args, cwd=folder, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
        self.actions = actions  # [row, delay, words], each done once
        self.peer = peer
        self.seen = {}  # row -> (time it appeared, time of the line before it)
        self.killed = False

    def act(self, words):
        if words[0] == "set":
            self.peer.ask(" ".join(words))
        elif words[0] == "stop":
            self.peer.end()
        elif words[0] == "freeze":
            self.peer.process.send_signal(signal.SIGSTOP)
        elif words[0] == "kill":
            self.kaprel.send_signal(signal.SIGKILL)
            self.killed = True

    def watch(self):
        out = []
        err = []
        readers = [threading.Thread(target=lambda: out.append(self.kaprel.stdout.read())),
                   threading.Thread(target=lambda: err.append(self.kaprel.stderr.read()))]
        for r in readers:
            r.start()
        deadline = time.time() + 120
        last = time.time()
        pending = []
        while time.time() < deadline:
            running = self.kaprel.poll() is None
            now = time.time()
            if os.path.exists(self.log):
                with open(self.log, encoding="latin-1") as f:
                    for line in f:
                        m = ROW.search(line)
                        if m and int(m.group(1)) not in self.seen:
                            self.seen[int(m.group(1))] = (now, last)
                            last = now
            for action in list(self.actions):
                if action[0] in self.seen:
                    self.actions.remove(action)
                    pending.append((self.seen[action[0]][0] + action[1] / 1000, action[2]))
            for due, words in sorted(pending):
                if due <= time.time():
                    pending.remove((due, words))
                    self.act(words)
            if not running:
                break
            time.sleep(0.005)
        if self.kaprel.poll() is None:
            self.kaprel.kill()
        self.kaprel.wait()
        for r in readers:
            r.join()
        return out[0].decode("latin-1"), err[0].decode("latin-1")


def parse_actions(lines):
    actions = []
    for line in lines:
        words = line.split()
        row = int(words[0].lstrip("#"))
        delay = int(words[1]) if words[1].isdigit() else 0
        actions.append([row, delay, words[2:] if words[1].isdigit() else words[1:]])
    return actions


def check(d, run, out, err, folder, peer, pairs):
    ok = True
    expected_status = int(d.get("exit", ["0"])[0])
    if not run.killed and run.kaprel.returncode != expected_status:
        print(f"exit code {run.kaprel.returncode}, expected {expected_status}")
        ok = False
    if not run.killed:
        expected = d.get("out", ["", "There were 0 errors."])
        ok &= compare("console", [] if expected == ["none"] else expected,
                      lines_of(normalise(out)))
    if "stderr" in d:
        expected = [substitute(l, folder, peer, pairs).replace("{libraries}", run.libraries)
                    for l in d["stderr"]]
        ok &= compare("stderr", expected, lines_of(err))
    log = lines_of(normalise(open(run.log, encoding="latin-1").read())) \
        if os.path.exists(run.log) else []
    footer = [] if run.killed or d.get("footer") == ["none"] else FOOTER
    expected_log = [substitute(l, folder, peer, pairs).replace("{libraries}", run.libraries)
                    for l in d.get("log", [])]
    ok &= compare("log", HEADER + expected_log + footer, log)
    for line in d.get("expect-peer", []):
        words = line.split()
        values = peer.ask(f"get {words[0]} {words[1]} {len(words) - 2}").split()
        ok &= compare(f"peer {words[0]} {words[1]}", [str(int(w, 0)) for w in words[2:]], values)
    for line in d.get("received", []):
        words = line.split()
        ok &= compare(f"received on {words[0]}", [hex_bytes(words[1:]).hex(" ")],
                      [bytes(pairs[words[0]].received).hex(" ")])
    for line in d.get("expect-file", []):
        words = line.split()
        expected = hex_bytes(words[2:])
        with open(os.path.join(folder, words[0]), "rb") as f:
            f.seek(int(words[1], 0))
            ok &= compare(f"file {words[0]}", [expected.hex(" ")], [f.read(len(expected)).hex(" ")])
    for line in d.get("within", []):
        row, limit = int(line.split()[0].lstrip("#")), int(line.split()[1])
        if row not in run.seen:
            print(f"row {row} wrote no line")
            ok = False
            continue
        took = (run.seen[row][0] - run.seen[row][1]) * 1000
        if took > limit:
            print(f"row {row} came {took:.0f} ms after the line before it, more than {limit} ms")
            ok = False
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaprel", required=True)
    parser.add_argument("--libraries", required=True)
    parser.add_argument("--peer-python", default=sys.executable)
    parser.add_argument("--schema", help="the JUnit schema a CI report must validate against")
    parser.add_argument("script")
    options = parser.parse_args()
    d = read_directives(options.script)

    with tempfile.TemporaryDirectory(prefix="kaprel-bench-") as folder:
        pairs, peer = {}, None
        try:
            for name in d.get("pty", []):
                pairs[name] = PtyPair(folder, name)
            for line in d.get("received", []):
                pairs[line.split()[0]].listen()
            for line in d.get("modbus", []):
                words = line.split()
                if words[0] == "tcp":
                    peer = Peer(options.peer_python, ["tcp"])
                else:
                    peer = Peer(options.peer_python, ["rtu", pairs["modbus"].far, *words[1:]])
            for line in d.get("peer", []):
                peer.ask("set " + line)
            make_files(folder, d.get("file", []))
            with open(os.path.join(folder, "bench.conf"), "w") as f:
                f.write("".join(substitute(l, folder, peer, pairs) + "\n" for l in d.get("bench", [])))

            env = dict(os.environ)
            env["LD_LIBRARY_PATH"] = os.path.abspath(options.libraries)
            env["KAPREL_BENCH"] = os.path.join(folder, "bench.conf")
            for path in d.get("bench-file", []):
                env["KAPREL_BENCH"] = substitute(path, folder, peer, pairs)
            args = [os.path.abspath(options.kaprel), "-i", os.path.abspath(options.script),
                    "-log", "log.txt"]
            for extra in d.get("args", []):
                args += extra.split()
            wants_report = "junit" in d or "junit-totals" in d
            if wants_report:
                args += ["-junit", "report.xml"]
            run = Run(args, folder, env, parse_actions(d.get("on", [])), peer)
            out, err = run.watch()
            time.sleep(0.2 if pairs else 0)  # the last bytes on their way through socat
            ok = check(d, run, out, err, folder, peer, pairs)
            if wants_report:
                here = os.path.dirname(os.path.abspath(options.script))
                cases = [c.replace("{here}", here) for c in d["junit"]] if "junit" in d else None
                messages = dict(substitute(m.replace("{here}", here), folder, peer, pairs)
                                .replace("{libraries}", run.libraries).partition(" | ")[::2]
                                for m in d.get("junit-message", []))
                ok &= check_report(os.path.join(folder, "report.xml"), options.schema, cases,
                                   d.get("junit-totals"), [], {}, messages)
            if not ok:
                print("--- stderr\n" + err)
            return 0 if ok else 1
        finally:
            if peer:
                peer.end()
            for pair in pairs.values():
                pair.end()


if __name__ == "__main__":
    sys.exit(main())
