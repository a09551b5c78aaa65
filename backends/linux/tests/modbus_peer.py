#!/usr/bin/env python3
"""An independent Modbus device for the bench's tests: pymodbus's server (Debian's
python3-pymodbus, version 3.0), with 100 of each coils, discrete inputs, input registers and
holding registers, all 0 at start and the same for every unit id.

  modbus_peer.py tcp                                   listens on 127.0.0.1 at a free port
  modbus_peer.py rtu <device> <speed> <parity N|E|O>   answers on a serial device

It prints "ready <port>" (TCP) or "ready" (RTU) once it serves, then takes commands on
standard input, one per line, and answers each with one line:

  set <table> <address> <value>...    -> ok
  get <table> <address> <count>       -> <value> ...

where <table> is coil, discrete-input, input-register or holding-register.
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer

# The function codes by which the data store addresses its tables.
TABLES = {"coil": 1, "discrete-input": 2, "holding-register": 3, "input-register": 4}
SIZE = 100


def new_context():
    def block():
        return ModbusSequentialDataBlock(0, [0] * (SIZE + 1))

    return ModbusServerContext(slaves=ModbusSlaveContext(di=block(), co=block(), hr=block(),
                                                         ir=block()), single=True)


def command(context, line):
    words = line.split()
    if len(words) >= 4 and words[0] == "set" and words[1] in TABLES:
        context[0].setValues(TABLES[words[1]], int(words[2], 0), [int(w, 0) for w in words[3:]])
        return "ok"
    if len(words) == 4 and words[0] == "get" and words[1] in TABLES:
        values = context[0].getValues(TABLES[words[1]], int(words[2], 0), int(words[3], 0))
        return " ".join(str(int(v)) for v in values)
    return f"bad command: {line.strip()}"


async def serve(args):
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)  # the tests provoke exceptions
    context = new_context()
    if args[0] == "tcp":
        server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", 0),
                                           defer_start=True, allow_reuse_address=True)
        asyncio.create_task(server.serve_forever())
        await server.serving
        print(f"ready {server.server.sockets[0].getsockname()[1]}", flush=True)
    else:
        device, speed, parity = args[1], int(args[2]), args[3]
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=device,
                                              baudrate=speed, parity=parity, bytesize=8,
                                              stopbits=1, defer_start=True)
        await server.start()
        print("ready", flush=True)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        print(command(context, line), flush=True)


if __name__ == "__main__":
    asyncio.run(serve(sys.argv[1:]))
