#!/usr/bin/env python3
"""Runs a test inside a small QEMU guest whose kernel has CAN support, with vcan0 up.

  guest.py --cache DIR --guest-exit BIN [--tool BIN ...] gtest <test binary> [<library> ...]
  guest.py --cache DIR --guest-exit BIN [--tool BIN ...] e2e [--replay-sim DIR] <kaprel> <script.scr> <library> ...
  guest.py --cache DIR --guest-exit BIN [--tool BIN ...] e2e-batch --results DIR --library LIB ...
           [--gtest BIN ...] <kaprel> <script.scr> ...
  guest.py --cache DIR --guest-exit BIN canplayer <trace> <interface> [<interface> ...]

The kernel and its CAN modules (ISO-TP's included) come from Debian's current linux-image-amd64
package, downloaded once into the cache folder. Binaries travel with the shared libraries they
need; in the e2e modes, each --tool lands in the guest's /bin beside can-utils. The guest prints its output on the
serial console; it passes only when the command's status comes back both as a marker line and
through QEMU's exit code.

An e2e script carries its expectations as comments, as the bench's end-to-end scripts do:
  # guest: <shell line>     run in the background before Kaprel starts (cansend, sleep, ...)
  # bench: <line>           a line of the bench file; without any, KAPREL_SOCKETCAN_NETS maps
                            CAN1 to vcan0
  # log: <line>             the log lines between header and footer
  # candump: <line>         the frames candump -L records on vcan0, without the time stamp
  # candump-count: <frame> <least> <most>
                            how often candump records a frame ("vcan0 100#01", without the time
                            stamp): for busy buses, where the whole list is left uncompared
  # dbc: <line>             a line of a CAN database handed over with -dbc
  # stderr: <line>          Kaprel's standard error, line by line (default: not compared)
  # bus: <line>             Kaprel's own trace (-trace, added then), without the time stamps
  # after: <shell line>     run in the script's folder once Kaprel, candump and the background
                            commands have ended (busybox's awk reads dump.txt, candump -L's
                            record with the kernel's time stamps, or what a background command
                            wrote); the script fails unless each exits with 0

With --replay-sim, the trace Kaprel wrote in the guest is replayed on the simulated bench (its
libraries in DIR, vcan0 as CAN1), where the same script must write the same log lines.

The e2e-batch mode runs several e2e scripts one after the other in one boot, each with its own
candump and its own background commands (ended, with all they started, before the next script),
and writes each script's verdict to <results>/<script name>.txt, whose first line is "verdict:
pass" or "verdict: fail"; each --gtest program runs in the same boot after them, its verdict in
<results>/<program name>.txt. The mode fails only when the guest itself did not run to the end,
so that a test per script can read its verdict.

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

MODULES = ["can", "can-raw", "can-bcm", "can-dev", "vcan", "can-isotp"]
# What an e2e script's background commands may run besides busybox.
CAN_UTILS = ["candump", "cansend", "cangen", "isotpsend", "isotprecv", "isotpdump"]


def libraries_of(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return re.findall(r"(/\S+\.so[.\d]*)", out)


def build_initrd(work, guest_exit, files, command):
    root = os.path.join(work, "root")
    for d in ("bin", "mod", "proc", "sys", "dev", "tmp", "lib64", "lib/x86_64-linux-gnu", "test"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
    for tool in ("sh", "insmod", "ip", "mount", "cat", "sleep", "kill", "echo", "setsid", "timeout",
                 "grep", "wc", "awk"):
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


def boot(cache, guest_exit, files, command, modules, seconds=300):
    vmlinuz, module_paths = modules
    with tempfile.TemporaryDirectory(prefix="kaprel-guest-") as work:
        files = files + [(p, f"/mod/{os.path.basename(p)}") for p in module_paths]
        initrd = build_initrd(work, guest_exit, files, command)
        run = subprocess.run(
            ["timeout", str(seconds), "qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-nic", "none",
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


def directives_of(script):
    directives = {"guest": [], "bench": [], "log": [], "candump": [], "candump-count": [],
                  "stderr": None, "bus": None, "after": [], "dbc": []}
    with open(script) as f:
        for line in f:
            m = re.match(r"^# (guest|bench|log|candump|candump-count|stderr|bus|after|dbc):(?: (.*))?$",
                         line.rstrip("\n"))
            if m:
                directives[m.group(1)] = (directives[m.group(1)] or []) + [m.group(2) or ""]
    return directives


def tool_files(args):
    return [(shutil.which(t), f"/bin/{t}") for t in CAN_UTILS] + \
        [(t, f"/bin/{os.path.basename(t)}") for t in args.tool]


def run_script(folder, directives, replay):
    """The guest's lines that run one script from its folder, and print what it left as sections
    named with the folder."""
    mapping = (f"KAPREL_BENCH={folder}/bench.conf" if directives["bench"]
               else "KAPREL_SOCKETCAN_NETS=1=vcan0")
    trace = f" -trace {folder}/bus.txt" if directives["bus"] is not None or replay else ""
    trace += f" -dbc {folder}/database.dbc" if directives["dbc"] else ""
    # candump's queue holds the longest message sent back to back, 586 frames, as Kaprel's does.
    return (
        f"cd {folder}\ncandump -L -r 1048576 vcan0 > dump.txt &\ndump=$!\n"
        "setsid sh background.sh > background.txt 2>&1 &\nbackground=$!\n"
        f"LD_LIBRARY_PATH=/test {mapping} timeout 120 /test/kaprel -i script.scr -log log.txt{trace}"
        " > out.txt 2> err.txt\nsleep 1\n"
        "kill $dump\nkill -TERM -$background 2>/dev/null\nwait\n"
        f"sh -e after.sh > after.txt 2>&1\necho AFTER-STATUS {folder} $?\n"
        f"echo ===AFTER {folder}===; cat after.txt; echo ===END AFTER {folder}===\n"
        f"echo ===LOG {folder}===; cat log.txt; echo ===END LOG {folder}===\n"
        f"echo ===DUMP {folder}===; cat dump.txt; echo ===END DUMP {folder}===\n"
        f"echo ===BUS {folder}===; cat bus.txt 2>/dev/null; echo ===END BUS {folder}===\n"
        f"echo ===ERR {folder}===; cat err.txt; echo ===END ERR {folder}===\n"
        f"echo ===BACKGROUND {folder}===; cat background.txt; echo ===END BACKGROUND {folder}===\n")


def script_files(folder, script, directives, work):
    """The script, its bench file and its background commands, for the guest's folder."""
    name = os.path.join(work, folder.strip("/").replace("/", "-"))
    with open(name + ".conf", "w") as f:
        f.write("".join(f"{line}\n" for line in directives["bench"]))
    with open(name + ".sh", "w") as f:
        f.write("".join(f"{line}\n" for line in directives["guest"]))
    with open(name + ".after.sh", "w") as f:
        f.write("".join(f"{line}\n" for line in directives["after"]))
    with open(name + ".dbc", "w") as f:
        f.write("".join(f"{line}\n" for line in directives["dbc"]))
    return [(script, f"{folder}/script.scr"), (name + ".conf", f"{folder}/bench.conf"),
            (name + ".sh", f"{folder}/background.sh"), (name + ".after.sh", f"{folder}/after.sh"),
            (name + ".dbc", f"{folder}/database.dbc")]


def judge(directives, output, folder):
    """Whether the sections the guest printed for one script meet its expectations; the sections
    (None when the guest did not print them all) and what to tell when not."""
    log, dump, bus, err = (section(output, f"{name} {folder}") for name in ("LOG", "DUMP", "BUS", "ERR"))
    if None in (log, dump, bus, err):
        return False, None, [f"the guest did not print what {folder} left"]
    body = log_body(log)
    frames = without_stamps(dump)
    told = []
    counted = counts_hold(frames, directives["candump-count"], told)
    ok = body == directives["log"] and counted
    ok = ok and (directives["candump-count"] or frames == directives["candump"])
    ok = ok and directives["stderr"] in (None, err)
    ok = ok and directives["bus"] in (None, without_stamps(bus))
    ok = ok and re.search(rf"AFTER-STATUS {folder} 0\b", output) is not None
    if not ok:
        for title, lines in (("expected log", directives["log"]), ("actual log", body),
                             ("expected candump", directives["candump"]), ("actual candump", frames),
                             ("expected stderr", directives["stderr"] or []), ("actual stderr", err),
                             ("expected bus trace", directives["bus"] or []), ("actual bus trace", bus),
                             ("the checks after the run", directives["after"]),
                             ("what they said", section(output, f"AFTER {folder}") or []),
                             ("the background commands' output",
                              section(output, f"BACKGROUND {folder}") or [])):
            told.append("\n  ".join([title + ":", *lines]))
    return ok, (body, bus), told


def e2e(args, modules):
    directives = directives_of(args.script)
    with tempfile.TemporaryDirectory(prefix="kaprel-e2e-") as work:
        files = [(args.kaprel, "/test/kaprel")] + script_files("/test/run", args.script, directives, work)
        files += tool_files(args) + [(lib, f"/test/{os.path.basename(lib)}") for lib in args.libraries]
        output, status, exit_ok = boot(args.cache, args.guest_exit, files,
                                       run_script("/test/run", directives, args.replay_sim) + "true",
                                       modules)
    ok, kept, told = judge(directives, output, "/test/run")
    ok = ok and status == 0 and exit_ok
    if told:
        print(*told, sep="\n")
    if ok and args.replay_sim:
        ok = replay_on_sim(args, kept[1], kept[0])
    if not ok:
        print(output)
    return 0 if ok else 1


def e2e_batch(args, modules):
    """Every script in one boot; a verdict file for each."""
    scripts = [(f"/test/s{i}", path, directives_of(path)) for i, path in enumerate(args.scripts)]
    os.makedirs(args.results, exist_ok=True)
    for path in args.scripts + args.gtests:
        verdict = os.path.join(args.results, os.path.splitext(os.path.basename(path))[0] + ".txt")
        if os.path.exists(verdict):
            os.remove(verdict)
    programs = [(f"/test/g{i}", path) for i, path in enumerate(args.gtests)]
    with tempfile.TemporaryDirectory(prefix="kaprel-e2e-") as work:
        files = [(args.kaprel, "/test/kaprel")] + tool_files(args)
        files += [(lib, f"/test/{os.path.basename(lib)}") for lib in args.libraries]
        command = ""
        for folder, path, directives in scripts:
            files += script_files(folder, path, directives, work)
            command += run_script(folder, directives, False)
        for folder, path in programs:
            files.append((path, f"{folder}/tests"))
            command += (f"cd {folder}\necho ===GTEST {folder}===\n"
                        "LD_LIBRARY_PATH=/test KAPREL_SOCKETCAN_NETS=1=vcan0,2=vcan9 timeout 300 ./tests"
                        f" 2>&1\ndone=$?\necho ===END GTEST {folder}===\necho GTEST-STATUS {folder} $done\n")
        output, status, exit_ok = boot(args.cache, args.guest_exit, files, command + "true", modules,
                                       seconds=120 + 150 * (len(scripts) + len(programs)))
    for folder, path in programs:
        lines = section(output, f"GTEST {folder}")
        ok = lines is not None and re.search(rf"GTEST-STATUS {folder} 0\b", output) is not None
        name = os.path.basename(path)
        with open(os.path.join(args.results, name + ".txt"), "w") as f:
            f.write("\n".join([f"verdict: {'pass' if ok else 'fail'}", path, *(lines or [])]) + "\n")
        print(f"{'pass' if ok else 'FAIL'}: {name}", *([] if ok else lines or []), sep="\n")
    for folder, path, directives in scripts:
        ok, _, told = judge(directives, output, folder)
        name = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(args.results, name + ".txt"), "w") as f:
            f.write("\n".join([f"verdict: {'pass' if ok else 'fail'}", path, *told]) + "\n")
        print(f"{'pass' if ok else 'FAIL'}: {name}", *told, sep="\n")
    if status != 0 or not exit_ok:
        print(output)
        return 1
    return 0


def counts_hold(frames, counts, told):
    """Whether each counted frame was recorded as often as its bounds allow; tells which was not."""
    ok = True
    for count in counts:
        frame, least, most = count.rsplit(" ", 2)
        seen = frames.count(frame)
        if not int(least) <= seen <= int(most):
            told.append(f"candump recorded {frame} {seen} times, not {least} to {most}")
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
    parser.add_argument("--tool", action="append", default=[], help="a static program for /bin")
    sub = parser.add_subparsers(dest="mode", required=True)
    g = sub.add_parser("gtest")
    g.add_argument("binary")
    g.add_argument("libraries", nargs="*")
    e = sub.add_parser("e2e")
    e.add_argument("--replay-sim", help="the simulated bench's libraries, to replay the trace on")
    e.add_argument("kaprel")
    e.add_argument("script")
    e.add_argument("libraries", nargs="+")
    b = sub.add_parser("e2e-batch")
    b.add_argument("--results", required=True, help="where each script's verdict is written")
    b.add_argument("--library", action="append", dest="libraries", required=True)
    b.add_argument("--gtest", action="append", dest="gtests", default=[],
                   help="a test program to run in the same boot, its verdict named after it")
    b.add_argument("kaprel")
    b.add_argument("scripts", nargs="+")
    p = sub.add_parser("canplayer")
    p.add_argument("trace")
    p.add_argument("interfaces", nargs="+")
    args = parser.parse_args()
    modules = kernel(args.cache, MODULES)
    return {"gtest": gtest, "e2e": e2e, "e2e-batch": e2e_batch, "canplayer": canplayer}[args.mode](args, modules)


if __name__ == "__main__":
    sys.exit(main())
