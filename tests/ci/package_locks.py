#!/usr/bin/env python3
"""CI's installs wait their turn while another install holds the package manager's locks.

ensure_packages (.ci/packages.sh) is run with a stand-in apt-get that records its calls, and with
a lock file of the test's own in place of the package manager's, which the test holds as apt and
dpkg hold theirs (a POSIX record lock). With the lock free it says nothing and calls apt-get at
once, passing the limit on to apt-get's own wait for dpkg's locks; with the lock held for a while
it says in one line that it waits and calls apt-get only once the lock is free; with the lock
held past the limit it calls nothing and fails, saying so.
"""
import argparse
import fcntl
import os
import subprocess
import sys
import tempfile
import threading
import time

LIMIT_SECONDS = 30
NEED = "kaprel-no-such-package"  # a package dpkg does not know, so that an install is due


def run_ensure_packages(ci_dir, work, lock, limit):
    """Runs ensure_packages; answers its status, standard output and error, and apt-get's calls
    as (time, arguments)."""
    calls = os.path.join(work, "calls")
    if os.path.exists(calls):
        os.remove(calls)
    script = ('source "$1/packages.sh"; kaprel_package_locks=("$2"); '
              'kaprel_lock_wait_seconds=$3; ensure_packages "dpkg:$4"')
    env = dict(os.environ, PATH=os.path.join(work, "bin") + os.pathsep + os.environ["PATH"],
               KAPREL_TEST_CALLS=calls)
    done = subprocess.run(["bash", "-c", script, "ensure", ci_dir, lock, str(limit), NEED],
                          env=env, capture_output=True, text=True, timeout=limit + 60)
    recorded = []
    if os.path.exists(calls):
        with open(calls) as f:
            for line in f:
                stamp, _, arguments = line.rstrip("\n").partition(" ")
                recorded.append((float(stamp), arguments))
    return done.returncode, done.stdout, done.stderr, recorded


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ci-dir", required=True, help="the .ci folder")
    options = parser.parse_args()
    failures = []

    def check(condition, what, detail=""):
        if not condition:
            failures.append(what + (": " + detail if detail else ""))

    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "bin"))
        stand_in = os.path.join(work, "bin", "apt-get")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\necho "$(date +%s.%N) $*" >> "$KAPREL_TEST_CALLS"\n')
        os.chmod(stand_in, 0o755)
        lock = os.path.join(work, "lock-frontend")
        fd = os.open(lock, os.O_RDWR | os.O_CREAT, 0o640)
        expected_calls = [
            f"-o DPkg::Lock::Timeout={LIMIT_SECONDS} update -qq",
            f"-o DPkg::Lock::Timeout={LIMIT_SECONDS} install -y -qq --no-install-recommends {NEED}",
        ]

        # The lock free: silence, and apt-get told how long to wait for dpkg's locks.
        status, out, err, calls = run_ensure_packages(options.ci_dir, work, lock, LIMIT_SECONDS)
        check(status == 0, "free lock: status", f"{status}, stderr {err!r}")
        check(out == "", "free lock: nothing said", repr(out))
        check([c for _, c in calls] == expected_calls, "free lock: apt-get's calls", repr(calls))

        # Held for two seconds: one line, then apt-get once it is free.
        fcntl.lockf(fd, fcntl.LOCK_EX)
        released = []

        def release():
            released.append(time.time())
            fcntl.lockf(fd, fcntl.LOCK_UN)

        timer = threading.Timer(2.0, release)
        timer.start()
        status, out, err, calls = run_ensure_packages(options.ci_dir, work, lock, LIMIT_SECONDS)
        timer.join()
        said = out.splitlines()
        check(status == 0, "held lock: status", f"{status}, stderr {err!r}")
        check(len(said) == 1 and said[0].startswith(
            f"Waiting up to {LIMIT_SECONDS} s for the package manager's lock, held by process "
            f"{os.getpid()} "), "held lock: one line that says it waits", repr(out))
        check([c for _, c in calls] == expected_calls, "held lock: apt-get's calls", repr(calls))
        check(bool(calls) and calls[0][0] >= released[0], "held lock: apt-get only once free",
              f"first call at {calls[0][0] if calls else None}, released at {released[0]}")

        # Held past the limit: no call, a failure that says why.
        fcntl.lockf(fd, fcntl.LOCK_EX)
        status, out, err, calls = run_ensure_packages(options.ci_dir, work, lock, 1)
        fcntl.lockf(fd, fcntl.LOCK_UN)
        check(status != 0, "lock past the limit: fails")
        check(calls == [], "lock past the limit: no apt-get", repr(calls))
        check(f"still held by process {os.getpid()} after 1 s" in err,
              "lock past the limit: says why", repr(err))
        os.close(fd)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
