# Compiles a Python file without running it: the peer of Kaprel's -parse.
import sys

with open(sys.argv[1]) as f:
    compile(f.read(), sys.argv[1], "exec")
print("final compiled")
