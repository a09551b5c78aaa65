/* Ends the QEMU guest with a status the host can read (isa-debug-exit at port 0xf4). */
#include <stdlib.h>
#include <sys/io.h>

int main(int argc, char** argv) {
  int code = argc > 1 ? atoi(argv[1]) : 1;
  if (ioperm(0xf4, 4, 1) != 0) return 1;
  outb((unsigned char)code, 0xf4);
  return 1;
}
