#!/usr/bin/env python3
"""Runs the 32-bit Windows suite where this machine's kernel refuses i386 programs.

  guest.py --cache DIR <build folder> [<ctest argument> ...]

A full-system QEMU guest under TCG boots Debian's kernel (tests/guest_boot.py), mounts the
host's / read-only over 9p, chroots into it and runs tests/windows/run-suite there with the
host's own Wine, CMake and Python. The build folder is shared a second time, writable, at its own
path, so CTest finds it where it was configured; the suite's output and status come back through
it (the serial console would turn every "\\n" into "\\r\\n"). The Wine prefix lives in the guest's
memory: carried through 9p it would be slower than a new one.

SMAP must be off: with it, every 32-bit process died with an oops on its return to user mode.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from guest_boot import kernel, pack_initrd  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MODULES = ["virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev", "virtio_pci",
           "netfs", "fscache", "9pnet", "9pnet_virtio", "9p"]
INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in {modules}; do insmod /mod/$m.ko; done
options=trans=virtio,version=9p2000.L,msize=512000
R=/newroot
mount -t 9p -o $options,ro,cache=loose hostroot $R || {{ echo "GUEST: no host root"; poweroff -f; }}
mount -t proc proc $R/proc; mount -t sysfs sys $R/sys; mount -t devtmpfs dev $R/dev
mkdir -p $R/dev/pts $R/dev/shm; mount -t devpts devpts $R/dev/pts; mount -t tmpfs shm $R/dev/shm
# A source tree in a folder the guest keeps in memory (a clone under /tmp) is set aside before
# that folder is covered, and shown again at its path; the build folder is mounted last,
# writable, over whatever shows its path.
in_memory=
case {source} in /tmp/*|/run/*|/var/tmp/*) in_memory=1 ;; esac
if [ -n "$in_memory" ]; then mkdir -p /source; mount -o bind $R{source} /source; fi
for d in tmp run var/tmp; do mount -t tmpfs -o mode=1777 tmpfs $R/$d; done
if [ -n "$in_memory" ]; then mkdir -p $R{source}; mount -o bind /source $R{source}; fi
mkdir -p $R{build} 2>/dev/null
mount -t 9p -o $options,cache=loose build $R{build} || {{ echo "GUEST: no build folder"; poweroff -f; }}
echo "GUEST: up after $(cut -d' ' -f1 /proc/uptime) s"
chroot $R /bin/sh -c {command}
echo "GUEST: done after $(cut -d' ' -f1 /proc/uptime) s"
sync
poweroff -f
"""


def initrd(work, modules, build, ctest_arguments):
    root = os.path.join(work, "root")
    for d in ("bin", "mod", "proc", "sys", "dev", "newroot"):
        os.makedirs(os.path.join(root, d))
    shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
    for module in modules:
        shutil.copy(module, os.path.join(root, "mod"))
    suite = " ".join(shlex.quote(a) for a in
                     [os.path.join(SOURCE, "tests", "windows", "run-suite"), "win32", build] + ctest_arguments)
    command = (f"export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "
               f"HOME=/tmp WINEPREFIX=/tmp/wine-win32; cd {shlex.quote(SOURCE)} && "
               f"{suite} </dev/null >{build}/guest-suite.txt 2>&1; echo $? >{build}/guest-status")
    with open(os.path.join(root, "init"), "w") as f:
        f.write(INIT.format(modules=" ".join(MODULES), build=shlex.quote(build),
                            source=shlex.quote(SOURCE), command=shlex.quote(command)))
    os.chmod(os.path.join(root, "init"), 0o755)
    return pack_initrd(root, os.path.join(work, "initrd.gz"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--timeout", type=int, default=1800)
    parser.add_argument("build")
    parser.add_argument("ctest_arguments", nargs="*")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    vmlinuz, modules = kernel(args.cache, MODULES)
    for name in ("guest-suite.txt", "guest-status", "guest-console.txt"):
        if os.path.exists(os.path.join(build, name)):
            os.remove(os.path.join(build, name))
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="kaprel-wine-guest-") as work:
        image = initrd(work, modules, build, args.ctest_arguments)
        share = "security_model=none,multidevs=remap"
        subprocess.run(
            ["timeout", str(args.timeout), "qemu-system-x86_64", "-accel", "tcg,thread=multi",
             "-cpu", "max,smap=off", "-smp", "2", "-m", "3G", "-nic", "none", "-no-reboot",
             "-display", "none", "-monitor", "none",
             "-serial", f"file:{os.path.join(build, 'guest-console.txt')}",
             "-kernel", vmlinuz, "-initrd", image,
             "-append", "console=ttyS0 rdinit=/init panic=-1 loglevel=4",
             "-virtfs", f"local,path=/,mount_tag=hostroot,readonly=on,{share}",
             "-virtfs", f"local,path={build},mount_tag=build,{share}"])
    elapsed = time.monotonic() - started
    try:
        with open(os.path.join(build, "guest-suite.txt"), errors="replace") as f:
            sys.stdout.write(f.read())
        status = int(open(os.path.join(build, "guest-status")).read())
    except (OSError, ValueError):
        print("the guest left no result; its console:")
        with open(os.path.join(build, "guest-console.txt"), errors="replace") as f:
            sys.stdout.write(f.read())
        status = 1
    print(f"TCG guest: {elapsed:.0f} s in all, suite status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
