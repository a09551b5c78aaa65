// Serial ports as a bench uses them: raw bytes with the bench file's line settings, and the
// kernel's RS485 mode, in which the driver switches the transceiver around each transmission.
#pragma once

#include "bench_file.h"

namespace linux_bench {

// Opens `device` in raw mode with the line settings (and RS485 mode when they ask for it).
// Answers the descriptor, or -1 with errno and, in `step`, what could not be done.
int OpenSerial(const char* device, const bench::SerialLine& line, const char** step);

// Turns the kernel's RS485 mode on or off as the line settings say.
bool SetRs485Mode(int fd, const bench::SerialLine& line);

}  // namespace linux_bench
