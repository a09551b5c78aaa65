#!/usr/bin/env python3
"""Kaprel's own code shares nothing with the back-end libraries but the back-end header.

Every header a file under src/ includes in quotes is found beside it, under src/ or under
include/; none lives under backends/, and no include folder the build gives Kaprel's core lies
there.

  src_includes.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CORE_FOLDERS = re.compile(r"target_include_directories\(\s*kaprel_core\b([^)]*)\)", re.S)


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
        for folders in CORE_FOLDERS.findall(f.read()):
            if "backends" in folders:
                problems.append(f"CMakeLists.txt: kaprel_core's include folders:{folders}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
