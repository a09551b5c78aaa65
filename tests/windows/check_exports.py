#!/usr/bin/env python3
"""Checks that the bench's DLLs export exactly the names the bindings look up.

  check_exports.py <objdump> <src/bindings> <TevCan.dll> ...

The bindings' tables are read from their sources: the library file names (bindings.h) and the
decorated entry-point names per library (bindings.cpp). A 32-bit DLL must export the decorated
names ("_TevCanInit@0"), a 64-bit one the plain names ("TevCanInit"), and nothing else.
"""
import os
import re
import subprocess
import sys


def bindings_tables(sources):
    header = open(os.path.join(sources, "bindings.h")).read()
    libraries = re.search(r"enum BackendLibrary : int \{([^}]*)\}", header).group(1)
    libraries = [name.strip() for name in libraries.split(",")][:-1]  # without the count
    file_names = re.findall(r'"(\w+\.dll)"', header)
    entries = re.findall(r'\{(LIB_\w+), "(_\w+@\d+)"', open(os.path.join(sources, "bindings.cpp")).read())
    by_file = {name: [] for name in file_names}
    for library, decorated in entries:
        by_file[file_names[libraries.index(library)]].append(decorated)
    return by_file


def exports(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    is_64_bit = "Magic\t\t\t020b" in text  # PE32+
    return sorted(re.findall(r"\]\s+(\S+)", table)), is_64_bit


def plain(decorated):
    return decorated[1:].split("@")[0]


def main():
    objdump, sources, dlls = sys.argv[1], sys.argv[2], sys.argv[3:]
    by_file = bindings_tables(sources)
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
