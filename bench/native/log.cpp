/*
 * Writes 200000 time-stamped comment lines to the file named by the first argument, with one write
 * call per line.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int, char** argv) {
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int i = 1;
  for (; i <= 200000; ++i) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char line[128];
    int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d:##[COMMENT] line %d.##\n", utc.tm_hour,
                          utc.tm_min, utc.tm_sec, i);
    if (write(fd, line, static_cast<size_t>(n)) != n) return 1;
  }
  close(fd);
  // The loop leaves i at 200001, so this prints 200000.
  std::printf("final %d\n", i - 1);
}
