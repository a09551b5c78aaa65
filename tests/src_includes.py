#!/usr/bin/env python3
"""Kaprel's own code shares nothing with the back-end libraries but the back-end header.

Every header a file under src/ includes in quotes is found beside it, under src/ or under
include/; none lives under backends/, and no include folder the build gives Kaprel's core lies
there. The other way, the simulated bench links one library of Kaprel's, the database reader
(kaprel_dbc): its files include nothing of Kaprel but each other and the helpers of src/base
that include nothing themselves, and of src/ the bench includes only that library's headers.

  src_includes.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CORE_FOLDERS = re.compile(r"target_include_directories\(\s*kaprel_core\b([^)]*)\)", re.S)
SHARED_LIBRARY = re.compile(r"add_library\(\s*kaprel_dbc\s+STATIC\b([^)]*)\)", re.S)


def includes(path):
    with open(path, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def shared_library_problems(root, cmake_text):
    """The files of the library the bench shares: what they and the bench include of src/."""
    src = os.path.join(root, "src")
    sources = SHARED_LIBRARY.search(cmake_text).group(1).split()
    headers = {os.path.relpath(os.path.splitext(os.path.join(root, s))[0] + ".h", src)
               for s in sources}
    base = os.path.join(src, "base")
    standalone = {os.path.join("base", name) for name in os.listdir(base)
                  if not includes(os.path.join(base, name))}
    problems = []
    for name in sorted(set(sources) | {os.path.join("src", h) for h in headers}):
        for header in includes(os.path.join(root, name)):
            if header not in headers | standalone:
                problems.append(f"{name}: \"{header}\" is more of Kaprel than the bench links")
    sim = os.path.join(root, "backends", "sim")
    for name in sorted(os.listdir(sim)):
        if not name.endswith((".cpp", ".h")):
            continue
        for header in includes(os.path.join(sim, name)):
            beside = os.path.isfile(os.path.join(sim, header))
            public = os.path.isfile(os.path.join(root, "include", header))
            if not beside and not public and header not in headers:
                problems.append(f"backends/sim/{name}: \"{header}\" is not the database library's")
    return problems


def main():
    root = sys.argv[1]
    problems = []
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                places = [folder, os.path.join(root, "src"), os.path.join(root, "include")]
                if not any(os.path.isfile(os.path.join(p, header)) for p in places):
                    problems.append(f"{os.path.relpath(path, root)}: \"{header}\" is not Kaprel's")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake_text = f.read()
    for folders in CORE_FOLDERS.findall(cmake_text):
        if "backends" in folders:
            problems.append(f"CMakeLists.txt: kaprel_core's include folders:{folders}")
    problems += shared_library_problems(root, cmake_text)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
