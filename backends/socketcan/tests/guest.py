#!/usr/bin/env python3
"""Runs a test inside a small QEMU guest whose kernel has CAN support, with vcan0 up.

  guest.py --cache DIR --guest-exit BIN gtest <test binary> [<library> ...]
  guest.py --cache DIR --guest-exit BIN e2e [--replay-sim DIR] <kaprel> <script.scr> <library> ...
  guest.py --cache DIR --guest-exit BIN canplayer <trace> <interface> [<interface> ...]

The kernel and its four CAN modules come from Debian's current linux-image-amd64 package,
downloaded once into the cache folder. Binaries travel with the shared libraries they need.
The guest prints its output on the serial console; it passes only when the command's status
comes back both as a marker line and through QEMU's exit code.

An e2e script carries its expectations as comments, as the bench's end-to-end scripts do:
  # guest: <shell line>     run in the background before Kaprel starts (cansend, sleep, ...)
  # bench: <line>           a line of the bench file; without any, KAPREL_SOCKETCAN_NETS maps
                            CAN1 to vcan0
  # log: <line>             the log lines between header and footer
  # candump: <line>         the frames candump -L records on vcan0, without the time stamp
  # candump-count: <frame> <least> <most>
                            how often candump records a frame ("vcan0 100#01", without the time
                            stamp): for busy buses, where the whole list is left uncompared
  # stderr: <line>          Kaprel's standard error, line by line (default: not compared)
  # bus: <line>             Kaprel's own trace (-trace, added then), without the time stamps

With --replay-sim, the trace Kaprel wrote in the guest is replayed on the simulated bench (its
libraries in DIR, vcan0 as CAN1), where the same script must write the same log lines.

The canplayer mode replays a trace onto vcan0 with canplayer, each named interface mapped onto
it, while candump records vcan0; it prints what candump recorded, one frame a line, without the
time stamps.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests"))
from guest_boot import kernel, pack_initrd  # noqa: E402

MODULES = ["can", "can-raw", "can-bcm", "can-dev", "vcan"]


def libraries_of(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return re.findall(r"(/\S+\.so[.\d]*)", out)


def build_initrd(work, guest_exit, files, command):
    root = os.path.join(work, "root")
    for d in ("bin", "mod", "proc", "sys", "dev", "tmp", "lib64", "lib/x86_64-linux-gnu", "test"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
    for tool in ("sh", "insmod", "ip", "mount", "cat", "sleep", "kill", "echo"):
        os.symlink("busybox", os.path.join(root, "bin", tool))
    shutil.copy(guest_exit, os.path.join(root, "bin", "guest-exit"))
    for source, dest in files:
        target = os.path.join(root, dest.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(source, target)
        for lib in libraries_of(source):
            lib_target = os.path.join(root, lib.lstrip("/"))
            if not os.path.exists(lib_target):
                os.makedirs(os.path.dirname(lib_target), exist_ok=True)
                shutil.copy(os.path.realpath(lib), lib_target)
    init = os.path.join(root, "init")
    with open(init, "w") as f:
        f.write("#!/bin/sh\nmount -t proc proc /proc\nmount -t sysfs sys /sys\n"
                "mount -t devtmpfs dev /dev 2>/dev/null\n"
                + "".join(f"insmod /mod/{m}.ko\n" for m in MODULES)
                + "ip link add dev vcan0 type vcan\nip link set vcan0 up\ncd /test\n"
                + command + "\nstatus=$?\necho KAPREL-GUEST-EXIT $status\n/bin/guest-exit $status\n")
    os.chmod(init, 0o755)
    return pack_initrd(root, os.path.join(work, "initrd.gz"))


def boot(cache, guest_exit, files, command, modules):
    vmlinuz, module_paths = modules
    with tempfile.TemporaryDirectory(prefix="kaprel-guest-") as work:
        files = files + [(p, f"/mod/{os.path.basename(p)}") for p in module_paths]
        initrd = build_initrd(work, guest_exit, files, command)
        run = subprocess.run(
            ["timeout", "300", "qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-nic", "none",
             "-no-reboot", "-display", "none", "-serial", "stdio", "-monitor", "none",
             "-kernel", vmlinuz, "-initrd", initrd, "-append", "console=ttyS0 quiet panic=-1",
             "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"],
            capture_output=True, text=True, errors="replace")
        output = run.stdout
        marker = re.search(r"KAPREL-GUEST-EXIT (\d+)", output)
        status = int(marker.group(1)) if marker else None
        exit_ok = run.returncode == (status << 1 | 1) if status is not None else False
        return output, status, exit_ok


def section(output, name):
    m = re.search(rf"==={name}===\r?\n(.*?)===END {name}===", output, re.S)
    return [line.rstrip("\r") for line in m.group(1).splitlines()] if m else None


def e2e(args, modules):
    directives = {"guest": [], "bench": [], "log": [], "candump": [], "candump-count": [],
                  "stderr": None, "bus": None}
    with open(args.script) as f:
        for line in f:
            m = re.match(r"^# (guest|bench|log|candump|candump-count|stderr|bus):(?: (.*))?$",
                         line.rstrip("\n"))
            if m:
                directives[m.group(1)] = (directives[m.group(1)] or []) + [m.group(2) or ""]
    background = "".join(f"{line}\n" for line in directives["guest"])
    with tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False) as bench:
        bench.write("".join(f"{line}\n" for line in directives["bench"]))
    mapping = "KAPREL_BENCH=/test/bench.conf" if directives["bench"] else "KAPREL_SOCKETCAN_NETS=1=vcan0"
    tracing = directives["bus"] is not None or args.replay_sim
    trace = " -trace /tmp/bus.txt" if tracing else ""
    command = (
        f"export LD_LIBRARY_PATH=/test {mapping}\n"
        "candump -L vcan0 > /tmp/dump.txt &\ndump=$!\n"
        f"( :\n{background} ) &\n"
        f"./kaprel -i script.scr -log /tmp/log.txt{trace} > /tmp/out.txt 2> /tmp/err.txt\nsleep 1\n"
        "kill $dump\necho ===LOG===; cat /tmp/log.txt; echo ===END LOG===\n"
        "echo ===DUMP===; cat /tmp/dump.txt; echo ===END DUMP===\n"
        "echo ===BUS===; cat /tmp/bus.txt 2>/dev/null; echo ===END BUS===\n"
        "echo ===ERR===; cat /tmp/err.txt; echo ===END ERR===\ntrue")
    files = [(args.kaprel, "/test/kaprel"), (args.script, "/test/script.scr"),
             (bench.name, "/test/bench.conf"), (shutil.which("candump"), "/bin/candump"),
             (shutil.which("cansend"), "/bin/cansend"), (shutil.which("cangen"), "/bin/cangen")]
    files += [(lib, f"/test/{os.path.basename(lib)}") for lib in args.libraries]
    try:
        output, status, exit_ok = boot(args.cache, args.guest_exit, files, command, modules)
    finally:
        os.remove(bench.name)
    log = section(output, "LOG")
    dump = section(output, "DUMP")
    bus = section(output, "BUS")
    err = section(output, "ERR")
    ok = status == 0 and exit_ok and None not in (log, dump, bus, err)
    if ok:
        body = log_body(log)
        frames = without_stamps(dump)
        counted = counts_hold(frames, directives["candump-count"])
        ok = body == directives["log"] and counted
        ok = ok and (directives["candump-count"] or frames == directives["candump"])
        ok = ok and directives["stderr"] in (None, err)
        ok = ok and directives["bus"] in (None, without_stamps(bus))
        if not ok:
            print("expected log:", *directives["log"], sep="\n  ")
            print("actual log:", *body, sep="\n  ")
            print("expected candump:", *directives["candump"], sep="\n  ")
            print("actual candump:", *frames, sep="\n  ")
            print("expected stderr:", *(directives["stderr"] or []), sep="\n  ")
            print("actual stderr:", *err, sep="\n  ")
            print("expected bus trace:", *(directives["bus"] or []), sep="\n  ")
            print("actual bus trace:", *bus, sep="\n  ")
    if ok and args.replay_sim:
        ok = replay_on_sim(args, bus, body)
    if not ok:
        print(output)
    return 0 if ok else 1


def counts_hold(frames, counts):
    """Whether each counted frame was recorded as often as its bounds allow; says which was not."""
    ok = True
    for count in counts:
        frame, least, most = count.rsplit(" ", 2)
        seen = frames.count(frame)
        if not int(least) <= seen <= int(most):
            print(f"candump recorded {frame} {seen} times, not {least} to {most}")
            ok = False
    return ok


def log_body(log):
    """The log between header and footer, its time stamps as hh:mm:ss."""
    stamps = re.compile(r"\d\d:\d\d:\d\d:(?=\[|##\[)")
    return [stamps.sub("hh:mm:ss:", l) for l in log[3:-2]]


def without_stamps(lines):
    """candump log lines without their time stamps."""
    return [l.split(" ", 1)[1] for l in lines if l.strip()]


def replay_on_sim(args, bus, guest_body):
    """Runs the script on the simulated bench, replaying the guest's trace: same log lines."""
    with tempfile.TemporaryDirectory(prefix="kaprel-replay-") as work:
        with open(os.path.join(work, "bus.log"), "w") as f:
            f.write("".join(f"{line}\n" for line in bus))
        with open(os.path.join(work, "scenario.txt"), "w") as f:
            f.write(f"replay {os.path.join(work, 'bus.log')} vcan0=1\n")
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(args.replay_sim),
                   KAPREL_SIM_SCENARIO=os.path.join(work, "scenario.txt"))
        subprocess.run([os.path.abspath(args.kaprel), "-i", os.path.abspath(args.script), "-log",
                        "log.txt"], cwd=work, env=env, capture_output=True, timeout=120)
        with open(os.path.join(work, "log.txt")) as f:
            body = log_body(f.read().splitlines())
    if body != guest_body:
        print("the guest's trace, replayed on the simulated bench:", *bus, sep="\n  ")
        print("log in the guest:", *guest_body, sep="\n  ")
        print("log of the replay:", *body, sep="\n  ")
        return False
    return True


def canplayer(args, modules):
    assignments = " ".join(f"vcan0={name}" for name in args.interfaces)
    command = ("candump -L vcan0 > /tmp/dump.txt &\ndump=$!\nsleep 0.5\n"
               f"canplayer -t -I /test/trace.log {assignments}\nstatus=$?\nsleep 0.5\n"
               "kill $dump\necho ===DUMP===; cat /tmp/dump.txt; echo ===END DUMP===\n"
               "test $status -eq 0")
    files = [(args.trace, "/test/trace.log"), (shutil.which("candump"), "/bin/candump"),
             (shutil.which("canplayer"), "/bin/canplayer")]
    output, status, exit_ok = boot(args.cache, args.guest_exit, files, command, modules)
    dump = section(output, "DUMP")
    if status != 0 or not exit_ok or dump is None:
        print(output, file=sys.stderr)
        return 1
    print("\n".join(without_stamps(dump)))
    return 0


def gtest(args, modules):
    files = [(args.binary, "/test/tests")] + [(lib, f"/test/{os.path.basename(lib)}") for lib in args.libraries]
    command = "export LD_LIBRARY_PATH=/test KAPREL_SOCKETCAN_NETS=1=vcan0,2=vcan9\n./tests"
    output, status, exit_ok = boot(args.cache, args.guest_exit, files, command, modules)
    print(output)
    return 0 if status == 0 and exit_ok else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--guest-exit", required=True)
    sub = parser.add_subparsers(dest="mode", required=True)
    g = sub.add_parser("gtest")
    g.add_argument("binary")
    g.add_argument("libraries", nargs="*")
    e = sub.add_parser("e2e")
    e.add_argument("--replay-sim", help="the simulated bench's libraries, to replay the trace on")
    e.add_argument("kaprel")
    e.add_argument("script")
    e.add_argument("libraries", nargs="+")
    p = sub.add_parser("canplayer")
    p.add_argument("trace")
    p.add_argument("interfaces", nargs="+")
    args = parser.parse_args()
    modules = kernel(args.cache, MODULES)
    return {"gtest": gtest, "e2e": e2e, "canplayer": canplayer}[args.mode](args, modules)


if __name__ == "__main__":
    sys.exit(main())
