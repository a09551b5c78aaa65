import os
import sys
import time

fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
for i in range(1, 200001):
    os.write(fd, f"{time.strftime('%H:%M:%S', time.gmtime())}:##[COMMENT] line {i}.##\n".encode())
os.close(fd)
print(f"final {i}")
