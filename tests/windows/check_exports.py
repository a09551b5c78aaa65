#!/usr/bin/env python3
"""Checks that the bench's DLLs export exactly the names the bindings look up.

  check_exports.py <objdump> <include/kaprel/backend.h> <TevCan.dll> ...

The libraries and their entry points are read from the back-end header's lists, which the
bindings are made from. A 32-bit DLL must export the decorated names ("_TevCanInit@0"), a 64-bit
one the plain names ("TevCanInit"), and nothing else.
"""
import os
import re
import subprocess
import sys


def bindings_tables(header_path):
    header = open(header_path).read()
    libraries = dict(re.findall(r"^\s*X\((\w+), (\w+)\)\s*\\?$", header, re.M))
    by_file = {file + ".dll": [] for file in libraries.values()}
    for family, name, size in re.findall(r"^\s*X\((\w+), (\w+), (\d+),", header, re.M):
        by_file[libraries[family] + ".dll"].append("_%s@%s" % (name, size))
    return by_file


def exports(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    is_64_bit = "Magic\t\t\t020b" in text  # PE32+
    return sorted(re.findall(r"\]\s+(\S+)", table)), is_64_bit


def plain(decorated):
    return decorated[1:].split("@")[0]


def main():
    objdump, header, dlls = sys.argv[1], sys.argv[2], sys.argv[3:]
    by_file = bindings_tables(header)
    ok = True
    for dll in dlls:
        names, is_64_bit = exports(objdump, dll)
        expected = by_file[os.path.basename(dll)]
        expected = sorted(plain(e) for e in expected) if is_64_bit else sorted(expected)
        print(f"{os.path.basename(dll)} ({'64' if is_64_bit else '32'}-bit): {' '.join(names)}")
        if names != expected:
            print(f"  expected: {' '.join(expected)}")
            ok = False
    return 0 if ok and dlls else 1


if __name__ == "__main__":
    sys.exit(main())
