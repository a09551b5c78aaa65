# The same round trip through the simulated bench's CAN library, called with ctypes.
import ctypes
import sys


class CanFrame(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint32), ("data", ctypes.c_uint8 * 8)]


can = ctypes.CDLL(sys.argv[1])
can.TevCanInit()
handle = can.TevCanOpen(1)
frame, got = CanFrame(), CanFrame()
length, extra = ctypes.c_uint32(), ctypes.c_int32()
frame.id = 0x100
frame.data[0], frame.data[1] = 1, 2
value = 0
for _ in range(100000):
    if not can.TevCanSend(handle, ctypes.byref(frame), 2, 0):
        sys.exit("send failed")
    if not can.TevCanReceive(handle, ctypes.byref(got), ctypes.byref(length), None, 0,
                             ctypes.byref(extra), 100):
        sys.exit("receive failed")
    if got.id != 0x100 or length.value != 2 or got.data[0] != 1:
        sys.exit("wrong frame")
    value = got.data[1]
print(f"final {value}")
