"""What the tests that boot a QEMU guest share: Debian's current kernel and the initrd's packing.

kernel(cache, modules) answers the path of vmlinuz and of each named module (.ko), in the order
given. The versioned package behind linux-image-amd64 is downloaded with apt once into the cache
folder; only vmlinuz and the modules asked for are unpacked, and the package is removed again.
pack_initrd(root, image) packs a folder into a gzipped cpio image.
"""
import glob
import os
import re
import subprocess


def kernel_package():
    """The versioned package behind linux-image-amd64 (its ABI number changes with updates)."""
    for attempt in range(2):
        depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                                 text=True).stdout
        m = re.search(r"Depends: (linux-image-\S+)", depends)
        if m:
            return m.group(1)
        subprocess.run(["apt-get", "update", "-qq"], check=True)
    raise SystemExit("no linux-image-amd64 package is known to apt")


def unpacked_modules(cache):
    return {os.path.basename(p)[:-3]: p
            for p in glob.glob(os.path.join(cache, "lib", "**", "*.ko"), recursive=True)}


def kernel(cache, modules):
    os.makedirs(cache, exist_ok=True)
    vmlinuz = glob.glob(os.path.join(cache, "boot", "vmlinuz-*"))
    if not vmlinuz or any(m not in unpacked_modules(cache) for m in modules):
        package = kernel_package()
        subprocess.run(["apt-get", "download", package], cwd=cache, check=True,
                       stdout=subprocess.DEVNULL)
        deb = glob.glob(os.path.join(cache, "linux-image-*.deb"))[0]
        tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "--wildcards", "./boot/vmlinuz-*",
                        *[f"*/{m}.ko" for m in modules]], stdin=tar.stdout, cwd=cache, check=True)
        tar.wait()
        os.remove(deb)
        vmlinuz = glob.glob(os.path.join(cache, "boot", "vmlinuz-*"))
    found = unpacked_modules(cache)
    return vmlinuz[0], [found[m] for m in modules]


def pack_initrd(root, image):
    with open(image, "wb") as out:
        find = subprocess.Popen(["find", "."], cwd=root, stdout=subprocess.PIPE)
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc"], cwd=root, stdin=find.stdout,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        subprocess.run(["gzip", "-1"], stdin=cpio.stdout, stdout=out, check=True)
    return image
