/*
 * Opens a serial port as a raw byte channel and hands back a descriptor whose reads and writes
 * block. OpenSerial opens the device, lets SetLine write the speed, frame and flow control, asks
 * the driver for RS485 mode when the line wants it, and last clears the non-blocking flag. A step
 * that fails after the open goes through Abandon, which closes the port and keeps errno for the
 * caller's report.
 */
#include "serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace linux_bench {

namespace {

struct Speed {
  int32_t baud;
  speed_t code;
};

const Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

speed_t SpeedCode(int32_t baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return s.code;
  }
  return B9600;  // unreachable: the bench file admits only the speeds above
}

tcflag_t SizeFlag(int32_t dataBits) {
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  return dataBits >= 5 && dataBits <= 8 ? sizes[dataBits - 5] : CS8;
}

bool SetLine(int fd, const bench::SerialLine& line) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  // The bits are cleared first, since the settings read back come from the port's previous use and
  // the lines below only set bits. A port last used with odd parity would otherwise keep PARODD
  // when even parity is asked for.
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD | SizeFlag(line.dataBits);
  if (line.parity != bench::Parity::kNone) settings.c_cflag |= PARENB;
  if (line.parity == bench::Parity::kOdd) settings.c_cflag |= PARODD;
  if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With these two values a blocking read waits without a time limit for the first byte, then
  // returns what has arrived.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  const speed_t speed = SpeedCode(line.speed);
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return false;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

int Abandon(int fd, const char* what, const char** step) {
  // close may overwrite errno, so the value of the failed step is put aside and restored after it.
  const int error = errno;
  close(fd);
  *step = what;
  errno = error;
  return -1;
}

}  // namespace

bool SetRs485Mode(int fd, const bench::SerialLine& line) {
  // Zeroed flags lack SER_RS485_ENABLED, so a line without rs485 turns the mode off.
  serial_rs485 mode{};
  if (line.rs485) {
    mode.flags =
        SER_RS485_ENABLED | (line.rtsOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
    mode.delay_rts_before_send = static_cast<__u32>(line.delayBeforeMs);
    mode.delay_rts_after_send = static_cast<__u32>(line.delayAfterMs);
  }
  return ioctl(fd, TIOCSRS485, &mode) == 0;
}

int OpenSerial(const char* device, const bench::SerialLine& line, const char** step) {
  // Without O_NONBLOCK, opening a port whose modem lines are down can wait for carrier.
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *step = nullptr;
    return -1;
  }
  if (!SetLine(fd, line)) return Abandon(fd, "cannot set the line", step);
  // A plain port skips the ioctl, which a driver without RS485 support would refuse.
  if (line.rs485 && !SetRs485Mode(fd, line)) {
    return Abandon(fd, "cannot switch to RS485 mode", step);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Abandon(fd, "cannot set the line", step);
  }
  *step = nullptr;
  return fd;
}

}  // namespace linux_bench
